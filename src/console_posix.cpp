// The console on POSIX: file descriptors 0, 1 and 2, with SIGINT, SIGPIPE and SIGXFSZ handled
// so that none of them ends the run without a word (as a container's first process, SIGTERM
// and SIGHUP too, so that they end it), and the seed for the draw.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "console.hpp"
#include "console_platform.hpp"
#include "interrupt_posix.hpp"
#include "texts.hpp"

namespace taunt::console {
namespace {

// Waits until fd is ready, for a descriptor inherited with O_NONBLOCK whose read or write
// would block (EAGAIN): waiting beats clearing the flag, since the open file description may
// be shared with other processes. A hang-up or error ends the wait too, and the next call
// reports it. False with errno set if even the wait failed. Async-signal-safe.
bool wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  int result = 0;
  while ((result = ::poll(&ready, 1, -1)) < 0 && errno == EINTR) {
  }
  return result > 0;
}

bool would_block() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// All of bytes, or false with the reason in code. A write that takes nothing would take
// nothing for ever: that is a device with no room, as gnulib's full-write has it.
// Async-signal-safe.
bool write_all(int fd, std::string_view bytes, system_code& code) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && (errno == EINTR || (would_block() && wait_until_ready(fd, POLLOUT))))
      continue;
    code = static_cast<system_code>(written == 0 ? ENOSPC : errno);
    return false;
  }
  return true;
}

// A report starts on a line of its own where the last thing that standard error shows before
// it left its line open: the output, where both are the same terminal, pipe or file, and the
// echo of what was typed, where standard input is that terminal. Read by the signal handler.
bool output_shares_error = false;
bool input_echoes_on_error = false;
volatile std::sig_atomic_t line_left_open = 0;

// Whether standard error is a terminal that echoes a typed Ctrl+C as ^C, which leaves the
// cursor right after it, whatever the output did. (tcgetattr is async-signal-safe.)
bool echoes_interrupt() {
#ifdef ECHOCTL
  termios settings{};
  return ::tcgetattr(STDERR_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0 &&
         (settings.c_lflag & ECHOCTL) != 0;
#else
  return false;
#endif
}

// Called from the SIGINT handler, so async-signal-safe only. A report that standard error
// cannot take is dropped when the interrupt's time is up.
void write_interrupt_report(bool typed) {
  const bool own_line = (typed && echoes_interrupt()) || line_left_open != 0;
  system_code ignored = 0;
  static_cast<void>(write_all(STDERR_FILENO, texts::interrupted_line(own_line), ignored));
}

// The GNU strerror_r gives its text back, the POSIX one fills the buffer; neither allocates.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* error_text(const char* text, const char* /*buffer*/) { return text; }

// Whether two terminal descriptors are the same terminal. /dev/tty is one device number
// (5, 0) whichever terminal it stands for, so the kernel is asked which terminal each one is
// (TIOCGDEV); where it cannot say, the device numbers are compared.
bool same_terminal_device(int first, int second) {
#ifdef TIOCGDEV
  unsigned int first_device = 0;
  unsigned int second_device = 0;
  if (::ioctl(first, TIOCGDEV, &first_device) == 0 &&
      ::ioctl(second, TIOCGDEV, &second_device) == 0) {
    return first_device == second_device;
  }
#endif
  struct stat first_file {};
  struct stat second_file {};
  return ::fstat(first, &first_file) == 0 && ::fstat(second, &second_file) == 0 &&
         first_file.st_rdev == second_file.st_rdev;
}

// Whether what is written to two descriptors ends up in one place, in the order written: the
// same terminal, or the same pipe or file (one device and inode), as `2>&1` makes them.
bool same_stream(int first, int second) {
  const bool first_terminal = ::isatty(first) == 1;
  if (first_terminal || ::isatty(second) == 1) {
    return first_terminal && ::isatty(second) == 1 && same_terminal_device(first, second);
  }
  struct stat first_file {};
  struct stat second_file {};
  return ::fstat(first, &first_file) == 0 && ::fstat(second, &second_file) == 0 &&
         first_file.st_dev == second_file.st_dev && first_file.st_ino == second_file.st_ino;
}

// Whether the terminal that standard input is shows what is typed at it.
bool echoes_input() {
  termios settings{};
  return ::tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// As PID 1 of a PID namespace (a container's first process), the kernel ignores a signal left
// to its default action, so SIGTERM (docker stop) and SIGHUP would change nothing: there they
// end the run at once, as they would any other process, with the status a shell shows for a
// death by them. Async-signal-safe.
extern "C" void on_termination(int signal_number) { ::_exit(128 + signal_number); }

void end_on_termination_as_first_process() {
  if (::getpid() != 1) return;
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    struct sigaction action {};
    // One that came ignored stays so, as nohup(1) leaves SIGHUP.
    if (::sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN) {
      continue;
    }
    action.sa_handler = on_termination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    static_cast<void>(::sigaction(signal_number, &action, nullptr));
  }
}

// Four bytes from the kernel's random source through its device file, for a kernel without
// getrandom (before 3.17) or a sandbox that refuses it.
bool read_urandom(std::uint32_t& word) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = 0;
  while ((got = ::read(fd, &word, sizeof word)) < 0 && errno == EINTR) {
  }
  static_cast<void>(::close(fd));
  return got == static_cast<ssize_t>(sizeof word);
}

}  // namespace

