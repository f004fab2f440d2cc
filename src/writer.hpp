// Output as the dialogue writes it: bytes collected in a fixed buffer and handed to a sink in
// large pieces, when the buffer is full, on flush, or at once for a piece too long to be worth
// copying. After the sink fails once, nothing more is written, and the failure is kept.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>

#include "failure.hpp"

namespace taunt {

// Writes all of bytes, or returns false with the reason in code. context is the sink's own
// state.
struct byte_sink {
  bool (*write)(void* context, std::string_view bytes, system_code& code);
  void* context;
};

class writer {
 public:
  constexpr writer(byte_sink sink, std::span<char> buffer) : sink_{sink}, buffer_{buffer} {}

  void put(std::string_view bytes) {
    if (bytes.size() <= buffer_.size() - used_) {
      // The common case, kept inline: a short text copied into the buffer. (An empty name's
      // view may have no data to copy from at all.)
      if (!bytes.empty()) std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
      used_ += bytes.size();
    } else {
      put_slow(bytes);
    }
  }
  // Hands everything collected to the sink: true if all of it, and all before it, arrived.
  bool flush();
  [[nodiscard]] bool failed() const { return failed_; }
  // Why the sink failed.
  [[nodiscard]] system_code failure() const { return failure_; }

 private:
  // A piece that does not fit in what is left of the buffer.
  void put_slow(std::string_view bytes);
  // Nothing reaches the sink once it has failed.
  bool write_to_sink(std::string_view bytes);

  byte_sink sink_;
  std::span<char> buffer_;
  std::size_t used_ = 0;
  bool failed_ = false;
  system_code failure_ = 0;
};

}  // namespace taunt
