// The program behind a pseudo console, the way Windows Terminal, VS Code's terminal and OpenSSH
// host console programs: keys go in as UTF-8 and VT bytes, the screen is what the output
// stream draws.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver_terminal.hpp"

namespace driver {

// The screen that a stream of UTF-8 text and VT control sequences draws, as a terminal keeps
// it: a viewport of a given height at the bottom of everything written so far, which the
// screen's rows count from.
class vt_screen {
 public:
  explicit vt_screen(SHORT height) : height_{height} {}

  void feed(std::string_view bytes);
  screen view() const;
  // The last window title set, which draws nothing.
  const std::string& title() const { return title_; }

 private:
  void put(wchar_t unit);
  void control(char byte);
  void sequence(char final);
  void line_feed();
  std::wstring& row(std::size_t y);
  std::size_t bottom() const { return top_ + static_cast<std::size_t>(height_) - 1; }
  int parameter(std::size_t index, int otherwise) const;

  enum class state { text, escape, escape_intermediate, csi, osc, osc_escape };

  SHORT height_;
  std::vector<std::wstring> rows_;
  std::size_t top_ = 0;  // the first row of the viewport
  std::size_t y_ = 0;
  int x_ = 0;
  bool wrap_pending_ = false;  // the last column is written: the next letter starts a row
  state state_ = state::text;
  std::string parameters_;
  std::string title_;
  char32_t code_point_ = 0;
  int continuation_bytes_ = 0;
};

// Where CreatePseudoConsole is missing (before Windows 10 1809, or an old kernel32 elsewhere):
// null, with the reason.
std::unique_ptr<terminal> open_pseudo_console(std::string& why_not);

// The copy of the driver that a pseudo console is opened with, for the driver to attach to;
// given a name, it tells of the Ctrl+C that reach it (see the pseudo console's probe).
[[noreturn]] void stay_on_pseudo_console(const std::wstring& watch);

}  // namespace driver
