// The console on Windows, as console.hpp and console_platform.hpp have it: the standard
// handles set up, the reads and writes that the reader and the writer rest on, the system's
// words for a failure, and the report's part of the one-report rule. The top of the Windows
// layer: it calls input, output, pipes, the modes and the interrupt, and gives way to a late
// interrupt before a report where the failure may have been caused by Ctrl+C.

// rand_s draws from the system's own generator (RtlGenRandom); it must be asked for before
// any header brings in <stdlib.h>.
#define _CRT_RAND_S
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "console.hpp"
#include "console_platform.hpp"
#include "input_windows.hpp"
#include "interrupt_windows.hpp"
#include "modes_windows.hpp"
#include "output_windows.hpp"
#include "pipes_windows.hpp"
#include "texts.hpp"
#include "utf16.hpp"

namespace taunt::console {
namespace {

namespace input = windows::input;
namespace interrupt = windows::interrupt;
namespace modes = windows::modes;
namespace output = windows::output;
namespace pipes = windows::pipes;

pipes::stream standard_input;
// What standard output is, for the failures of it that an interrupt may have caused.
pipes::stream standard_output;
// Set where a failure or an end of input may have been caused by a Ctrl+C whose handler, on a
// thread of its own, has yet to come: a report that follows gives the handler its grace
// first. A run that ends well does not wait for it.
bool interrupt_suspected = false;

// FormatMessageW fails, rather than cuts, when the words do not fit the buffer it is given
// (ERROR_INSUFFICIENT_BUFFER); its documentation allows a buffer of 64K bytes at most. Only
// the report uses it, once; untouched, its pages cost nothing. The system writes its UTF-16
// code units as wchar_t, which on Windows is char16_t's size.
std::array<char16_t, std::size_t{64} * 1024 / sizeof(char16_t)> system_words;
static_assert(sizeof(wchar_t) == sizeof(char16_t));

}  // namespace

result setup() {
  standard_input = pipes::standard_stream(STD_INPUT_HANDLE);
  standard_output = pipes::standard_stream(STD_OUTPUT_HANDLE);
  const pipes::stream standard_error = pipes::standard_stream(STD_ERROR_HANDLE);
  // Narrow bytes are shown by the console's output code page, as the console itself decodes
  // them (conhost's _stream.cpp), and as cmd encodes what it pipes (Wine's cmd; GetConsoleCP()
  // is the input's, which a program or PowerShell can set apart).
  output::setup(standard_output, standard_error, GetConsoleOutputCP());
  // A console's input code page is 0 when there is no console.
  if (!interrupt::install(GetConsoleCP() != 0)) return {outcome::no_interrupts, GetLastError()};
  // After the handler is there, which puts the modes back on its way out.
  modes::setup(standard_input, standard_output, standard_error);
  return {};
}

result entropy(std::uint32_t& word) {
  unsigned int value = 0;
  // rand_s itself says only EINVAL; the system's reason, where it left one, is the last error.
  SetLastError(ERROR_SUCCESS);
  if (rand_s(&value) != 0) {
    const DWORD error = GetLastError();
    return {outcome::no_randomness, error != ERROR_SUCCESS ? error : DWORD{ERROR_GEN_FAILURE}};
  }
  word = value;
  return {};
}

namespace platform {

std::ptrdiff_t read_stdin(void* /*unused*/, char* into, std::size_t room, system_code& code) {
  DWORD error = ERROR_SUCCESS;
  const std::ptrdiff_t got = standard_input.is_console
                                 ? input::read_console(standard_input.handle, into, room, error)
                                 : pipes::read_some(standard_input, into, room, error);
  // A console read that failed, or a pipe's writer that ended or failed, may be Ctrl+C's doing.
  if ((got < 0 && standard_input.is_console) || (got <= 0 && standard_input.is_pipe)) {
    interrupt_suspected = true;
  }
  if (got < 0) code = error;
  return got;
}

bool write_stdout(void* /*unused*/, std::string_view bytes, system_code& code) {
  DWORD error = ERROR_SUCCESS;
  if (output::write_stdout(bytes, error)) return true;
  // A write to a console or a pipe can fail because of Ctrl+C: the gate that the handler shut,
  // or the reader at the pipe's far end that the same Ctrl+C ended.
  if (standard_output.is_console || standard_output.is_pipe) interrupt_suspected = true;
  code = error;
  return false;
}

// Writes reach the system unbuffered by the runtime, and no UTF-8 sequence is left cut short:
// the run's last output is the closing prompt, whose last byte ends any sequence before it.
// What is left is to put the console's modes back as the run found them.
static_assert(static_cast<unsigned char>(texts::closing_prompt.back()) < 0x80);
result close_stdout() {
  modes::restore();
  return {};
}

std::string_view describe(system_code code, std::span<char> storage) {
  // The system's words in UTF-16, converted a piece at a time into what storage can take;
  // longer words are cut.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     reinterpret_cast<wchar_t*>(system_words.data()),
                     static_cast<DWORD>(system_words.size()), nullptr);
  const std::size_t count = std::min<std::size_t>(length, system_words.size());

  utf16_to_utf8 converter;
  std::size_t size = 0;
  std::size_t converted = 0;
  while (converted < count && storage.size() - size >= utf16_to_utf8::room_for(1)) {
    const std::size_t piece =
        std::min(count - converted, (storage.size() - size) / utf16_to_utf8::most_per_unit - 1);
    size += converter.convert({system_words.data() + converted, piece}, storage.subspan(size));
    converted += piece;
  }
  if (storage.size() - size >= utf16_to_utf8::room_for(0)) {
    size += converter.finish(storage.subspan(size));
  }
  // The system's words end with a full stop and a line break, which the report has its own of.
  while (size > 0 && std::string_view{". \r\n"}.find(storage[size - 1]) != std::string_view::npos) {
    --size;
  }
  if (size > 0) return {storage.data(), size};

  // Words the system has none of, or more than its largest buffer takes: the number, as much
  // of it as storage takes.
  std::array<char, 32> fallback{'e', 'r', 'r', 'o', 'r', ' '};
  const char* const end =
      std::to_chars(fallback.data() + 6, fallback.data() + fallback.size(), code).ptr;
  size = std::min(static_cast<std::size_t>(end - fallback.data()), storage.size());
  std::copy_n(fallback.data(), size, storage.data());
  return {storage.data(), size};
}

void claim_normal_end() { static_cast<void>(interrupt::claim_end()); }

bool claim_end_for_report() {
  if (interrupt_suspected) interrupt::give_way();
  return interrupt::claim_end();
}

bool report_needs_own_line() { return output::report_needs_own_line(); }

// The run is over: the console's modes go back as it found them.
void write_error(std::string_view line) {
  output::write_error(line);
  modes::restore();
}

}  // namespace platform
}  // namespace taunt::console
