// The console's modes, made cooked for the run and put back at its end, as Microsoft's
// "Console Modes" page asks of a program: capture the mode at start-up, restore it when
// exiting. "High-Level Console Modes" says the three input modes and processed output work
// together, enabled as a group.
#include "modes_windows.hpp"

#include <array>
#include <cstddef>

namespace taunt::console::windows::modes {
namespace {

constexpr DWORD cooked_input = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
constexpr DWORD cooked_output = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;

struct found_mode {
  HANDLE console = nullptr;
  DWORD mode = 0;
  bool changed = false;
};

// Standard input, output and error. Output and error are usually two handles of one screen
// buffer: the second finds the mode that the first set, so they are put back in the reverse
// order.
std::array<found_mode, 3> found{};
// Setup and restore one at a time: the handler of Ctrl+C, on a thread of its own, can come
// while setup is under way.
SRWLOCK lock = SRWLOCK_INIT;
// Once the modes are back the run is ending: a setup that the Ctrl+C handler overtook leaves
// the modes as they are, since nothing would put them back.
bool restored = false;

void make_cooked(found_mode& entry, const pipes::stream& stream, DWORD wanted) {
  if (!stream.is_console || GetConsoleMode(stream.handle, &entry.mode) == 0) return;
  if ((entry.mode & wanted) == wanted) return;
  entry.console = stream.handle;
  // Only flags are added, so ENABLE_EXTENDED_FLAGS, and with it the quick edit and insert
  // modes, stays as it was found.
  entry.changed = SetConsoleMode(stream.handle, entry.mode | wanted) != 0;
}

}  // namespace

void setup(const pipes::stream& in, const pipes::stream& out, const pipes::stream& err) {
  AcquireSRWLockExclusive(&lock);
  if (!restored) {
    make_cooked(found[0], in, cooked_input);
    make_cooked(found[1], out, cooked_output);
    make_cooked(found[2], err, cooked_output);
  }
  ReleaseSRWLockExclusive(&lock);
}

void restore() {
  AcquireSRWLockExclusive(&lock);
  restored = true;
  for (std::size_t i = found.size(); i-- > 0;) {
    if (found[i].changed) static_cast<void>(SetConsoleMode(found[i].console, found[i].mode));
  }
  ReleaseSRWLockExclusive(&lock);
}

}  // namespace taunt::console::windows::modes
