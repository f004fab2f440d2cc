// Buffered standard streams over whatever the platform reads and writes with, so that
// the console layer of each platform only has to move bytes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <streambuf>
#include <string_view>

namespace taunt {

// Storage whose size is known only at run time, which std::array cannot be.
using buffer_storage = std::unique_ptr<char[]>;  // NOLINT(modernize-avoid-c-arrays)

// Collects output and hands it to the sink in large pieces: when the buffer is full,
// on flush, or at once for a piece too large to be worth copying. After the sink
// fails once, every later write fails too.
class output_buffer final : public std::streambuf {
 public:
  using sink = std::function<bool(std::string_view bytes)>;

  explicit output_buffer(sink write, std::size_t capacity = 64 * 1024);

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool drain();
  bool fail();

  sink write_;
  buffer_storage buffer_;
  std::size_t capacity_;
  bool failed_ = false;
};

// Reads input through a buffer. The source fills at most the given number of bytes and
// returns how many it gave, 0 at end of input, or a negative number when it failed.
class input_buffer final : public std::streambuf {
 public:
  using source = std::function<std::ptrdiff_t(char* into, std::size_t room)>;

  explicit input_buffer(source read, std::size_t capacity = 64 * 1024);

 protected:
  int_type underflow() override;

 private:
  source read_;
  buffer_storage buffer_;
  std::size_t capacity_;
};

}  // namespace taunt
