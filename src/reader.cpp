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

result name_buffer::append(std::string_view bytes) {
  if (bytes.size() > most_held - size_) return {outcome::name_too_long};
  const std::size_t needed = size_ + bytes.size();
  if (needed > capacity_) {
    // Doubling keeps the copies few; the limit caps it, so that memory never runs past it.
    std::size_t capacity = std::max(capacity_, first_capacity);
    while (capacity < needed) capacity = std::min(2 * capacity, most_held);
    void* const grown = resize_block(data_, capacity);
    if (grown == nullptr) return {outcome::out_of_memory};
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
  }
  if (!bytes.empty()) std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = needed;
  return {};
}

result name_buffer::end_line(bool terminated) {
  // A CR ends the name only with the LF after it; a last line keeps its CR.
  if (terminated && size_ > 0 && data_[size_ - 1] == '\r') --size_;
  if (size_ > name_limit) return {outcome::name_too_long};
  return {};
}

result reader::read_line(name_buffer& name) {
  name.clear();
  return next_line(&name);
}

result reader::skip_line() { return next_line(nullptr); }

bool reader::fill() {
  if (start_ < end_) return true;
  if (ended_) return false;
  system_code code = 0;
  const std::ptrdiff_t got = source_.read(source_.context, buffer_.data(), buffer_.size(), code);
  start_ = 0;
  end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  ended_ = got <= 0;
  if (got < 0) {
    failed_ = true;
    failure_ = code;
  }
  return got > 0;
}

result reader::next_line(name_buffer* name) {
  bool any = false;  // whether this line has had a byte yet, its line break included
  bool terminated = false;
  while (!terminated && fill()) {
    const char* const from = buffer_.data() + start_;
    const std::size_t available = end_ - start_;
    const auto* const line_break = static_cast<const char*>(std::memchr(from, '\n', available));
    terminated = line_break != nullptr;
    const std::size_t taken = terminated ? static_cast<std::size_t>(line_break - from) : available;
    start_ += terminated ? taken + 1 : taken;
    any = true;
    if (name != nullptr) {
      if (const result kept = name->append({from, taken}); kept.how != outcome::ok) {
        return kept;
      }
    }
  }
  // A last line without a line break still counts, unless a failure, not the end of input,
  // cut it short: what it lost is not known.
  if (failed_ && !terminated) return {outcome::read_failed, failure_};
  if (!any) return {outcome::input_ended};
  return name != nullptr ? name->end_line(terminated) : result{};
}

}  // namespace taunt
