// The console on POSIX: file descriptors 0, 1 and 2, with SIGINT, SIGPIPE and SIGXFSZ handled
// so that none of them ends the run without a word.
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "console.hpp"
#include "interrupt_posix.hpp"
#include "texts.hpp"

namespace taunt::console {
namespace {

// Waits until fd is ready, for a descriptor inherited with O_NONBLOCK that said "not yet"
// (EAGAIN): waiting beats clearing the flag, since the open file may be shared with other
// processes. A hang-up or error ends the wait too, and the next call reports it. False with
// errno set if even the wait failed. Async-signal-safe.
bool wait_until_ready(int fd, short events) {
  pollfd ready{fd, events, 0};
  int result = 0;
  while ((result = ::poll(&ready, 1, -1)) < 0 && errno == EINTR) {
  }
  return result > 0;
}

bool not_yet() { return errno == EAGAIN || errno == EWOULDBLOCK; }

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
    if (written < 0 && (errno == EINTR || (not_yet() && wait_until_ready(fd, POLLOUT)))) continue;
    code = static_cast<system_code>(written == 0 ? ENOSPC : errno);
    return false;
  }
  return true;
}

// When standard output and standard error are the same terminal, a report starts on a line
// of its own: it needs a line break first unless the output has just ended a line. Read by
// the signal handler.
bool same_terminal = false;
volatile std::sig_atomic_t output_ends_line = 1;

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
void write_interrupt_report() {
  const bool own_line = echoes_interrupt() || (same_terminal && output_ends_line == 0);
  std::string_view line{texts::interrupted_line.data(), texts::interrupted_line.size()};
  if (!own_line) line.remove_prefix(1);
  system_code ignored = 0;
  static_cast<void>(write_all(STDERR_FILENO, line, ignored));
}

// The GNU strerror_r gives its text back, the POSIX one fills the buffer; neither allocates.
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* error_text(const char* text, const char* /*buffer*/) { return text; }

}  // namespace

result setup() {
  struct stat output_file {};
  struct stat error_file {};
  same_terminal = ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 &&
                  ::fstat(STDOUT_FILENO, &output_file) == 0 &&
                  ::fstat(STDERR_FILENO, &error_file) == 0 &&
                  output_file.st_rdev == error_file.st_rdev;
  interrupt::install(write_interrupt_report);
  // A reader that went away, or a file that reached its size limit, is a write error to
  // report, not a silent death. (Neither call fails for a signal that exists.)
  static_cast<void>(::signal(SIGPIPE, SIG_IGN));
  static_cast<void>(::signal(SIGXFSZ, SIG_IGN));
  return {};
}

result entropy(std::uint32_t& word) {
  if (::getentropy(&word, sizeof word) != 0) {
    return {outcome::no_randomness, static_cast<system_code>(errno)};
  }
  return {};
}

namespace platform {

std::ptrdiff_t read_stdin(void* /*unused*/, char* into, std::size_t room, system_code& code) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, into, room);
    if (got >= 0) return got;
    if (errno == EINTR || (not_yet() && wait_until_ready(STDIN_FILENO, POLLIN))) continue;
    code = static_cast<system_code>(errno);
    return -1;
  }
}

bool write_stdout(void* /*unused*/, std::string_view bytes, system_code& code) {
  if (bytes.empty()) return true;
  output_ends_line = 0;  // while the write goes on, the line may be left anywhere
  if (!write_all(STDOUT_FILENO, bytes, code)) return false;
  output_ends_line = bytes.back() == '\n' ? 1 : 0;
  return true;
}

result close_stdout() {
  if (::close(STDOUT_FILENO) != 0) return {outcome::write_failed, static_cast<system_code>(errno)};
  // The run is over: an interrupt now adds no report, and changes the status only if the exit
  // outlasts its deadline. Only an interrupt that ended it already, which never returns here,
  // could have claimed it.
  static_cast<void>(interrupt::claim_end());
  return {};
}

std::string_view describe(system_code code, std::span<char> storage) {
  const char* const text = error_text(
      ::strerror_r(static_cast<int>(code), storage.data(), storage.size()), storage.data());
  if (text == nullptr) return "unknown error";
  return text;
}

void write_report(std::string_view line) {
  const bool own_line = same_terminal && output_ends_line == 0;
  if (!interrupt::claim_end()) return;
  if (!own_line) line.remove_prefix(1);
  // Nowhere is left to report a failure to report. Stuck, it is given up when an interrupt's
  // time is up.
  system_code ignored = 0;
  static_cast<void>(write_all(STDERR_FILENO, line, ignored));
}

}  // namespace platform
}  // namespace taunt::console
