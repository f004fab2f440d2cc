// Console input on Windows, converted a read at a time into fixed storage and handed on from
// there in the pieces the reader asks for.
#include "input_windows.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "interrupt_windows.hpp"

namespace taunt::console::windows::input {
namespace {

constexpr char16_t ctrl_z = 0x1A;

HANDLE console_input = nullptr;

bool read_console_units(void* console, std::span<char16_t> room, DWORD& got) {
  SetLastError(ERROR_SUCCESS);  // a read that succeeds leaves it as it was
  return ReadConsoleW(*static_cast<HANDLE*>(console), room.data(), static_cast<DWORD>(room.size()),
                      &got, nullptr) != 0;
}

void give_way_to_interrupt(void* /*unused*/) { interrupt::give_way(); }

constinit reader console_reader{{&console_input, read_console_units, give_way_to_interrupt}};

}  // namespace

std::ptrdiff_t reader::read(char* into, std::size_t room, DWORD& error) {
  while (handed_ == converted_size_) {
    if (ended_) return 0;
    converted_size_ = 0;
    handed_ = 0;
    DWORD got = 0;
    if (!calls_.read(calls_.context, typed_, got)) {
      error = GetLastError();
      return -1;
    }
    // Ctrl+C typed at the console cancels the read, and its handler is on its way; when it
    // does not come, Ctrl+C is ignored here and the read goes on.
    if (got == 0 && GetLastError() == ERROR_OPERATION_ABORTED) {
      calls_.give_way(calls_.context);
      continue;
    }
    std::u16string_view units{typed_.data(), std::min<std::size_t>(got, typed_.size())};
    if (units.empty()) ended_ = true;
    if (const std::size_t end = units.find(ctrl_z); end != std::u16string_view::npos) {
      units = {units.data(), end};
      ended_ = true;
    }
    converted_size_ = decoder_.convert(units, converted_);
    if (ended_) {
      converted_size_ += decoder_.finish(std::span<char>{converted_}.subspan(converted_size_));
    }
  }
  const std::size_t size = std::min(room, converted_size_ - handed_);
  std::memcpy(into, converted_.data() + handed_, size);
  handed_ += size;
  return static_cast<std::ptrdiff_t>(size);
}

std::ptrdiff_t read_console(HANDLE console, char* into, std::size_t room, DWORD& error) {
  console_input = console;
  return console_reader.read(into, room, error);
}

}  // namespace taunt::console::windows::input
