// Lines from a buffered byte source: the buffer is scanned for the line break a piece at a
// time, and only the name's pieces are copied out of it.
#include "reader.hpp"

#include <algorithm>
#include <cstring>

#include "storage.hpp"

namespace taunt {
namespace {

// The name's buffer may hold one byte more than the name: the CR of a CR LF, dropped once
// the LF comes.
constexpr std::size_t most_held = name_limit + 1;
constexpr std::size_t first_capacity = 64;

}  // namespace

name_buffer::~name_buffer() { free_block(data_); }

name_buffer::grown name_buffer::append(std::string_view bytes) {
  if (bytes.size() > most_held - size_) return grown::too_long;
  const std::size_t needed = size_ + bytes.size();
  if (needed > capacity_) {
    // Doubling keeps the copies few; the limit caps it, so that memory never runs past it.
    std::size_t capacity = std::max(capacity_, first_capacity);
    while (capacity < needed) capacity = std::min(2 * capacity, most_held);
    void* const grown_data = resize_block(data_, capacity);
    if (grown_data == nullptr) return grown::no_memory;
    data_ = static_cast<char*>(grown_data);
    capacity_ = capacity;
  }
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = needed;
  return grown::yes;
}

result reader::read_line(name_buffer& name) {
  name.clear();
  return next_line(&name);
}

result reader::skip_line() { return next_line(nullptr); }

result reader::next_line(name_buffer* name) {
  bool any = false;  // whether this line has had a byte yet, its line break included
  for (;;) {
    if (start_ == end_) {
      if (!ended_) {
        system_code code = 0;
        const std::ptrdiff_t got =
            source_.read(source_.context, buffer_.data(), buffer_.size(), code);
        start_ = 0;
        end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
        ended_ = got <= 0;
        failed_ = got < 0;
        if (failed_) failure_ = code;
      }
      if (start_ == end_) {
        // A last line without a line break still counts; its CR, if any, is part of it.
        if (any) break;
        if (failed_) return {outcome::read_failed, failure_};
        return {outcome::input_ended, 0};
      }
    }
    const char* const from = buffer_.data() + start_;
    const std::size_t available = end_ - start_;
    const auto* const line_break = static_cast<const char*>(std::memchr(from, '\n', available));
    const std::size_t taken =
        line_break != nullptr ? static_cast<std::size_t>(line_break - from) : available;
    any = true;
    if (name != nullptr) {
      switch (name->append({from, taken})) {
        case name_buffer::grown::yes:
          break;
        case name_buffer::grown::too_long:
          return {outcome::name_too_long, 0};
        case name_buffer::grown::no_memory:
          return {outcome::out_of_memory, 0};
      }
    }
    start_ += taken;
    if (line_break != nullptr) {
      ++start_;
      if (name != nullptr && name->size_ > 0 && name->data_[name->size_ - 1] == '\r') {
        name->drop_last();
      }
      break;
    }
  }
  if (name != nullptr && name->size_ > name_limit) return {outcome::name_too_long, 0};
  return {};
}

}  // namespace taunt
