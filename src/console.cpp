// The part of the console that is the same on every platform: the streams' buffers, the
// normal end, and the failure report put together in fixed storage.
#include "console.hpp"

#include <algorithm>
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

// Each outcome's words, in the order of the outcomes, and whether the system's reason follows.
struct report_words {
  outcome how;
  std::string_view words;
  bool with_reason;
};
constexpr std::array<report_words, 8> reports{{
    {outcome::ok, {}, false},
    {outcome::input_ended, texts::input_ended_report, false},
    {outcome::read_failed, texts::read_error_report, true},
    {outcome::write_failed, texts::write_error_report, true},
    {outcome::out_of_memory, texts::out_of_memory_report, false},
    {outcome::name_too_long, texts::name_too_long_report, false},
    {outcome::no_randomness, texts::no_randomness_report, true},
    {outcome::no_interrupts, texts::no_interrupts_report, true},
}};
// std::all_of, not the ranges form, which the libc++ of Emscripten 3.1 lacks.
constexpr bool in_order =
    std::all_of(reports.begin(), reports.end(), [](const report_words& entry) {
      return &entry == &reports[static_cast<std::size_t>(entry.how)];
    });
static_assert(in_order, "each outcome's words at the outcome's place");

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
  platform::claim_normal_end();
  return {};
}

void report(const result& failure) {
  if (failure.how == outcome::ok) return;
  const report_words& wording = reports[static_cast<std::size_t>(failure.how)];
  // Whoever ends the run first has its one report: claimed, then written.
  if (!platform::claim_end_for_report()) return;
  const bool own_line = platform::report_needs_own_line();
  std::array<char, 256> reason{};
  const texts::report_line line{
      wording.words, own_line,
      wording.with_reason ? platform::describe(failure.code, reason) : std::string_view{}};
  platform::write_error(line.view());
}

}  // namespace taunt::console
