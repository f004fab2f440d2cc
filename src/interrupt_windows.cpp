// Ctrl+C and Ctrl+Break on Windows: the run ends at once with STATUS_CONTROL_C_EXIT, as the
// system's own handler would end it, after one report if standard error takes it in time.
#include "interrupt_windows.hpp"

#include <atomic>

#include "modes_windows.hpp"
#include "output_windows.hpp"
#include "texts.hpp"

namespace taunt::console::windows::interrupt {
namespace {

// How long a failure that an interrupt may have caused waits for the interrupt handler,
// which the system starts on a thread of its own, before it counts as a failure of its own.
constexpr DWORD interrupt_grace_ms = 250;
// How long the report, or a report of the main thread's already under way, may take before
// the process ends without it: a pipe nobody reads would hold it for good, and so would
// standard output's write when both streams share one pipe, since Windows serialises the
// synchronous writes to one file object.
constexpr DWORD report_limit_ms = 400;

// Only with a console attached can Ctrl+C or Ctrl+Break come, and only with the handler
// installed is there one to wait for.
bool handler_may_come = false;
// Set once Ctrl+C or Ctrl+Break has come: a failure that the interrupt caused waits for the
// handler to end the run.
HANDLE interrupted = nullptr;
// The run ends once, with one report and one status, whichever thread ends it: the main
// thread at its end or on a failure, or the interrupt handler. This is the thread that owns
// the end, or 0 (which no thread has) while nobody does.
std::atomic<DWORD> end_owner{0};
static_assert(std::atomic<DWORD>::is_always_lock_free);

[[noreturn]] void wait_to_be_ended() {
  for (;;) Sleep(INFINITE);
}

bool take_end() {
  DWORD nobody = 0;
  return end_owner.compare_exchange_strong(nobody, GetCurrentThreadId());
}

// On a thread of its own, which the handler waits for only so long.
DWORD WINAPI write_interrupt_report(void* /*unused*/) {
  // A write to the console already under way finishes first, and no other starts.
  output::hold_stdout();
  // Built at compile time: the report thread neither allocates nor fails.
  output::write_error(texts::interrupted_line(output::report_needs_own_line()));
  return 0;
}

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (!take_end()) {
    // The run is ending already, with its own report and status: they stand if they get out
    // in the time a report would have.
    Sleep(report_limit_ms);
  } else {
    // Claimed before anything else, so that a failure the interrupt causes on the main thread
    // always finds the end taken; the event before the gate, so that a write the gate refuses
    // always finds the event set.
    SetEvent(interrupted);
    output::shut_stdout();
    // Without a thread for it, the report is dropped rather than risked on this one.
    if (HANDLE writer = CreateThread(nullptr, 0, write_interrupt_report, nullptr, 0, nullptr);
        writer != nullptr) {
      WaitForSingleObject(writer, report_limit_ms);
    }
  }
  // No further code of ours runs: the console's modes go back as the run found them, and the
  // status is the one the system's own handler gives.
  modes::restore();
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

bool install(bool has_console) {
  interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const bool installed = interrupted != nullptr && SetConsoleCtrlHandler(on_control, TRUE) != 0;
  handler_may_come = installed && has_console;
  return installed;
}

void give_way() {
  if (handler_may_come && WaitForSingleObject(interrupted, interrupt_grace_ms) == WAIT_OBJECT_0) {
    wait_to_be_ended();
  }
}

bool claim_end() {
  DWORD owner = 0;
  const DWORD self = GetCurrentThreadId();
  if (end_owner.compare_exchange_strong(owner, self)) return true;
  if (owner == self) return false;
  // Only the handler competes for the end: it is ending the process.
  wait_to_be_ended();
}

}  // namespace taunt::console::windows::interrupt
