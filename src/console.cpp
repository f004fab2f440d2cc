// The part of the console that is the same on every platform: the streams' buffers, the
// normal end, and the failure report put together in fixed storage.
#include "console.hpp"

#include <array>

#include "console_platform.hpp"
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

}  // namespace

reader& input() { return stdin_reader; }
writer& output() { return stdout_writer; }

result close_output() {
  if (!stdout_writer.flush()) return {outcome::write_failed, stdout_writer.failure()};
  if (const result closed = platform::close_stdout(); closed.how != outcome::ok) {
    return closed;
  }
  // The run is over: an interrupt from now on adds no report, and changes the status only if
  // the exit outlasts its deadline.
  static_cast<void>(platform::claim_end(false));
  return {};
}

void report(const result& failure) {
  std::string_view words;
  bool with_reason = true;
  switch (failure.how) {
    case outcome::ok:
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
  // Whoever ends the run first has its one report: claimed, then written.
  if (!platform::claim_end(true)) return;
  const bool own_line = platform::report_needs_own_line();
  std::array<char, 256> reason{};
  const texts::report_line line =
      with_reason ? texts::report_line{own_line, words, platform::describe(failure.code, reason)}
                  : texts::report_line{own_line, words};
  platform::write_error(line.view());
}

}  // namespace taunt::console
