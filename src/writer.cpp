// The writer's slow paths: a full buffer, a long piece, a flush.
#include "writer.hpp"

#include <cstring>

namespace taunt {

bool writer::write_to_sink(std::string_view bytes) {
  if (failed_) return false;
  if (bytes.empty()) return true;
  if (sink_.write(sink_.context, bytes, failure_)) return true;
  failed_ = true;
  return false;
}

void writer::put_slow(std::string_view bytes) {
  // With nothing written after a failure, what is collected no longer matters.
  if (!flush()) return;
  if (bytes.size() >= buffer_.size()) {
    // A long name goes straight from its one copy in memory: copying costs more than the
    // extra write saves.
    write_to_sink(bytes);
    return;
  }
  std::memcpy(buffer_.data(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

bool writer::flush() {
  const bool done = write_to_sink({buffer_.data(), used_});
  used_ = 0;
  return done;
}

}  // namespace taunt
