// The console's modes, made cooked for the run and put back at its end, as Microsoft's
// "Console Modes" page asks of a program: capture the mode at start-up, restore it when
// exiting. "High-Level Console Modes" says the three input modes and processed output work
// together, enabled as a group.
#include "modes_windows.hpp"

#include <cstddef>

namespace taunt::console::windows::modes {
namespace {

constexpr DWORD cooked_input = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
constexpr DWORD cooked_output = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

bool get_mode(void* /*unused*/, HANDLE console, DWORD& mode) {
  return GetConsoleMode(console, &mode) != 0;
}

bool set_mode(void* /*unused*/, HANDLE console, DWORD mode) {
  return SetConsoleMode(console, mode) != 0;
}

constinit keeper consoles{{nullptr, get_mode, set_mode}};

}  // namespace

void keeper::make_cooked(found_mode& entry, const pipes::stream& stream, DWORD wanted) const {
  if (!stream.is_console || !calls_.get(calls_.context, stream.handle, entry.mode)) return;
  if ((entry.mode & wanted) == wanted) return;
  entry.console = stream.handle;
  // Only flags are added, so ENABLE_EXTENDED_FLAGS, and with it the quick edit and insert
  // modes, stays as it was found.
  entry.changed = calls_.set(calls_.context, stream.handle, entry.mode | wanted);
}

void keeper::setup(const pipes::stream& in, const pipes::stream& out, const pipes::stream& err) {
  AcquireSRWLockExclusive(&lock_);
  if (!restored_) {
    make_cooked(found_[0], in, cooked_input);
    make_cooked(found_[1], out, cooked_output);
    make_cooked(found_[2], err, cooked_output);
  }
  ReleaseSRWLockExclusive(&lock_);
}

void keeper::restore() {
  AcquireSRWLockExclusive(&lock_);
  restored_ = true;
  for (std::size_t i = found_.size(); i-- > 0;) {
    if (found_[i].changed)
      static_cast<void>(calls_.set(calls_.context, found_[i].console, found_[i].mode));
  }
  ReleaseSRWLockExclusive(&lock_);
}

void setup(const pipes::stream& in, const pipes::stream& out, const pipes::stream& err) {
  consoles.setup(in, out, err);
}

void restore() { consoles.restore(); }

}  // namespace taunt::console::windows::modes
