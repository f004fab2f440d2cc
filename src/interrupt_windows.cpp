// Ctrl+C and Ctrl+Break on Windows: the run ends at once with STATUS_CONTROL_C_EXIT, as the
// system's own handler would end it, after one report if standard error takes it in time.
#include <atomic>
#include <system_error>

#include "console_windows.hpp"
#include "texts.hpp"

namespace taunt::console::windows {
namespace {

// How long a failure that an interrupt may have caused waits for the interrupt handler,
// which the system starts on a thread of its own, before it counts as a failure of its own.
constexpr DWORD interrupt_grace_ms = 250;
// How long the report, or a report of the main thread's already under way, may take before
// the process ends without it: a pipe nobody reads would hold it for good, and so would
// standard output's write when both streams share one pipe, since Windows serialises the
// synchronous writes to one file object.
constexpr DWORD report_limit_ms = 400;

bool console_attached = false;  // only then can Ctrl+C or Ctrl+Break come
// Set once Ctrl+C or Ctrl+Break has come: from then on nothing more is written to standard
// output, and a failure that the interrupt caused waits for the handler to end the run.
HANDLE interrupted = nullptr;
// The run ends once, with one report and one status, whichever thread ends it: the main
// thread at its end or on a failure, or the interrupt handler.
std::atomic_flag end_claimed;  // clear from the start, as C++20 makes it
SRWLOCK stdout_lock = SRWLOCK_INIT;

// On a thread of its own, which the handler waits for only so long.
DWORD WINAPI write_interrupt_report(void* /*unused*/) {
  // A write to the console already under way finishes first, and no other starts.
  if (out.is_console) AcquireSRWLockExclusive(&stdout_lock);  // never released
  write_report(texts::interrupted_report);
  return 0;
}

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (end_claimed.test_and_set()) {
    // The run is ending already, with its own report and status: they stand if they get out
    // in the time a report would have.
    Sleep(report_limit_ms);
  } else {
    // Claimed before the event is set, so that a failure the event causes on the main thread
    // always finds the end taken.
    SetEvent(interrupted);
    // Without a thread for it, the report is dropped rather than risked on this one.
    if (HANDLE writer = CreateThread(nullptr, 0, write_interrupt_report, nullptr, 0, nullptr);
        writer != nullptr) {
      WaitForSingleObject(writer, report_limit_ms);
    }
  }
  // The status the system's own handler gives, and no further code of ours runs.
  TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
  return TRUE;
}

}  // namespace

void handle_interrupts(bool has_console) {
  console_attached = has_console;
  interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (interrupted == nullptr || SetConsoleCtrlHandler(on_control, TRUE) == 0) {
    throw std::system_error{static_cast<int>(GetLastError()), std::system_category(),
                            "cannot handle Ctrl+C"};
  }
}

bool interrupt_came() { return WaitForSingleObject(interrupted, 0) == WAIT_OBJECT_0; }

void give_way_to_interrupt() {
  if (console_attached && WaitForSingleObject(interrupted, interrupt_grace_ms) == WAIT_OBJECT_0) {
    Sleep(INFINITE);
  }
}

void claim_end() {
  if (end_claimed.test_and_set()) Sleep(INFINITE);
}

void lock_stdout() { AcquireSRWLockExclusive(&stdout_lock); }
void unlock_stdout() { ReleaseSRWLockExclusive(&stdout_lock); }

}  // namespace taunt::console::windows
