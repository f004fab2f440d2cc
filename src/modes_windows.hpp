// The console's modes on Windows: what a run needs of them, and the modes as it found them,
// put back on every way out. The modes belong to the console, which the parent shares: a
// parent that set raw input on purpose gets it back. Nothing here calls up into the layer.
#pragma once

#include <array>

#include "pipes_windows.hpp"

namespace taunt::console::windows::modes {

// Call once, first: for each of the three standard handles that is a console, its mode as
// found, then the cooked modes that the reads and writes rest on (ENABLE_PROCESSED_INPUT,
// ENABLE_LINE_INPUT and ENABLE_ECHO_INPUT at the input, ENABLE_PROCESSED_OUTPUT and
// ENABLE_WRAP_AT_EOL_OUTPUT at the screen buffer) where one is missing. Where the console
// refuses a mode, the run goes on with the mode as it is.
void setup(const pipes::stream& in, const pipes::stream& out, const pipes::stream& err);

// Puts back the modes that setup changed, as it found them; a setup after it changes
// nothing. From any thread, the interrupt handler's included, any number of times; nothing is
// allocated.
void restore();

// GetConsoleMode and SetConsoleMode, true where they succeed.
struct mode_calls {
  void* context;
  bool (*get)(void* context, HANDLE console, DWORD& mode);
  bool (*set)(void* context, HANDLE console, DWORD mode);
};

// What setup and restore do, through calls: the program has one of these, for its consoles.
class keeper {
 public:
  explicit constexpr keeper(const mode_calls& calls) noexcept : calls_{calls} {}
  keeper(const keeper&) = delete;
  keeper& operator=(const keeper&) = delete;

  void setup(const pipes::stream& in, const pipes::stream& out, const pipes::stream& err);
  void restore();

 private:
  struct found_mode {
    HANDLE console = nullptr;
    DWORD mode = 0;
    bool changed = false;
  };
  void make_cooked(found_mode& entry, const pipes::stream& stream, DWORD wanted) const;

  mode_calls calls_;
  // Standard input, output and error. Output and error are usually two handles of one screen
  // buffer: the second finds the mode that the first set, so they are put back in the reverse
  // order.
  std::array<found_mode, 3> found_{};
  // Setup and restore one at a time: the handler of Ctrl+C, on a thread of its own, can come
  // while setup is under way.
  SRWLOCK lock_ = SRWLOCK_INIT;
  // Once the modes are back the run is ending: a setup that the Ctrl+C handler overtook leaves
  // the modes as they are, since nothing would put them back.
  bool restored_ = false;
};

}  // namespace taunt::console::windows::modes