result setup() {
  output_shares_error = same_stream(STDOUT_FILENO, STDERR_FILENO);
  // Only a terminal echoes; a pipe's two ends are one inode.
  input_echoes_on_error = ::isatty(STDIN_FILENO) == 1 && same_stream(STDIN_FILENO, STDERR_FILENO);
  interrupt::install(write_interrupt_report);
  end_on_termination_as_first_process();
  // A reader that went away, or a file that reached its size limit, is a write error to
  // report, not a silent death. (Neither call fails for a signal that exists.)
  static_cast<void>(::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
  return {};
}

// In turn: getentropy(), /dev/urandom, and last the clock's nanoseconds mixed with the
// process id, which still differ from run to run. The seed of a prank's draw needs no more.
result entropy(std::uint32_t& word) {
  if (::getentropy(&word, sizeof word) == 0 || read_urandom(word)) return {};
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return {outcome::no_randomness, static_cast<system_code>(errno)};
  }
  // The multiplier (2^32 over the golden ratio) spreads neighbouring process ids apart.
  word = static_cast<std::uint32_t>(now.tv_nsec) ^ static_cast<std::uint32_t>(now.tv_sec) ^
         (static_cast<std::uint32_t>(::getpid()) * 0x9E3779B9U);
  return {};
}

namespace platform {

std::ptrdiff_t read_stdin(void* /*unused*/, char* into, std::size_t room, system_code& code) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, into, room);
    if (got > 0 && input_echoes_on_error && echoes_input()) {
      // The terminal has echoed the bytes: a line typed without its line break (then Ctrl+D)
      // leaves the cursor after it.
      line_left_open = into[got - 1] == '\n' ? 0 : 1;
    }
    if (got >= 0) return got;
    if (errno == EINTR || (would_block() && wait_until_ready(STDIN_FILENO, POLLIN))) continue;
    code = static_cast<system_code>(errno);
    return -1;
  }
}

bool write_stdout(void* /*unused*/, std::string_view bytes, system_code& code) {
  if (bytes.empty()) return true;
  if (!output_shares_error) return write_all(STDOUT_FILENO, bytes, code);
  line_left_open = 1;  // while the write goes on, the line may be left anywhere
  if (!write_all(STDOUT_FILENO, bytes, code)) return false;
  line_left_open = bytes.back() == '\n' ? 0 : 1;
  return true;
}

result close_stdout() {
  if (::close(STDOUT_FILENO) != 0) return {outcome::write_failed, static_cast<system_code>(errno)};
  return {};
}

std::string_view describe(system_code code, std::span<char> storage) {
  const char* const text = error_text(
      ::strerror_r(static_cast<int>(code), storage.data(), storage.size()), storage.data());
  if (text == nullptr) return "unknown error";
  return text;
}

// The signal handler runs on this thread and never returns if it has the end: there is no
// late interrupt to give way to.
void claim_normal_end() { static_cast<void>(interrupt::claim_end()); }
bool claim_end_for_report() { return interrupt::claim_end(); }

bool report_needs_own_line() { return line_left_open != 0; }

void write_error(std::string_view line) {
  // Nowhere is left to report a failure to report. Stuck, it is given up when an interrupt's
  // time is up.
  system_code ignored = 0;
  static_cast<void>(write_all(STDERR_FILENO, line, ignored));
}

}  // namespace platform
}  // namespace taunt::console
