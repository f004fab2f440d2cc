// The console on Windows, as console.hpp has it: the standard handles set up, the reads and
// writes that the reader and the writer rest on, the system's words for a failure, and the
// one report. The top of the Windows layer: it calls input, output, pipes and the interrupt,
// and decides, where a failure may have been caused by Ctrl+C, to give way to the interrupt.

// rand_s draws from the system's own generator (RtlGenRandom); it must be asked for before
// any header brings in <stdlib.h>.
#define _CRT_RAND_S
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include "console.hpp"
#include "input_windows.hpp"
#include "interrupt_windows.hpp"
#include "output_windows.hpp"
#include "pipes_windows.hpp"
#include "utf16.hpp"

namespace taunt::console {
namespace {

namespace input = windows::input;
namespace interrupt = windows::interrupt;
namespace output = windows::output;
namespace pipes = windows::pipes;

pipes::stream standard_input;
// What standard output is, for the failures of it that an interrupt may have caused.
pipes::stream standard_output;

// A write to a console or a pipe can fail because of Ctrl+C: the gate that the handler shut,
// or the reader at the pipe's far end that the same Ctrl+C ended.
system_code stdout_failure(DWORD error) {
  if (standard_output.is_console || standard_output.is_pipe) interrupt::give_way();
  return error;
}

std::ptrdiff_t read_console(char* into, std::size_t room, system_code& code) {
  for (;;) {
    const input::console_read got = input::read_console(standard_input.handle, into, room);
    switch (got.what) {
      case input::console_read::kind::text:
        return static_cast<std::ptrdiff_t>(got.size);
      case input::console_read::kind::cancelled:
        interrupt::give_way();
        break;
      case input::console_read::kind::failed:
        interrupt::give_way();
        code = got.error;
        return -1;
    }
  }
}

}  // namespace

result setup() {
  standard_input = pipes::standard_stream(STD_INPUT_HANDLE);
  standard_output = pipes::standard_stream(STD_OUTPUT_HANDLE);
  const UINT input_code_page = GetConsoleCP();
  output::setup(standard_output, pipes::standard_stream(STD_ERROR_HANDLE), input_code_page);
  // A console's input code page is 0 when there is no console.
  if (!interrupt::install(input_code_page != 0)) return {outcome::no_interrupts, GetLastError()};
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
  if (standard_input.is_console) return read_console(into, room, code);
  DWORD error = ERROR_SUCCESS;
  const std::ptrdiff_t got = pipes::read_some(standard_input, into, room, error);
  // The pipe's writer may have ended, or failed, because of an interrupt.
  if (got <= 0 && standard_input.is_pipe) interrupt::give_way();
  if (got < 0) code = error;
  return got;
}

bool write_stdout(void* /*unused*/, std::string_view bytes, system_code& code) {
  DWORD error = ERROR_SUCCESS;
  if (output::write_stdout(bytes, error)) return true;
  code = stdout_failure(error);
  return false;
}

// Writes reach the system unbuffered by the runtime, so the replacement of a letter cut short
// at the very end is the whole close.
result close_stdout() {
  if (DWORD error = ERROR_SUCCESS; !output::finish_stdout(error)) {
    return {outcome::write_failed, stdout_failure(error)};
  }
  // The run is over: an interrupt now adds no report, and changes the status only if the exit
  // outlasts the time it allows a report. If the handler has claimed the end, this waits for
  // it to end the process.
  static_cast<void>(interrupt::claim_end());
  return {};
}

std::string_view describe(system_code code, std::span<char> storage) {
  // The system's words in UTF-16, converted a piece at a time into what storage can take;
  // longer words are cut.
  std::array<wchar_t, 512> words{};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     words.data(), static_cast<DWORD>(words.size()), nullptr);
  std::array<char16_t, 512> units{};
  const std::size_t count = std::min<std::size_t>(length, units.size());
  std::copy_n(words.begin(), count, units.begin());  // the same units, as C++ spells them

  utf16_to_utf8 converter;
  std::size_t size = 0;
  std::size_t converted = 0;
  while (converted < count && storage.size() - size >= utf16_to_utf8::room_for(1)) {
    const std::size_t piece =
        std::min(count - converted, (storage.size() - size) / utf16_to_utf8::most_per_unit - 1);
    size += converter.convert({units.data() + converted, piece}, storage.subspan(size));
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

  // Words the system has none of: the number, as much of it as storage takes.
  std::array<char, 32> fallback{'e', 'r', 'r', 'o', 'r', ' '};
  const char* const end =
      std::to_chars(fallback.data() + 6, fallback.data() + fallback.size(), code).ptr;
  size = std::min(static_cast<std::size_t>(end - fallback.data()), storage.size());
  std::copy_n(fallback.data(), size, storage.data());
  return {storage.data(), size};
}

void write_report(std::string_view line) {
  if (!interrupt::claim_end()) return;
  output::write_report(line);
}

}  // namespace platform
}  // namespace taunt::console
