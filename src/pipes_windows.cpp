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

// A pipe whose mode cannot be asked, answering ERROR_NO_DATA, is looked at again for this
// long without a byte coming: in non-blocking mode it may be empty that long, and a blocking
// one being closed would answer so for ever.
constexpr DWORD unknown_mode_limit_ms = 60'000;

class backoff {
 public:
  // How long to pause before the next look.
  DWORD next() {
    const DWORD pause_ms = pause_ms_;
    pause_ms_ = std::min(2 * pause_ms_, longest_pause_ms);
    return pause_ms;
  }
  void reset() { pause_ms_ = first_pause_ms; }

 private:
  DWORD pause_ms_ = first_pause_ms;
};

// Asked only when a call did not move anything, since another process may change the mode.
// A handle without FILE_READ_ATTRIBUTES cannot be asked.
pipe_mode mode_of(HANDLE pipe) {
  DWORD state = 0;
  if (GetNamedPipeHandleStateW(pipe, &state, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    return pipe_mode::unknown;
  }
  return (state & PIPE_NOWAIT) != 0 ? pipe_mode::nowait : pipe_mode::blocking;
}

bool read_file(void* handle, char* into, DWORD size, DWORD& got) {
  return ReadFile(*static_cast<HANDLE*>(handle), into, size, &got, nullptr) != 0;
}

pipe_mode read_end_mode(void* handle) { return mode_of(*static_cast<HANDLE*>(handle)); }

void sleep_for(void* /*unused*/, DWORD ms) { Sleep(ms); }

bool is_handle(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

// CompareObjectHandles is in kernelbase.dll from Windows 10 on; before it, nothing tells
// whether two handles lead to one pipe.
bool same_kernel_object(HANDLE first, HANDLE second) {
  using compare_objects = BOOL(WINAPI*)(HANDLE, HANDLE);
  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  if (kernelbase == nullptr) return false;
  const auto compare = reinterpret_cast<compare_objects>(
      reinterpret_cast<void*>(GetProcAddress(kernelbase, "CompareObjectHandles")));
  return compare != nullptr && compare(first, second) != 0;
}

// Two opens of one file are two objects: the file is known by its volume and its index
// there, which needs FILE_READ_ATTRIBUTES on both handles.
bool same_disk_file(HANDLE first, HANDLE second) {
  if (GetFileType(first) != FILE_TYPE_DISK || GetFileType(second) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return GetFileInformationByHandle(first, &one) != 0 &&
         GetFileInformationByHandle(second, &other) != 0 &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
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

bool same_file_or_pipe(const stream& first, const stream& second) {
  if (!is_handle(first.handle) || !is_handle(second.handle)) return false;
  return first.handle == second.handle || same_kernel_object(first.handle, second.handle) ||
         same_disk_file(first.handle, second.handle);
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
    // for nothing. A blocking pipe never takes nothing of a write, so a write end that cannot
    // be asked is taken for a pipe in non-blocking mode.
    if (!to.is_pipe || mode_of(to.handle) == pipe_mode::blocking) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    if (size > 1) {
      piece = size / 2;
    } else {
      Sleep(waiting.next());
    }
  }
  return true;
}

std::ptrdiff_t read_some(const read_calls& calls, bool is_pipe, char* into, std::size_t room,
                         DWORD& error) {
  const auto size = static_cast<DWORD>(std::min<std::size_t>(room, largest_call));
  backoff waiting;
  bool read_again = false;    // a blocking pipe answered ERROR_NO_DATA, and is read once more
  DWORD unknown_mode_ms = 0;  // paused in a row for a pipe whose mode cannot be asked
  for (;;) {
    DWORD got = 0;
    if (calls.read(calls.context, into, size, got)) return static_cast<std::ptrdiff_t>(got);
    error = GetLastError();
    // A message longer than the read, on a pipe read in message mode: what was read is there,
    // and the rest of the message comes with the next read.
    if (error == ERROR_MORE_DATA && got > 0) return static_cast<std::ptrdiff_t>(got);
    // Microsoft documents this answer to a read for an empty pipe in non-blocking mode, whose
    // reader can only look again. A blocking pipe gives it as it is being closed, which no
    // wait ends; it may also have been made blocking since the read, so it is read once more,
    // and that read waits as it should.
    if (error == ERROR_NO_DATA && is_pipe) {
      const pipe_mode mode = calls.mode(calls.context);
      if (mode == pipe_mode::blocking) {
        unknown_mode_ms = 0;
        if (!read_again) {
          read_again = true;
          continue;
        }
      } else if (mode == pipe_mode::nowait || unknown_mode_ms < unknown_mode_limit_ms) {
        read_again = false;
        const DWORD pause_ms = waiting.next();
        if (mode == pipe_mode::unknown) unknown_mode_ms += pause_ms;
        calls.pause(calls.context, pause_ms);
        continue;
      }
    }
    // A pipe whose writer has gone is the end of input, not a failure: closed (an anonymous
    // pipe's writer, a named pipe's client or server), or disconnected by the server.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
        error == ERROR_HANDLE_EOF) {
      return 0;
    }
    return -1;
  }
}

std::ptrdiff_t read_some(const stream& from, char* into, std::size_t room, DWORD& error) {
  HANDLE handle = from.handle;
  return read_some({&handle, read_file, read_end_mode, sleep_for}, from.is_pipe, into, room, error);
}

}  // namespace taunt::console::windows::pipes
