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

// Asked only when a write did not move anything, since another process may change the mode.
// A write-only handle without FILE_READ_ATTRIBUTES cannot be asked; a blocking pipe never
// takes nothing of a write, so for a write that took nothing the answer is then still yes.
bool is_nowait(HANDLE pipe) {
  DWORD state = 0;
  if (GetNamedPipeHandleStateW(pipe, &state, nullptr, nullptr, nullptr, nullptr, 0) == 0) {
    return true;
  }
  return (state & PIPE_NOWAIT) != 0;
}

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
    // for nothing.
    if (!to.is_pipe || !is_nowait(to.handle)) {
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
    // A message longer than the read, on a pipe read in message mode: what was read is there,
    // and the rest of the message comes with the next read.
    if (error == ERROR_MORE_DATA && got > 0) return static_cast<std::ptrdiff_t>(got);
    // Microsoft documents this answer to a read only for a pipe in non-blocking mode with
    // nothing in it ("The pipe is being closed" is what a write hears when the reader has
    // gone). The mode may have been changed back since: then the next read waits as it should.
    if (error == ERROR_NO_DATA && from.is_pipe) {
      waiting.pause();
      continue;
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

}  // namespace taunt::console::windows::pipes
