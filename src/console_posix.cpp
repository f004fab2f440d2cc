// The console on POSIX: file descriptors 0, 1 and 2, with SIGINT and SIGPIPE handled so
// that neither ends the run without a word.
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include "console.hpp"
#include "interrupt_posix.hpp"
#include "stream_buffers.hpp"
#include "texts.hpp"

namespace taunt::console {
namespace {

std::string read_failure_text;
std::string write_failure_text;

// Whether a read or write that failed with errno set is worth trying again. A descriptor
// inherited with O_NONBLOCK says "not yet" with EAGAIN: wait until it is ready, rather
// than clear the flag, since the open file may be shared with other processes. A hang-up
// or error ends the wait too, and the next call reports it. Once an interrupt is overdue no
// wait goes on: whatever was being written is given up. Async-signal-safe.
bool try_again(int fd, short events) {
  if (interrupt::overdue()) return false;
  if (errno == EINTR) return true;
  if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR || interrupt::overdue()) return false;
  }
  return true;
}

// When standard output and standard error are the same terminal, a report starts on a line
// of its own: it needs a line break first unless the output has just ended a line. Read by
// the signal handler.
bool same_terminal = false;
volatile std::sig_atomic_t output_ends_line = 1;

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    } else if (!try_again(fd, POLLOUT)) {
      return false;
    }
  }
  return true;
}

std::ptrdiff_t read_stdin(char* into, std::size_t room) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, into, room);
    if (got >= 0) return got;
    if (!try_again(STDIN_FILENO, POLLIN)) {
      read_failure_text = std::strerror(errno);
      return -1;
    }
  }
}

bool write_stdout(std::string_view bytes) {
  if (bytes.empty()) return true;
  output_ends_line = 0;  // while the write goes on, the line may be left anywhere
  if (write_all(STDOUT_FILENO, bytes)) {
    output_ends_line = bytes.back() == '\n' ? 1 : 0;
    return true;
  }
  write_failure_text = std::strerror(errno);
  return false;
}

// Built at compile time, so the handler needs nothing but write(). The line break that may
// start it comes first.
constexpr std::size_t interrupt_report_size =
    1 + texts::program_name.size() + 2 + texts::interrupted_report.size() + 1;
constexpr auto interrupt_report = [] {
  std::array<char, interrupt_report_size> line{};
  line[0] = '\n';
  auto* end = std::copy(texts::program_name.begin(), texts::program_name.end(), line.begin() + 1);
  *end++ = ':';
  *end++ = ' ';
  end = std::copy(texts::interrupted_report.begin(), texts::interrupted_report.end(), end);
  *end = '\n';
  return line;
}();

// The terminal itself echoes a typed Ctrl+C as ^C, which leaves the line open whatever the
// output ended with. (tcgetattr is async-signal-safe.)
bool echoes_interrupt() {
#ifdef ECHOCTL
  termios settings{};
  return ::tcgetattr(STDERR_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0 &&
         (settings.c_lflag & ECHOCTL) != 0;
#else
  return false;
#endif
}

// Called from the SIGINT handler, so async-signal-safe only. Given up once the interrupt is
// overdue: standard error that cannot take one short line by then will not.
void write_interrupt_report() {
  const bool own_line = same_terminal && (output_ends_line == 0 || echoes_interrupt());
  const std::size_t skip = own_line ? 0 : 1;
  static_cast<void>(
      write_all(STDERR_FILENO, {interrupt_report.data() + skip, interrupt_report.size() - skip}));
}

}  // namespace

void setup() {
  struct stat output_file {};
  struct stat error_file {};
  same_terminal = ::isatty(STDOUT_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1 &&
                  ::fstat(STDOUT_FILENO, &output_file) == 0 &&
                  ::fstat(STDERR_FILENO, &error_file) == 0 &&
                  output_file.st_rdev == error_file.st_rdev;
  interrupt::install(write_interrupt_report);
  // A reader that went away is a write error to report, not a silent death.
  static_cast<void>(::signal(SIGPIPE, SIG_IGN));  // fails only for a signal that is not one
  // A name too long for memory must not pass for the end of input.
  input().exceptions(std::ios::badbit);
}

// The buffers are made on first use, inside main's handling, so that running out of memory
// for them is reported like any other failure.
std::istream& input() {
  static input_buffer buffer{read_stdin};
  static std::istream stream{&buffer};
  return stream;
}

std::ostream& output() {
  static output_buffer buffer{write_stdout};
  static std::ostream stream{&buffer};
  return stream;
}

std::string read_failure() { return read_failure_text; }
std::string write_failure() { return write_failure_text; }

bool close_output() {
  if (!output().flush()) return false;
  if (::close(STDOUT_FILENO) != 0) {
    write_failure_text = std::strerror(errno);
    return false;
  }
  // The run is over: an interrupt now changes neither the report nor the status. Only an
  // interrupt that ended it already, which never returns here, could have claimed it.
  static_cast<void>(interrupt::claim_end());
  return true;
}

std::uint32_t entropy() {
  std::uint32_t word = 0;
  if (::getentropy(&word, sizeof word) != 0) {
    throw std::system_error{errno, std::generic_category(), "no system randomness"};
  }
  return word;
}

void report(std::string_view message) {
  std::string line = texts::report_line(message);
  if (same_terminal && output_ends_line == 0) line.insert(0, 1, '\n');
  if (!interrupt::claim_end()) return;
  // Nowhere is left to report a failure to report. But an interrupt that came meanwhile
  // ends the process once this report has had its time and is still stuck.
  if (!write_all(STDERR_FILENO, line)) interrupt::end_if_overdue();
}

}  // namespace taunt::console
