// The part of the console that is the same on every platform: the streams' buffers, the
// normal end, and the failure report put together in fixed storage.
#include "console.hpp"

#include <algorithm>
#include <array>

#include "texts.hpp"

namespace taunt::console {
namespace {

// Fixed storage, so that no stream can fail for want of memory. Untouched pages cost nothing:
// a short run uses a few of them.
constexpr std::size_t stream_buffer_size = std::size_t{64} * 1024;
std::array<char, stream_buffer_size> input_storage;
std::array<char, stream_buffer_size> output_storage;
constinit reader stdin_reader{{platform::read_stdin, nullptr}, input_storage};
constinit writer stdout_writer{{platform::write_stdout, nullptr}, output_storage};

// Appends what fits of text at *at, within line.
void append(std::span<char> line, std::size_t& at, std::string_view text) {
  const std::size_t size = std::min(text.size(), line.size() - at);
  std::copy_n(text.data(), size, line.data() + at);
  at += size;
}

}  // namespace

reader& input() { return stdin_reader; }
writer& output() { return stdout_writer; }

result close_output() {
  if (!stdout_writer.flush()) return {outcome::write_failed, stdout_writer.failure()};
  return platform::close_stdout();
}

void report(const result& failure) {
  std::string_view words;
  bool with_reason = true;
  switch (failure.how) {
    case outcome::finished:
      return;
    case outcome::input_ended:
      words = texts::input_ended_report;
      with_reason = false;
      break;
    case outcome::read_failed:
      words = texts::read_error_report;
      break;
    case outcome::write_failed:
      words = texts::write_error_report;
      break;
    case outcome::out_of_memory:
      words = texts::out_of_memory_report;
      with_reason = false;
      break;
    case outcome::name_too_long:
      words = texts::name_too_long_report;
      with_reason = false;
      break;
    case outcome::no_randomness:
      words = texts::no_randomness_report;
      break;
    case outcome::no_interrupts:
      words = texts::no_interrupts_report;
      break;
  }
  // Room for the longest of the system's words; longer ones are cut, the line breaks kept.
  std::array<char, 512> line{};
  std::array<char, 256> reason_storage{};
  const std::span<char> body{line.data(), line.size() - 1};
  std::size_t at = 0;
  append(body, at, "\n");  // written only where the report needs a line of its own
  append(body, at, texts::program_name);
  append(body, at, ": ");
  append(body, at, words);
  if (with_reason) {
    append(body, at, ": ");
    append(body, at, platform::describe(failure.code, reason_storage));
  }
  line[at++] = '\n';
  platform::write_report({line.data(), at});
}

}  // namespace taunt::console
