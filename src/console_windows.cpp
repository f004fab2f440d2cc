// The console on Windows and the setup of the streams. At a real console, text goes through
// the console's UTF-16 interface, since its narrow code pages mangle or drop the Polish
// letters; redirected, bytes pass as UTF-8 with CR LF line breaks.

// rand_s draws from the system's own generator (RtlGenRandom); it must be asked for before
// any header brings in <stdlib.h>.
#define _CRT_RAND_S
#include "console_windows.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

#include "console.hpp"
#include "stream_buffers.hpp"
#include "texts.hpp"
#include "utf16.hpp"

namespace taunt::console::windows {

input_handle in;
output_handle out;
output_handle err;

namespace {

// Large console writes can fail for lack of heap in the console host.
constexpr std::size_t console_chunk = 8 * 1024;
// Output is converted a piece at a time into buffers reserved at the start, so that a write
// allocates nothing and cannot fail half way for lack of memory.
constexpr std::size_t output_piece = 64 * 1024;
constexpr char16_t ctrl_z = 0x1A;

std::string read_failure_text;
std::string write_failure_text;
// The console's input code page, for output that is not UTF-8: in cmd.exe, `echo Zażółć |
// taunt` hands over the name in that code page.
code_page_table console_code_page{};

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool is_pipe(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_PIPE; }

// Fills the table for a code page of one byte a letter; UTF-8 and the code pages of several
// bytes a letter keep U+FFFD for what is not UTF-8.
bool single_byte_table(UINT code_page, code_page_table& table) {
  CPINFO info{};
  if (code_page == CP_UTF8 || GetCPInfo(code_page, &info) == 0 || info.MaxCharSize != 1) {
    return false;
  }
  // Only a byte from 0x80 up can be out of place in UTF-8.
  for (std::size_t b = 0x80; b < table.size(); ++b) {
    const char byte = static_cast<char>(b);
    wchar_t unit = 0;
    const bool defined =
        MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, &byte, 1, &unit, 1) == 1;
    table[b] = defined ? static_cast<char16_t>(unit) : char16_t{0xFFFD};
  }
  return true;
}

std::string describe(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string described;
  if (text != nullptr) {
    utf16_to_utf8{}.convert(std::u16string(text, text + length), described);
    LocalFree(text);
  }
  while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                described.back() == ' ' || described.back() == '.')) {
    described.pop_back();
  }
  if (described.empty()) described = "error " + std::to_string(error);
  return described;
}

bool write_console(output_handle& to, std::u16string_view units) {
  while (!units.empty()) {
    std::size_t size = std::min(units.size(), console_chunk);
    // A surrogate pair is one letter: keep it in one call.
    if (size < units.size() && units[size - 1] >= 0xD800 && units[size - 1] <= 0xDBFF) --size;
    DWORD written = 0;
    // wchar_t is char16_t's twin on Windows.
    if (!write_once(to, units.data(), static_cast<DWORD>(size), written)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    units.remove_prefix(written);
  }
  return true;
}

// Writes with the line breaks of Windows text streams; false with GetLastError() set.
bool write_text(output_handle& to, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, output_piece);
    bytes.remove_prefix(piece.size());
    to.text.clear();
    for (const char c : piece) {
      if (c == '\n') to.text += '\r';
      to.text += c;
    }
    if (!to.is_console) {
      if (!write_bytes(to, to.text)) return false;
      continue;
    }
    to.units.clear();
    to.decoder.convert(to.text, to.units);
    if (!write_console(to, to.units)) return false;
  }
  return true;
}

// Says why a write to standard output failed, unless an interrupt caused it.
bool stdout_written(bool done) {
  if (done) return true;
  const DWORD error = GetLastError();
  if (out.is_console || out.is_pipe) give_way_to_interrupt();
  write_failure_text = describe(error);
  return false;
}

bool write_stdout(std::string_view bytes) { return stdout_written(write_text(out, bytes)); }

