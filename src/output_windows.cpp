// Output on Windows, converted a piece at a time into fixed storage: CR LF line breaks, then
// for a console UTF-16, written in chunks the console host can take.
#include "output_windows.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

#include "utf16.hpp"

namespace taunt::console::windows::output {
namespace {

// Large console writes can fail for lack of heap in the console host.
constexpr std::size_t console_chunk = 8 * 1024;
// How many bytes are converted at a time: as much as the writer's buffer holds. A report is
// far shorter, and the pages of standard error's storage that it leaves untouched cost nothing.
constexpr std::size_t piece = 64 * 1024;

struct destination {
  pipes::stream where;
  pipes::write_gate* gate;  // standard output's only: the report needs none
  utf8_to_utf16 decoder;    // a UTF-8 sequence split between pieces waits here for the rest
  // A piece with CR LF line breaks, at most twice its size, and the same piece for a console.
  std::array<char, 2 * piece> text;
  std::array<char16_t, utf8_to_utf16::room_for(2 * piece)> units;
};

constinit pipes::write_gate stdout_gate;
// The console's output code page, for output that is ill-formed UTF-8: in cmd.exe, `echo Zażółć |
// taunt` hands over the name in that code page, and the console decodes narrow bytes by it.
code_page_table console_code_page{};
// Each stream has storage of its own: the interrupt's report may be written while the main
// thread is converting output.
constinit destination out{{}, &stdout_gate, {}, {}, {}};
constinit destination err{{}, nullptr, {}, {}, {}};
// Standard error is standard output's file or pipe (`2>&1`), and what standard output wrote
// last left its line open: read by the interrupt's report too, on a thread of its own.
bool streams_shared = false;
std::atomic<bool> output_line_open{false};

// Fills the table for a single-byte code page; UTF-8 and the multi-byte code pages keep U+FFFD
// for an ill-formed sequence.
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

bool write_console_call(void* context, std::u16string_view units, DWORD& written) {
  const destination& to = *static_cast<const destination*>(context);
  return pipes::write_once(to.where, units.data(), static_cast<DWORD>(units.size()), written,
                           to.gate);
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Where a call that stops at units[at] ends: before a surrogate pair that it would split.
std::size_t whole_code_points(std::u16string_view units, std::size_t at) {
  return at > 0 && at < units.size() && is_high_surrogate(units[at - 1]) ? at - 1 : at;
}

// Writes with the line breaks of Windows text streams.
bool write_text(destination& to, std::string_view bytes, DWORD& error) {
  while (!bytes.empty()) {
    const std::size_t taken = std::min(bytes.size(), piece);
    std::size_t size = 0;
    for (const char c : std::string_view{bytes.data(), taken}) {
      if (c == '\n') to.text[size++] = '\r';
      to.text[size++] = c;
    }
    bytes.remove_prefix(taken);
    const std::string_view text{to.text.data(), size};
    if (!to.where.is_console) {
      if (!pipes::write_all(to.where, text, to.gate, error)) return false;
      continue;
    }
    const std::size_t units = to.decoder.convert(text, to.units);
    if (!write_console({to.units.data(), units}, write_console_call, &to, error)) return false;
  }
  return true;
}

}  // namespace

bool write_console(std::u16string_view units, console_call call, void* context, DWORD& error) {
  while (!units.empty()) {
    // A surrogate pair is one code point: keep it in one call.
    const std::size_t size = whole_code_points(units, std::min(units.size(), console_chunk));
    DWORD written = 0;
    if (!call(context, units.substr(0, size), written)) {
      error = GetLastError();
      return false;
    }
    if (written == 0) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    // What the console took is gone, the first half of a pair included: after a short
    // write that ends inside a pair, the next call starts with its second half.
    units.remove_prefix(std::min<std::size_t>(written, size));
  }
  return true;
}

void setup(const pipes::stream& stdout_stream, const pipes::stream& stderr_stream,
           UINT console_output_code_page) {
  out.where = stdout_stream;
  err.where = stderr_stream;
  if (out.where.is_console && single_byte_table(console_output_code_page, console_code_page)) {
    out.decoder = utf8_to_utf16{&console_code_page};
  }
  // A console's cursor tells by itself.
  streams_shared = !out.where.is_console && !err.where.is_console &&
                   pipes::same_file_or_pipe(out.where, err.where);
}

bool write_stdout(std::string_view bytes, DWORD& error) {
  if (bytes.empty()) return true;
  // While the write goes on, and if it is cut short, the line may be left anywhere.
  output_line_open.store(true);
  if (!write_text(out, bytes, error)) return false;
  output_line_open.store(bytes.back() != '\n');
  return true;
}

bool report_needs_own_line() {
  if (streams_shared) return output_line_open.load();
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  return err.where.is_console && GetConsoleScreenBufferInfo(err.where.handle, &screen) != 0 &&
         screen.dwCursorPosition.X != 0;
}

void write_error(std::string_view line) {
  DWORD ignored = 0;
  // A report ends with a line break, which leaves no UTF-8 sequence cut short.
  static_cast<void>(write_text(err, line, ignored));
}

void shut_stdout() { stdout_gate.shut(); }

void hold_stdout() {
  if (out.where.is_console) stdout_gate.hold();
}

}  // namespace taunt::console::windows::output
