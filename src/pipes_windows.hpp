// The bottom of the Windows console layer: the system calls that move bytes through a
// standard handle, and the loops that read and write files and pipes with them. Nothing here
// calls up into the layer; a failure comes back as a value, with GetLastError()'s code.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string_view>

namespace taunt::console::windows::pipes {

// A standard handle, and what it is.
struct stream {
  HANDLE handle = nullptr;
  bool is_console = false;
  bool is_pipe = false;
};

// The standard handle of which (STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE).
stream standard_stream(DWORD which);

// Whether two handles lead to one file or pipe, as `2>&1` makes them: one handle, one kernel
// object (known from Windows 10 on), or one file on disk. False where it cannot be known.
bool same_file_or_pipe(const stream& first, const stream& second);

// What each write's system call passes through: one at a time, under a lock. Once shut, no
// write starts; one under way finishes.
class write_gate {
 public:
  constexpr write_gate() = default;
  write_gate(const write_gate&) = delete;
  write_gate& operator=(const write_gate&) = delete;

  // From any thread, without waiting.
  void shut() { shut_.store(true); }
  // Waits for a write under way, and holds the lock for good: nothing more gets through.
  void hold();

 private:
  friend bool write_once(const stream& to, const void* data, DWORD size, DWORD& written,
                         write_gate* gate);
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::atomic<bool> shut_{false};
};

// One system call's worth of output: WriteConsoleW (size in UTF-16 units) for a console,
// WriteFile (size in bytes) for the rest, through gate if there is one. False with
// GetLastError() set; ERROR_OPERATION_ABORTED for a gate that is shut.
bool write_once(const stream& to, const void* data, DWORD size, DWORD& written, write_gate* gate);

// All of bytes to a file or pipe, each call through gate if there is one; false with the
// reason in error. A pipe left in non-blocking mode (PIPE_NOWAIT) is waited on as a blocking
// one would be, and a write that takes nothing of any other handle is a failure
// (ERROR_WRITE_FAULT), never a loop.
bool write_all(const stream& to, std::string_view bytes, write_gate* gate, DWORD& error);

// Up to room bytes from a file or pipe, waiting as a blocking pipe would: how many, 0 at the
// end of input (a pipe whose writer has gone or was disconnected included), or -1 with the
// reason in error. A message longer than room comes in pieces, as bytes would. A pipe in
// non-blocking mode (PIPE_NOWAIT) that is empty is looked at again until something comes;
// ERROR_NO_DATA from a blocking pipe, which is being closed, is a failure, and from a pipe
// whose mode cannot be asked, one after a minute without a byte.
std::ptrdiff_t read_some(const stream& from, char* into, std::size_t room, DWORD& error);

enum class pipe_mode { blocking, nowait, unknown };

// The system calls of read_some: one ReadFile, true with how many bytes it gave or false with
// GetLastError() set; the pipe's mode now; and a pause before it is looked at again.
struct read_calls {
  void* context;
  bool (*read)(void* context, char* into, DWORD size, DWORD& got);
  pipe_mode (*mode)(void* context);
  void (*pause)(void* context, DWORD ms);
};
// read_some through calls, from a pipe if is_pipe, else from a file.
std::ptrdiff_t read_some(const read_calls& calls, bool is_pipe, char* into, std::size_t room,
                         DWORD& error);

}  // namespace taunt::console::windows::pipes
