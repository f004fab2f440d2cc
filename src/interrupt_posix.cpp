// SIGINT on POSIX: the first to end the run, the program or an interrupt, owns its report and
// its status, and a timer keeps an interrupt's report from holding the process up.
#include "interrupt_posix.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace taunt::interrupt {
namespace {

// The program is single-threaded: the only race is the handler interrupting the main code,
// and a lock-free atomic settles it in one step that the handler cannot split.
enum class ender : int { nobody, program, interrupt };
std::atomic<ender> ended_by{ender::nobody};

// Once an interrupt has come: when, on CLOCK_MONOTONIC in nanoseconds, the wait for a report
// gives up. Zero before.
std::atomic<std::int64_t> deadline{0};
static_assert(std::atomic<ender>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "the signal handler may only use lock-free atomics");

constexpr std::int64_t nanoseconds_per_second = 1'000'000'000;
// Half a second for the report, then a tick every tenth: a write or poll that a tick just
// missed, because it began right after it, is interrupted by the next one.
constexpr std::int64_t report_time = nanoseconds_per_second / 2;
constexpr std::int64_t tick_interval = nanoseconds_per_second / 10;

// Without a timer (timer_create can fail for want of kernel resources) alarm() ticks instead,
// in whole seconds.
timer_t ticker{};
bool have_ticker = false;

void (*interrupt_report)() = nullptr;

std::int64_t now() {
  const int saved_errno = errno;
  timespec time{};
  static_cast<void>(::clock_gettime(CLOCK_MONOTONIC, &time));  // this clock always exists
  errno = saved_errno;
  return time.tv_sec * nanoseconds_per_second + time.tv_nsec;
}

timespec as_timespec(std::int64_t nanoseconds) {
  return {static_cast<std::time_t>(nanoseconds / nanoseconds_per_second),
          static_cast<long>(nanoseconds % nanoseconds_per_second)};
}

// Async-signal-safe, for the fallback's SIGALRM.
void handle(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a tick must break a blocked write
  ::sigaction(signal_number, &action, nullptr);
}

// A tick only has to arrive: a write or poll blocked at the time fails with EINTR (no
// SA_RESTART), and whoever waits asks overdue().
extern "C" void on_tick(int /*signal_number*/) {
  if (!have_ticker && deadline.load() != 0) static_cast<void>(::alarm(1));
}

// Async-signal-safe. Only the first interrupt sets the time: a second Ctrl+C gives no more.
void start_deadline() {
  if (deadline.load() != 0) return;
  if (have_ticker) {
    // Stored before the timer is armed, so that any tick finds it set. The first tick comes
    // at the deadline itself, so a tick means that overdue() holds.
    const std::int64_t due = now() + report_time;
    deadline = due;
    const itimerspec ticks{as_timespec(tick_interval), as_timespec(due)};
    static_cast<void>(::timer_settime(ticker, TIMER_ABSTIME, &ticks, nullptr));
  } else {
    // Only now, so that until an interrupt SIGALRM keeps its meaning here too.
    handle(SIGALRM, on_tick);
    deadline = now() + nanoseconds_per_second;  // alarm() counts whole seconds
    static_cast<void>(::alarm(1));
  }
}

// With the default action back, raise() ends the process by SIGINT itself, so that the
// parent sees an interrupted child. Inside the handler, where SIGINT is blocked, that
// happens as the handler returns.
void end_by_interrupt() {
  // Neither fails for a signal that was just handled.
  static_cast<void>(::signal(SIGINT, SIG_DFL));
  static_cast<void>(::raise(SIGINT));
}

// Async-signal-safe only. If the program's own report is under way instead, that report has
// until the deadline: through by then, its status stands; still stuck, the program gives up
// and dies by SIGINT (end_if_overdue).
extern "C" void on_interrupt(int /*signal_number*/) {
  const int saved_errno = errno;
  ender expected = ender::nobody;
  const bool first = ended_by.compare_exchange_strong(expected, ender::interrupt);
  start_deadline();
  if (first) {
    interrupt_report();
    end_by_interrupt();
  }
  errno = saved_errno;
}

}  // namespace

void install(void (*write_report)()) {
  // A shell that started us with SIGINT ignored (a background job) wants it to stay so.
  struct sigaction previous {};
  ::sigaction(SIGINT, nullptr, &previous);
  if (previous.sa_handler == SIG_IGN) return;
  interrupt_report = write_report;

  // The timer's signal is a real-time one of our own, so that SIGALRM keeps its meaning: a
  // parent's alarm() that outlives exec still ends the program as it always has.
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGRTMIN;
  have_ticker = ::timer_create(CLOCK_MONOTONIC, &event, &ticker) == 0;
  if (have_ticker) handle(event.sigev_signo, on_tick);
  const int tick_signal = have_ticker ? event.sigev_signo : SIGALRM;
  // Ticks have to reach the main code too, whatever mask it inherited.
  sigset_t ticks{};
  sigemptyset(&ticks);
  sigaddset(&ticks, tick_signal);
  ::sigprocmask(SIG_UNBLOCK, &ticks, nullptr);

  // Last, so that an interrupt finds everything above in place.
  handle(SIGINT, on_interrupt);
}

bool claim_end() {
  ender expected = ender::nobody;
  return ended_by.compare_exchange_strong(expected, ender::program);
}

bool overdue() {
  const std::int64_t due = deadline.load();
  return due != 0 && now() >= due;
}

void end_if_overdue() {
  if (overdue()) end_by_interrupt();
}

}  // namespace taunt::interrupt
