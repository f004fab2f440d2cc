// In-memory ends for the reader and the writer, for the unit tests and the fuzzers: a typist
// who hands over the text a few bytes at a time, and a device that fills up.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reader.hpp"
#include "writer.hpp"

namespace taunt::testing {

struct memory_source {
  explicit memory_source(std::string text_, std::vector<std::size_t> chunks_ = {SIZE_MAX},
                         std::ptrdiff_t at_end_ = 0, system_code failure_ = 5)
      : text{std::move(text_)}, chunks{std::move(chunks_)}, at_end{at_end_}, failure{failure_} {}

  std::string text;
  // The sizes of the reads in turn, the last one again and again.
  std::vector<std::size_t> chunks;
  // At the end of the text: 0 for the end of input, -1 for a failed read with this code.
  std::ptrdiff_t at_end;
  system_code failure;  // EIO on Linux by default

  std::size_t offset = 0;
  std::size_t reads = 0;
  // Set to a flag (the sink's failed, say) after which no read may come.
  const bool* no_reads_once = nullptr;
  bool read_when_forbidden = false;

  byte_source source() { return {read, this}; }

  static std::ptrdiff_t read(void* context, char* into, std::size_t room, system_code& code) {
    auto& self = *static_cast<memory_source*>(context);
    if (self.no_reads_once != nullptr && *self.no_reads_once) self.read_when_forbidden = true;
    const std::size_t chunk = self.chunks[std::min(self.reads++, self.chunks.size() - 1)];
    if (self.offset == self.text.size()) {
      if (self.at_end < 0) code = self.failure;
      return self.at_end;
    }
    const std::size_t n = std::min({chunk, room, self.text.size() - self.offset});
    self.text.copy(into, n, self.offset);
    self.offset += n;
    return static_cast<std::ptrdiff_t>(n);
  }
};

struct memory_sink {
  // The device takes limit bytes in all; a write that does not fit puts in what still fits
  // and fails with the code failure (ENOSPC on Linux by default).
  explicit memory_sink(std::size_t limit_ = SIZE_MAX, system_code failure_ = 28)
      : limit{limit_}, failure{failure_} {}

  std::size_t limit;
  system_code failure;

  std::string written;
  std::vector<std::size_t> calls;  // the size of each write handed to the device
  bool written_after_failure = false;
  bool failed = false;

  byte_sink sink() { return {write, this}; }

  static bool write(void* context, std::string_view bytes, system_code& code) {
    auto& self = *static_cast<memory_sink*>(context);
    if (self.failed) self.written_after_failure = true;
    self.calls.push_back(bytes.size());
    const std::size_t room = self.limit - std::min(self.limit, self.written.size());
    self.written.append(bytes.data(), std::min(room, bytes.size()));
    if (bytes.size() <= room) return true;
    self.failed = true;
    code = self.failure;
    return false;
  }
};

}  // namespace taunt::testing
