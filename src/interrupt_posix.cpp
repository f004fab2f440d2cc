// SIGINT on POSIX: the first to end the run, the program or an interrupt, owns its report and
// its status, and a timer's own handler ends the process once an interrupt's time is up.
#include "interrupt_posix.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>

namespace taunt::interrupt {
namespace {

// The program is single-threaded: the only race is a handler interrupting the main code, and
// a lock-free atomic settles it in one step that the handler cannot split.
enum class ender : int { nobody, program, interrupt };
std::atomic<ender> ended_by{ender::nobody};
std::atomic<bool> deadline_armed{false};
static_assert(std::atomic<ender>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handlers may only use lock-free atomics");

// Half a second for a report, the interrupt's own or one under way when it came.
constexpr long report_time_ns = 500'000'000;

// Without a timer (timer_create can fail for want of kernel resources) alarm() serves,
// in whole seconds.
timer_t deadline_timer{};
bool have_timer = false;
// Whether a SIGRTMIN that another process sends leaves the program as it is, as it leaves a
// program that does not handle it: where it came ignored (SIG_IGN), and as PID 1 of a PID
// namespace, where the kernel ignores a signal left to its default action.
bool sent_timer_signal_ignored = false;

void (*interrupt_report)(bool typed) = nullptr;

using handler_function = void (*)(int, siginfo_t*, void*);

// With SA_SIGINFO, so that a handler can tell who sent the signal.
void handle(int signal_number, handler_function handler) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO;
  static_cast<void>(::sigaction(signal_number, &action, nullptr));
}

void unblock(int signal_number) {
  sigset_t signals{};
  sigemptyset(&signals);
  sigaddset(&signals, signal_number);
  static_cast<void>(::sigprocmask(SIG_UNBLOCK, &signals, nullptr));
}

// With the default action back and SIGINT let through, raise() ends the process by SIGINT
// at once, so that the parent sees an interrupted child. Async-signal-safe; the calls cannot
// fail for a signal that was just handled.
[[noreturn]] void end_by_interrupt() {
  static_cast<void>(::signal(SIGINT, SIG_DFL));
  unblock(SIGINT);  // blocked while its own handler runs, which this may be within
  static_cast<void>(::raise(SIGINT));
  // Reached as PID 1 of a PID namespace, where the kernel ignores a signal left to its
  // default action, or when a debugger swallowed the signal: the status a shell shows for it.
  ::_exit(128 + SIGINT);
}

// Time is up: whatever is still being written is given up, whoever writes it. SIGALRM is
// handled only once an interrupt has come, so whoever sends it, the run is ending already.
extern "C" void on_alarm(int /*signal_number*/, siginfo_t* /*info*/, void* /*context*/) {
  end_by_interrupt();
}

// What a signal does to a program that does not handle it. Returns only where a debugger
// swallowed it.
void take_default_action(int signal_number) {
  static_cast<void>(::signal(signal_number, SIG_DFL));
  unblock(signal_number);
  static_cast<void>(::raise(signal_number));
}

// The timer's signal is a real-time one that anyone may send, by kill -RTMIN or, with any
// si_code, SI_TIMER included, by rt_sigqueueinfo. Only once an interrupt has armed the timer
// is an SI_TIMER its own; before that, and whatever else comes, it is a sent signal, which does
// what it does to a program that does not handle it.
extern "C" void on_timer_signal(int signal_number, siginfo_t* info, void* /*context*/) {
  if (deadline_armed.load() && info->si_code == SI_TIMER) end_by_interrupt();
  // The handler stays, so that no moment without it can swallow the timer's own signal.
  if (sent_timer_signal_ignored) return;
  const int saved_errno = errno;
  take_default_action(signal_number);
  handle(signal_number, on_timer_signal);  // the deadline still needs it
  errno = saved_errno;
}

// Async-signal-safe. Only the first interrupt starts it: a second Ctrl+C gives no more time.
void start_deadline() {
  if (deadline_armed.exchange(true)) return;
  if (have_timer) {
    const itimerspec once{{0, 0}, {0, report_time_ns}};
    static_cast<void>(::timer_settime(deadline_timer, 0, &once, nullptr));
  } else {
    // Only now, so that until an interrupt SIGALRM keeps its meaning here too.
    handle(SIGALRM, on_alarm);
    static_cast<void>(::alarm(1));
  }
}

// Async-signal-safe only. If the program's own report is under way instead, the deadline
// alone decides: through by then, that report's status stands. A Ctrl+C that the terminal
// turned into SIGINT comes from the kernel (SI_KERNEL); kill(), from a user or a supervisor,
// gives SI_USER, and a terminal then echoed nothing.
extern "C" void on_interrupt(int /*signal_number*/, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  ender expected = ender::nobody;
  const bool first = ended_by.compare_exchange_strong(expected, ender::interrupt);
  start_deadline();
  if (first) {
    interrupt_report(info->si_code == SI_KERNEL);
    end_by_interrupt();
  }
  errno = saved_errno;
}

}  // namespace

void install(void (*write_report)(bool typed)) {
  // A parent that started us with SIGINT ignored (a shell's background job where it has no
  // job control, as in a script's `taunt &`) wants it to stay so.
  struct sigaction previous {};
  static_cast<void>(::sigaction(SIGINT, nullptr, &previous));
  if (previous.sa_handler == SIG_IGN) return;
  interrupt_report = write_report;

  // The timer's signal is a real-time one of our own, so that SIGALRM keeps its meaning: a
  // parent's alarm() that outlives exec still ends the program as it always has.
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMIN;
  struct sigaction inherited {};
  static_cast<void>(::sigaction(event.sigev_signo, nullptr, &inherited));
  sent_timer_signal_ignored = inherited.sa_handler == SIG_IGN || ::getpid() == 1;
  have_timer = ::timer_create(CLOCK_MONOTONIC, &event, &deadline_timer) == 0;
  if (have_timer) handle(event.sigev_signo, on_timer_signal);
  // The deadline has to reach the process whatever mask it inherited, and so has Ctrl+C: a
  // blocked mask is no convention, unlike SIG_IGN.
  unblock(have_timer ? event.sigev_signo : SIGALRM);

  // Last, so that an interrupt finds everything above in place.
  handle(SIGINT, on_interrupt);
  unblock(SIGINT);
}

bool claim_end() {
  ender expected = ender::nobody;
  return ended_by.compare_exchange_strong(expected, ender::program);
}

}  // namespace taunt::interrupt
