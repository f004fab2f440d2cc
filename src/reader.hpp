// Input as the dialogue reads it: one line at a time from a buffered byte source, the name
// kept in a buffer of bounded size, the other lines thrown away as they pass.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "failure.hpp"

namespace taunt {

// The longest name kept. Any real name, and any text pasted or piped in as one, fits many
// times over; a line longer than this is not a name but a stream without end (/dev/zero),
// and stopping it here keeps the program's memory bounded, on a 32-bit Windows too.
inline constexpr std::size_t name_limit = std::size_t{64} * 1024 * 1024;

// The name's bytes, without the line break. The buffer grows with the name, never past the
// limit and one byte more (a CR that may turn out to come before the LF), and it is the
// only memory the program asks for.
class name_buffer {
 public:
  name_buffer() = default;
  name_buffer(const name_buffer&) = delete;
  name_buffer& operator=(const name_buffer&) = delete;
  ~name_buffer();

  [[nodiscard]] std::string_view view() const { return {data_, size_}; }

 private:
  friend class reader;
  // ok, name_too_long or out_of_memory.
  result append(std::string_view bytes);
  // Once the line has ended: drops the CR of a CR LF and holds the name to its limit.
  result end_line(bool terminated);
  void clear() { size_ = 0; }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Fills into with up to room bytes: returns how many, 0 at the end of input, or -1 with the
// reason in code. context is the source's own state.
struct byte_source {
  std::ptrdiff_t (*read)(void* context, char* into, std::size_t room, system_code& code);
  void* context;
};

class reader {
 public:
  constexpr reader(byte_source source, std::span<char> buffer) : source_{source}, buffer_{buffer} {}

  // Reads one line, without its line break (LF or CR LF), into name. A last line without a
  // line break still counts at the end of input, but not when a failed read cut it short.
  // Returns ok for a line, or why there is none: input_ended, read_failed (with its
  // code), name_too_long or out_of_memory.
  result read_line(name_buffer& name);
  // The same for a line that is thrown away, whatever its length.
  result skip_line();

 private:
  result next_line(name_buffer* name);
  // Reads more once everything read is used up; false when nothing is left.
  bool fill();

  byte_source source_;
  std::span<char> buffer_;
  std::size_t start_ = 0;  // what is still to be read: buffer_[start_, end_)
  std::size_t end_ = 0;
  // A failed read ends the input, and the failure is what is reported from then on.
  bool ended_ = false;
  bool failed_ = false;
  system_code failure_ = 0;
};

}  // namespace taunt
