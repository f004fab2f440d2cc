// What the console driver sees of a terminal, whichever host it is: the screen as rows of
// cells, and the keys a case types. The classic console is here; the pseudo console has a file
// of its own.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace driver {

// Wide enough for every line of the dialogue with a short name, tall enough for 255 insult
// lines and then some.
constexpr SHORT screen_width = 120;
constexpr SHORT screen_height = 9000;
constexpr DWORD step_limit_ms = 20000;  // for any one thing the program is waited for

struct failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct skip : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// A run that could not show what it is for, through no fault of the program's: another
// attempt, up to a limit.
struct again : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string system_error(const char* call);
void check(BOOL done, const char* call);
std::string utf8(std::wstring_view text);
// Text for a message: printable ASCII as it is, every other unit as \uXXXX, so that a
// difference in UTF-16 units shows.
std::string shown(std::wstring_view text);
std::string shown_bytes(std::string_view bytes);
// A line to the test runner, on the standard output the driver was started with.
void say(const std::string& line);

// Waits for a condition that nothing signals, polling it.
bool poll_until(const std::function<bool()>& done, DWORD limit_ms = step_limit_ms);

// Counts the console control events that reach the driver, which would otherwise end at the
// first Ctrl+C it sends.
void count_control_events();
int ctrl_c_events();
// Whether a Ctrl+C event reached the driver within limit_ms after events_before were counted.
bool ctrl_c_arrived(int events_before, DWORD limit_ms);

struct screen {
  std::vector<std::wstring> rows;  // trailing blanks and trailing empty rows dropped
  COORD cursor{};

  std::wstring text() const;
};

// What the screen shows after text is written from the top left corner: a row for each line,
// a long line wrapped at the width, every unit a cell (true of everything written here).
screen screen_of(std::wstring_view text);
std::string describe(const screen& s);
// The first row where two screens differ, for a message.
std::string difference(const screen& expected, const screen& got);
bool operator==(const screen& a, const screen& b);

// A terminal that the program is started at.
class terminal {
 public:
  terminal() = default;
  terminal(const terminal&) = delete;
  terminal& operator=(const terminal&) = delete;
  virtual ~terminal() = default;

  // Makes ready for the next program: a blank screen, no keys waiting, both code pages set.
  virtual void reset(UINT code_page) = 0;
  // The console handles to give the program, inheritable.
  virtual HANDLE input() const = 0;
  virtual HANDLE output() const = 0;

  // Letters as typed at a keyboard, a letter outside the BMP as its two surrogates.
  virtual void type(std::wstring_view units) = 0;
  virtual void enter() = 0;
  virtual void ctrl_z() = 0;
  // Ctrl+C as a key, where this terminal makes a key Ctrl+C; skip where it cannot.
  virtual void ctrl_c() = 0;

  virtual screen read() const = 0;
  // Waits until the screen shows all that was written to the terminal before: the classic
  // console's shows it at once.
  virtual void settle() const {}
  virtual COORD cursor() const { return read().cursor; }
  // More for a failure message, where the screen alone does not tell.
  virtual std::string details() const { return {}; }

  // Waits until the screen shows exactly text, and fails with both screens if it never does.
  void expect(std::wstring_view text, const char* what) const;
  // The screen stays exactly as it was: nothing more arrives.
  void expect_unchanged(std::wstring_view text, const char* what) const;
};

// The classic console the driver owns, typed at with input records and read cell by cell.
class console final : public terminal {
 public:
  console();
  ~console() override;

  void reset(UINT code_page) override;
  HANDLE input() const override { return input_; }
  HANDLE output() const override { return output_; }

  void type(std::wstring_view units) override { type_keys(units, 0, 0); }
  void enter() override { type_keys(L"\r", VK_RETURN, 0); }
  void ctrl_z() override { type_keys(L"\x1A", 'Z', LEFT_CTRL_PRESSED); }
  void ctrl_c() override;

  screen read() const override;
  COORD cursor() const override;

 private:
  // Key-down records only: a key-up record of Ctrl+C would fire it a second time.
  void type_keys(std::wstring_view units, WORD key, DWORD control) const;

  HANDLE input_;
  HANDLE output_;
  bool ctrl_c_key_raises_event_ = false;
};

}  // namespace driver
