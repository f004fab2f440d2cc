// Buffering for the standard streams, shared by every platform's console layer.
#include "stream_buffers.hpp"

#include <cstring>
#include <memory>
#include <utility>

namespace taunt {
namespace {

// The buffers are not zeroed: every byte is written before it is read, and zeroing them
// costs almost as much as the rest of a short run, touching every page for nothing.
buffer_storage unzeroed(std::size_t capacity) {
  return std::make_unique_for_overwrite<char[]>(capacity);  // NOLINT(modernize-avoid-c-arrays)
}

}  // namespace

output_buffer::output_buffer(sink write, std::size_t capacity)
    : write_{std::move(write)}, buffer_{unzeroed(capacity)}, capacity_{capacity} {
  setp(buffer_.get(), buffer_.get() + capacity_);
}

bool output_buffer::drain() {
  if (failed_) return false;
  const std::string_view pending{pbase(), static_cast<std::size_t>(pptr() - pbase())};
  if (!pending.empty() && !write_(pending)) return fail();
  setp(buffer_.get(), buffer_.get() + capacity_);
  return true;
}

// With no put area left, even a single character goes to overflow(), which refuses it.
bool output_buffer::fail() {
  failed_ = true;
  setp(nullptr, nullptr);
  return false;
}

output_buffer::int_type output_buffer::overflow(int_type ch) {
  if (!drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(ch, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(ch);
    pbump(1);
  }
  return traits_type::not_eof(ch);
}

std::streamsize output_buffer::xsputn(const char* s, std::streamsize n) {
  const auto size = static_cast<std::size_t>(n);
  if (failed_) return 0;
  if (size > static_cast<std::size_t>(epptr() - pptr())) {
    if (!drain()) return 0;
    // A long name goes straight from the caller's memory: copying it costs more than
    // the extra write saves.
    if (size >= capacity_) {
      if (write_({s, size})) return n;
      fail();
      return 0;
    }
  }
  std::memcpy(pptr(), s, size);
  pbump(static_cast<int>(size));
  return n;
}

int output_buffer::sync() { return drain() ? 0 : -1; }

input_buffer::input_buffer(source read, std::size_t capacity)
    : read_{std::move(read)}, buffer_{unzeroed(capacity)}, capacity_{capacity} {
  setg(buffer_.get(), buffer_.get(), buffer_.get());
}

input_buffer::int_type input_buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const std::ptrdiff_t got = read_(buffer_.get(), capacity_);
  if (got <= 0) return traits_type::eof();
  setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
  return traits_type::to_int_type(*gptr());
}

}  // namespace taunt
