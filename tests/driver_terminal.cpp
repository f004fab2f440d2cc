// The screen as the console driver compares it, and the classic console: keys go in as input
// records, the screen is read back cell by cell.
#include "driver_terminal.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace driver {

std::string system_error(const char* call) {
  return std::string{call} + " failed with error " + std::to_string(GetLastError());
}

void check(BOOL done, const char* call) {
  if (!done) throw failure{system_error(call)};
}

std::string utf8(std::wstring_view text) {
  std::string bytes(text.size() * 3, '\0');
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(),
                          static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(static_cast<std::size_t>(std::max(size, 0)));
  return bytes;
}

std::string shown(std::wstring_view text) {
  std::string out;
  for (const wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != L'\\') {
      out += static_cast<char>(unit);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  return out;
}

std::string shown_bytes(std::string_view bytes) {
  std::wstring units(bytes.begin(), bytes.end());
  for (wchar_t& unit : units) unit &= 0xFF;
  return shown(units);
}

namespace {

// The handle from the start: attaching to another console can change the standard handles.
HANDLE runner_output() {
  static const HANDLE runner = GetStdHandle(STD_OUTPUT_HANDLE);
  return runner;
}

}  // namespace

void say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(runner_output(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

bool poll_until(const std::function<bool()>& done, DWORD limit_ms) {
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  while (!done()) {
    if (GetTickCount64() > deadline) return false;
    Sleep(2);
  }
  return true;
}

namespace {

std::atomic<int> ctrl_c_count{0};

BOOL WINAPI survive(DWORD event) {
  if (event == CTRL_C_EVENT) ++ctrl_c_count;
  return TRUE;
}

}  // namespace

void count_control_events() {
  runner_output();  // taken before any other console is attached
  SetConsoleCtrlHandler(survive, TRUE);
}

int ctrl_c_events() { return ctrl_c_count.load(); }

bool ctrl_c_arrived(int events_before, DWORD limit_ms) {
  return poll_until([&] { return ctrl_c_events() > events_before; }, limit_ms);
}

std::wstring screen::text() const {
  std::wstring joined;
  for (const std::wstring& row : rows) joined += row + L"\n";
  return joined;
}

screen screen_of(std::wstring_view text) {
  screen expected;
  std::wstring row;
  SHORT x = 0;
  SHORT y = 0;
  for (const wchar_t unit : text) {
    if (unit == L'\n') {
      expected.rows.push_back(row);
      row.clear();
      x = 0;
      ++y;
      continue;
    }
    row += unit;
    if (++x == screen_width) {
      expected.rows.push_back(row);
      row.clear();
      x = 0;
      ++y;
    }
  }
  expected.rows.push_back(row);
  for (std::wstring& r : expected.rows) r.erase(r.find_last_not_of(L' ') + 1);
  while (!expected.rows.empty() && expected.rows.back().empty()) expected.rows.pop_back();
  expected.cursor = {x, y};
  return expected;
}

std::string describe(const screen& s) {
  std::string text = "cursor at column " + std::to_string(s.cursor.X) + ", row " +
                     std::to_string(s.cursor.Y) + ", " + std::to_string(s.rows.size()) + " rows";
  const std::size_t from = s.rows.size() > 12 ? s.rows.size() - 12 : 0;
  if (from > 0) text += " (the last 12 shown)";
  for (std::size_t i = from; i < s.rows.size(); ++i) {
    text += "\n    " + std::to_string(i) + ": |" + shown(s.rows[i]) + "|";
  }
  return text;
}

std::string difference(const screen& expected, const screen& got) {
  std::size_t row = 0;
  while (row < expected.rows.size() && row < got.rows.size() &&
         expected.rows[row] == got.rows[row]) {
    ++row;
  }
  const auto at = [row](const screen& s) {
    if (row >= s.rows.size()) return std::string{"(no row)"};
    std::string text{"|"};
    text += shown(s.rows[row]);
    text += '|';
    return text;
  };
  return "first difference at row " + std::to_string(row) + ":\n  expected " + at(expected) +
         "\n  got      " + at(got) + "\n  expected screen: " + describe(expected) +
         "\n  got screen: " + describe(got);
}

bool operator==(const screen& a, const screen& b) {
  return a.rows == b.rows && a.cursor.X == b.cursor.X && a.cursor.Y == b.cursor.Y;
}

void terminal::expect(std::wstring_view text, const char* what) const {
  const screen expected = screen_of(text);
  screen got;
  if (!poll_until([&] { return (got = read()) == expected; })) {
    throw failure{std::string{what} + " never showed on the screen; " + difference(expected, got) +
                  details()};
  }
}

void terminal::expect_unchanged(std::wstring_view text, const char* what) const {
  settle();
  const screen expected = screen_of(text);
  if (const screen got = read(); !(got == expected)) {
    throw failure{std::string{what} + "; " + difference(expected, got) + details()};
  }
}

console::console() {
  // Inheritable, so that the program can be given them as its standard handles.
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherited, OPEN_EXISTING, 0, nullptr);
  output_ = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
  // A console can be there and still not answer; only its own calls prove it works.
  DWORD mode = 0;
  if (!GetConsoleMode(input_, &mode) || !GetConsoleMode(output_, &mode)) {
    throw failure{system_error("GetConsoleMode on CONIN$ and CONOUT$") +
                  ": the driver has no working console"};
  }
  check(SetConsoleScreenBufferSize(output_, {screen_width, screen_height}),
        "SetConsoleScreenBufferSize");
  // Whether a Ctrl+C record written to the input raises CTRL_C_EVENT, as a key pressed does.
  // Windows' console host stores a written record as it is (WriteConsoleInputW goes straight
  // to the input buffer; only keys from the keyboard or a pseudo console's input are looked
  // at for Ctrl+C): then the driver cannot type Ctrl+C here.
  check(GetConsoleMode(input_, &mode) && SetConsoleMode(input_, mode | ENABLE_PROCESSED_INPUT),
        "SetConsoleMode");
  // A record that stays in the input was stored; one that the console took is an event on its
  // way, however slowly it comes.
  const int before = ctrl_c_events();
  type_keys(L"\x03", 'C', LEFT_CTRL_PRESSED);
  DWORD waiting = 0;
  check(GetNumberOfConsoleInputEvents(input_, &waiting), "GetNumberOfConsoleInputEvents");
  ctrl_c_key_raises_event_ = ctrl_c_arrived(before, waiting > 0 ? 200 : step_limit_ms);
  check(FlushConsoleInputBuffer(input_), "FlushConsoleInputBuffer");
}

console::~console() {
  CloseHandle(input_);
  CloseHandle(output_);
}

void console::reset(UINT code_page) {
  DWORD done = 0;
  check(FillConsoleOutputCharacterW(output_, L' ', DWORD{screen_width} * screen_height, {0, 0},
                                    &done),
        "FillConsoleOutputCharacterW");
  check(SetConsoleCursorPosition(output_, {0, 0}), "SetConsoleCursorPosition");
  check(FlushConsoleInputBuffer(input_), "FlushConsoleInputBuffer");
  check(SetConsoleCP(code_page) && SetConsoleOutputCP(code_page), "SetConsoleCP");
  if (GetConsoleCP() != code_page || GetConsoleOutputCP() != code_page) {
    throw failure{"the console did not take code page " + std::to_string(code_page)};
  }
}

void console::ctrl_c() {
  if (!ctrl_c_key_raises_event_) {
    throw skip{
        "a Ctrl+C key record written with WriteConsoleInputW raised no CTRL_C_EVENT in the "
        "driver: this console stores it as a plain ^C, so Ctrl+C cannot be typed here"};
  }
  type_keys(L"\x03", 'C', LEFT_CTRL_PRESSED);
}

void console::type_keys(std::wstring_view units, WORD key, DWORD control) const {
  std::vector<INPUT_RECORD> records(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    records[i].EventType = KEY_EVENT;
    KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
    k.bKeyDown = TRUE;
    k.wRepeatCount = 1;
    k.wVirtualKeyCode = key;
    k.uChar.UnicodeChar = units[i];
    k.dwControlKeyState = control;
  }
  DWORD written = 0;
  check(records.empty() || (WriteConsoleInputW(input_, records.data(),
                                               static_cast<DWORD>(records.size()), &written) &&
                            written == records.size()),
        "WriteConsoleInputW");
}

COORD console::cursor() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  check(GetConsoleScreenBufferInfo(output_, &info), "GetConsoleScreenBufferInfo");
  return info.dwCursorPosition;
}

screen console::read() const {
  screen s;
  s.cursor = cursor();
  // Some rows a call: a call a row is slow, and one for the whole screen too large for some
  // consoles.
  constexpr std::size_t width = screen_width;
  constexpr int rows_a_call = 200;
  std::wstring cells(width * rows_a_call, L' ');
  for (int y = 0; y <= s.cursor.Y; y += rows_a_call) {
    const auto rows = static_cast<std::size_t>(std::min(rows_a_call, s.cursor.Y + 1 - y));
    DWORD got = 0;
    check(ReadConsoleOutputCharacterW(output_, cells.data(), static_cast<DWORD>(width * rows),
                                      {0, static_cast<SHORT>(y)}, &got),
          "ReadConsoleOutputCharacterW");
    for (std::size_t r = 0; r < rows; ++r) {
      std::wstring row = cells.substr(width * r, width);
      row.erase(row.find_last_not_of(L' ') + 1);
      s.rows.push_back(row);
    }
  }
  while (!s.rows.empty() && s.rows.back().empty()) s.rows.pop_back();
  return s;
}

}  // namespace driver
