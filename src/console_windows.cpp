// The console on Windows. At a real console, text goes through the console's UTF-16
// interface, since its narrow code pages mangle or drop the Polish letters; redirected,
// bytes pass as UTF-8 with CR LF line breaks. Ctrl+C and Ctrl+Break end the run with a
// report, as the system's own handler would end it.

// rand_s draws from the system's own generator (RtlGenRandom); it must be asked for before
// any header brings in <stdlib.h>.
#define _CRT_RAND_S
#include <cstdlib>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "console.hpp"
#include "stream_buffers.hpp"
#include "texts.hpp"
#include "utf16.hpp"

namespace taunt::console {
namespace {

// Large console writes can fail for lack of heap in the console host.
constexpr std::size_t console_chunk = 8 * 1024;
constexpr char16_t ctrl_z = 0x1A;

struct output_handle {
  HANDLE handle = nullptr;
  bool is_console = false;
  utf8_to_utf16 decoder;  // a letter cut by the buffer waits here for its other bytes
};

struct input_handle {
  HANDLE handle = nullptr;
  bool is_console = false;
  bool ended = false;     // Ctrl+Z was typed
  utf16_to_utf8 decoder;  // half of a surrogate pair waits here for the next read
  std::string converted;  // read from the console, not yet handed to the stream
  std::size_t handed = 0;
};

input_handle in;
output_handle out;
output_handle err;
std::string read_failure_text;
std::string write_failure_text;

// Set by the Ctrl+C handler, so that the console read it cancels is not taken for end
// of input.
HANDLE interrupted = nullptr;
// Held by every write to standard output, and taken for good by the Ctrl+C handler, so
// that nothing reaches standard output after the report.
SRWLOCK stdout_lock = SRWLOCK_INIT;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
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

bool write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!WriteFile(handle, bytes.data(), size, &written, nullptr)) return false;
    if (written == 0) {  // no progress: never spin on a handle that takes nothing
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

bool write_console(HANDLE handle, std::u16string_view units) {
  std::wstring chunk;
  while (!units.empty()) {
    std::size_t size = std::min(units.size(), console_chunk);
    // A surrogate pair is one letter: keep it in one call.
    if (size < units.size() && units[size - 1] >= 0xD800 && units[size - 1] <= 0xDBFF) --size;
    chunk.assign(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(size));
    DWORD written = 0;
    if (!WriteConsoleW(handle, chunk.data(), static_cast<DWORD>(size), &written, nullptr)) {
      return false;
    }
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
  std::string text;
  std::u16string units;
  while (!bytes.empty()) {
    text.clear();
    for (const char c : bytes.substr(0, 64 * 1024)) {
      if (c == '\n') text += '\r';
      text += c;
    }
    bytes.remove_prefix(std::min<std::size_t>(bytes.size(), 64 * 1024));
    if (!to.is_console) {
      if (!write_bytes(to.handle, text)) return false;
      continue;
    }
    units.clear();
    to.decoder.convert(text, units);
    if (!write_console(to.handle, units)) return false;
  }
  return true;
}

bool write_stdout(std::string_view bytes) {
  AcquireSRWLockExclusive(&stdout_lock);
  const bool written = write_text(out, bytes);
  const DWORD error = GetLastError();
  ReleaseSRWLockExclusive(&stdout_lock);
  if (!written) write_failure_text = describe(error);
  return written;
}

// A console read that came back empty was cancelled by Ctrl+C; the handler, on a thread
// of its own, may not have run yet. Give it the time to end the process.
void wait_if_interrupted() {
  if (WaitForSingleObject(interrupted, 1000) == WAIT_OBJECT_0) Sleep(INFINITE);
}

std::ptrdiff_t read_console(char* into, std::size_t room) {
  while (in.handed == in.converted.size()) {
    if (in.ended) return 0;
    in.converted.clear();
    in.handed = 0;
    wchar_t units[4096];
    DWORD got = 0;
    if (!ReadConsoleW(in.handle, units, 4096, &got, nullptr)) {
      const DWORD error = GetLastError();
      wait_if_interrupted();
      read_failure_text = describe(error);
      return -1;
    }
    if (got == 0) {
      wait_if_interrupted();
      return 0;
    }
    // Ctrl+Z ends the input, as it does for the C runtime's text streams.
    std::u16string typed(units, units + got);
    if (const auto end = typed.find(ctrl_z); end != std::u16string::npos) {
      typed.resize(end);
      in.ended = true;
    }
    in.decoder.convert(typed, in.converted);
  }
  const std::size_t size = std::min(room, in.converted.size() - in.handed);
  in.converted.copy(into, size, in.handed);
  in.handed += size;
  return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t read_stdin(char* into, std::size_t room) {
  if (in.is_console) return read_console(into, room);
  DWORD got = 0;
  const auto size = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 20));
  if (ReadFile(in.handle, into, size, &got, nullptr)) return static_cast<std::ptrdiff_t>(got);
  const DWORD error = GetLastError();
  // A pipe whose writer has gone is the end of input, not a failure.
  if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
  read_failure_text = describe(error);
  return -1;
}

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  SetEvent(interrupted);
  AcquireSRWLockExclusive(&stdout_lock);  // never released: standard output is done
  report(texts::interrupted_report);
  // The status the system's own handler gives, and no further code of ours runs.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

input_buffer stdin_buffer{read_stdin};
output_buffer stdout_buffer{write_stdout};

}  // namespace

void setup() {
  in.handle = GetStdHandle(STD_INPUT_HANDLE);
  in.is_console = is_console(in.handle);
  out.handle = GetStdHandle(STD_OUTPUT_HANDLE);
  out.is_console = is_console(out.handle);
  err.handle = GetStdHandle(STD_ERROR_HANDLE);
  err.is_console = is_console(err.handle);
  interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(on_control, TRUE);
  // A name too long for memory must not pass for the end of input.
  input().exceptions(std::ios::badbit);
}

std::istream& input() {
  static std::istream stream{&stdin_buffer};
  return stream;
}

std::ostream& output() {
  static std::ostream stream{&stdout_buffer};
  return stream;
}

std::string read_failure() { return read_failure_text; }
std::string write_failure() { return write_failure_text; }

// Writes reach the system unbuffered by the runtime, so a flush is the whole close.
bool close_output() { return static_cast<bool>(output().flush()); }

std::uint32_t entropy() {
  unsigned int value = 0;
  if (const errno_t error = rand_s(&value); error != 0) {
    throw std::system_error{error, std::generic_category(), "no system randomness"};
  }
  return value;
}

void report(std::string_view message) {
  // Nowhere is left to report a failure to report.
  write_text(err, texts::report_line(message));
}

}  // namespace taunt::console
