// The console's modes on Windows: what a run needs of them, and the modes as it found them,
// put back on every way out. The modes belong to the console, which the parent shares: a
// parent that set raw input on purpose gets it back. Nothing here calls up into the layer.
#pragma once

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

}  // namespace taunt::console::windows::modes