std::ptrdiff_t read_console(char* into, std::size_t room) {
  while (in.handed == in.converted.size()) {
    if (in.ended) return 0;
    in.converted.clear();
    in.handed = 0;
    std::array<wchar_t, 4096> units;
    DWORD got = 0;
    SetLastError(ERROR_SUCCESS);  // a read that succeeds leaves it as it was
    if (!ReadConsoleW(in.handle, units.data(), static_cast<DWORD>(units.size()), &got, nullptr)) {
      const DWORD error = GetLastError();
      give_way_to_interrupt();
      read_failure_text = describe(error);
      return -1;
    }
    if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
      // Ctrl+C typed at the console cancels the read, and its handler is on its way; when it
      // does not come, Ctrl+C is ignored here and the read goes on.
      give_way_to_interrupt();
      continue;
    }
    std::u16string typed(units.begin(), units.begin() + got);
    if (got == 0) in.ended = true;
    // Ctrl+Z ends the input, as it does for the C runtime's text streams.
    if (const auto end = typed.find(ctrl_z); end != std::u16string::npos) {
      typed.resize(end);
      in.ended = true;
    }
    in.decoder.convert(typed, in.converted);
    if (in.ended) in.decoder.finish(in.converted);
  }
  const std::size_t size = std::min(room, in.converted.size() - in.handed);
  in.converted.copy(into, size, in.handed);
  in.handed += size;
  return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t read_stdin(char* into, std::size_t room) {
  if (in.is_console) return read_console(into, room);
  DWORD error = ERROR_SUCCESS;
  const std::ptrdiff_t got = read_bytes(in, into, room, error);
  if (got < 0) read_failure_text = describe(error);
  return got;
}

}  // namespace

// One system call's worth of output. For standard output the look at the interrupt and the
// write are one step under the lock, so that once the handler holds it nothing more can
// reach the screen.
bool write_once(const output_handle& to, const void* data, DWORD size, DWORD& written) {
  const auto write = [&] {
    return (to.is_console ? WriteConsoleW(to.handle, data, size, &written, nullptr)
                          : WriteFile(to.handle, data, size, &written, nullptr)) != 0;
  };
  if (&to != &out) return write();  // standard error: the report itself
  lock_stdout();
  bool done = false;
  DWORD error = ERROR_OPERATION_ABORTED;
  if (!interrupt_came()) {
    done = write();
    error = GetLastError();
  }
  unlock_stdout();
  SetLastError(error);
  return done;
}

// The report line, on a line of its own at the console.
void write_report(std::string_view message) {
  std::string line = texts::report_line(message);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (err.is_console && GetConsoleScreenBufferInfo(err.handle, &screen) &&
      screen.dwCursorPosition.X != 0) {
    line.insert(0, 1, '\n');
  }
  // Nowhere is left to report a failure to report.
  write_text(err, line);
}

}  // namespace taunt::console::windows

namespace taunt::console {

// The interface below is made of the layer's own parts.
using namespace windows;

void setup() {
  in.handle = GetStdHandle(STD_INPUT_HANDLE);
  in.is_console = is_console(in.handle);
  in.is_pipe = is_pipe(in.handle);
  out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
  out.is_console = is_console(out.handle);
  out.is_pipe = is_pipe(out.handle);
  err.handle = GetStdHandle(STD_ERROR_HANDLE);
  err.is_console = is_console(err.handle);
  err.is_pipe = is_pipe(err.handle);
  out.text.reserve(2 * output_piece);
  out.units.reserve(2 * output_piece + 2);  // a cut letter completed or replaced: one unit more
  const UINT input_code_page = GetConsoleCP();
  if (out.is_console && single_byte_table(input_code_page, console_code_page)) {
    out.decoder = utf8_to_utf16{&console_code_page};
  }
  handle_interrupts(input_code_page != 0);
  // A name too long for memory must not pass for the end of input.
  input().exceptions(std::ios::badbit);
}

// The buffers are made on first use, inside main's handling, so that running out of memory
// for them is reported like any other failure.
std::istream& input() {
  static input_buffer buffer{read_stdin};
  static std::istream stream{&buffer};
  return stream;
}

std::ostream& output() {
  static output_buffer buffer{write_stdout};
  static std::ostream stream{&buffer};
  return stream;
}

std::string read_failure() { return read_failure_text; }
std::string write_failure() { return write_failure_text; }

// Writes reach the system unbuffered by the runtime, so a flush, and the replacement of a
// letter cut short at the very end, is the whole close.
bool close_output() {
  if (!output().flush()) return false;
  if (out.is_console) {
    out.units.clear();
    out.decoder.finish(out.units);
    if (!stdout_written(write_console(out, out.units))) return false;
  }
  claim_end();
  return true;
}

std::uint32_t entropy() {
  unsigned int value = 0;
  if (const errno_t error = rand_s(&value); error != 0) {
    throw std::system_error{error, std::generic_category(), "no system randomness"};
  }
  return value;
}

void report(std::string_view message) {
  claim_end();
  write_report(message);
}

}  // namespace taunt::console
