// Reads and writes of the files and pipes that stand for redirected streams on Windows, and
// the one system call of every write. A pipe left in non-blocking mode (PIPE_NOWAIT), as
// Cygwin and MSYS2 terminals leave them, is waited on as a blocking one would be; its mode is
// left as it is, since other processes share it.
#include "pipes_windows.hpp"

#include <algorithm>

namespace taunt::console::windows::pipes {
namespace {

constexpr DWORD largest_call = 1u << 20;
// Windows gives no way to wait for a non-blocking pipe to become ready, so it is looked at
// again after a pause that grows while nothing moves: quick at first, and soon idle.
constexpr DWORD first_pause_ms = 1;
constexpr DWORD longest_pause_ms = 50;

class backoff {
 public:
  void pause() {
    Sleep(pause_ms_);
    pause_ms_ = std::min(2 * pause_ms_, longest_pause_ms);
  }
  void reset() { pause_ms_ = first_pause_ms; }

 private:
  DWORD pause_ms_ = first_pause_ms;
};

// Asked only when a call did not move anything, since another process may change the mode.
// A write-only handle without FILE_READ_ATTRIBUTES cannot be asked; a blocking pipe never
// takes nothing of a write, so for a write that took nothing the answer is then still yes.
bool is_nowait(HANDLE pipe, bool when_unknown) {
  DWORD state = 0;
  if (GetNamedPipeHandleStateW(pipe, &state, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    return when_unknown;
  }
  return (state & PIPE_NOWAIT) != 0;
}

}  // namespace

stream standard_stream(DWORD which) {
  stream got;
  got.handle = GetStdHandle(which);
  if (got.handle == nullptr || got.handle == INVALID_HANDLE_VALUE) return got;
  DWORD mode = 0;
  got.is_console = GetConsoleMode(got.handle, &mode) != 0;
  got.is_pipe = GetFileType(got.handle) == FILE_TYPE_PIPE;
  return got;
}

void write_gate::hold() { AcquireSRWLockExclusive(&lock_); }

// The look at the gate and the write are one step under its lock, so that once the gate is
// held nothing more gets through, and once it is shut nothing more starts.
bool write_once(const stream& to, const void* data, DWORD size, DWORD& written, write_gate* gate) {
  written = 0;
  if (gate != nullptr) {
    AcquireSRWLockExclusive(&gate->lock_);
    if (gate->shut_.load()) {
      ReleaseSRWLockExclusive(&gate->lock_);
      SetLastError(ERROR_OPERATION_ABORTED);
      return false;
    }
  }
  const bool done = (to.is_console ? WriteConsoleW(to.handle, data, size, &written, nullptr)
                                   : WriteFile(to.handle, data, size, &written, nullptr)) != 0;
  const DWORD error = GetLastError();
  if (gate != nullptr) ReleaseSRWLockExclusive(&gate->lock_);
  SetLastError(error);
  return done;
}

bool write_all(const stream& to, std::string_view bytes, write_gate* gate, DWORD& error) {
  // Windows writes as much as fits into a non-blocking pipe, but Wine takes a write whole or
  // not at all: when nothing is taken, a smaller piece may still fit, and after a success a
  // larger one is tried again.
  DWORD piece = largest_call;
  backoff waiting;
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), piece));
    DWORD written = 0;
    if (!write_once(to, bytes.data(), size, written, gate)) {
      error = GetLastError();
      return false;
    }
    if (written > 0) {
      bytes.remove_prefix(written);
      piece = std::min(2 * piece, largest_call);
      waiting.reset();
      continue;
    }
    // No progress: never spin on a handle that takes nothing, unless it is a pipe that waits
    // for nothing.
    if (!to.is_pipe || !is_nowait(to.handle, true)) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    if (size > 1) {
      piece = size / 2;
    } else {
      waiting.pause();
    }
  }
  return true;
}

std::ptrdiff_t read_some(const stream& from, char* into, std::size_t room, DWORD& error) {
  const auto size = static_cast<DWORD>(std::min<std::size_t>(room, largest_call));
  backoff waiting;
  for (;;) {
    DWORD got = 0;
    if (ReadFile(from.handle, into, size, &got, nullptr)) return static_cast<std::ptrdiff_t>(got);
    error = GetLastError();
    // A non-blocking pipe with nothing in it says so this way; so does a blocking one that
    // is being closed.
    if (error == ERROR_NO_DATA && from.is_pipe && is_nowait(from.handle, false)) {
      waiting.pause();
      continue;
    }
    // A pipe whose writer has gone is the end of input, not a failure.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return -1;
  }
}

}  // namespace taunt::console::windows::pipes
