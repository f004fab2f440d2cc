// Ctrl+C and Ctrl+Break on Windows, for the console layer: who ends the run, the program or
// an interrupt. The handler shuts standard output and writes its report through
// output_windows, puts the console's modes back through modes_windows, and calls nothing else
// of the layer.
#pragma once

namespace taunt::console::windows::interrupt {

// Installs the handling of Ctrl+C and Ctrl+Break: false, with GetLastError() set, if it
// cannot. has_console: whether a console is attached, without which neither can come from
// the keyboard. From then on either one ends the process with STATUS_CONTROL_C_EXIT within
// a bounded time, after its report if standard error takes it in time.
bool install(bool has_console);

// For a failure that an interrupt may have caused (a console read that it cancelled, the far
// end of a pipe that it ended, a write to standard output that it stopped), before the
// program reports it. If the handler comes within a short grace, it ends the process and this
// never returns. Without a console or without the handler, returns at once.
void give_way();

// The calling thread ends the run itself (a report of its own, or the normal finish): true
// if it owns the end from now on, false if it owned it already (its first report stays the
// only one; it must not wait for itself). If the handler owns it, the process is about to end
// by the interrupt, and this waits for that and never returns.
bool claim_end();

}  // namespace taunt::console::windows::interrupt
