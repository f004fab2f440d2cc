// Fuzz target of the dialogue through the real reader and writer: input handed over in pieces
// of fuzzed sizes, output to a device that fills up after a fuzzed number of bytes. What arrives
// must be the start of the whole dialogue for the same name, up to where the input or the
// output ran out, and nothing may move after the output failed.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "dialogue.hpp"
#include "expect.hpp"
#include "memory_streams.hpp"
#include "texts.hpp"

namespace {

using taunt::outcome;
using taunt::fuzz::expect;
using taunt::fuzz::expect_equal;
namespace texts = taunt::texts;

// The lines the dialogue's three reads find: up to an LF, which a CR before it goes with,
// and a last line without one, unless a failed read instead of the end of input cut it short.
std::vector<std::string> lines_of(std::string_view input, bool fails_at_end) {
  std::vector<std::string> lines;
  while (!input.empty() && lines.size() < 3) {
    const std::size_t end = input.find('\n');
    if (end == std::string_view::npos && fails_at_end) break;
    lines.emplace_back(input.substr(0, end));
    if (end == std::string_view::npos) break;
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
    input.remove_prefix(end + 1);
  }
  return lines;
}

// The whole dialogue for a name, in the three stretches that each end before a read.
std::array<std::string, 3> dialogue_for(const std::string& name, std::uint32_t seed) {
  std::mt19937 engine{seed};
  const int count = taunt::draw_run_count(engine);
  std::array<std::string, 3> stretches;
  stretches[0] = texts::name_prompt;
  stretches[1] = name.find('a') != std::string::npos ? texts::first_verdict : texts::second_verdict;
  stretches[1] += texts::enter_prompt;
  for (int i = 0; i < count; ++i) {
    stretches[2] += texts::insult_before;
    stretches[2] += name;
    stretches[2] += texts::insult_after;
  }
  stretches[2] += texts::count_label;
  stretches[2] += ' ' + std::to_string(count) + '\n';
  stretches[2] += texts::closing_prompt;
  return stretches;
}

const char* name_of(outcome result) {
  switch (result) {
    case outcome::ok:
      return "ok";
    case outcome::input_ended:
      return "input ended";
    case outcome::write_failed:
      return "write failed";
    case outcome::read_failed:
      return "read failed";
    default:
      return "another failure";
  }
  return "unknown";
}

}  // namespace

// The input: the settings of the run at its end, the text typed before them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fuzzed{data, size};
  const auto seed = fuzzed.ConsumeIntegral<std::uint32_t>();
  const auto limit_draw = fuzzed.ConsumeIntegral<std::uint32_t>();
  const auto input_capacity = fuzzed.ConsumeIntegralInRange<std::size_t>(1, 64);
  const auto output_capacity = fuzzed.ConsumeIntegralInRange<std::size_t>(1, 256);
  const std::ptrdiff_t at_end = fuzzed.ConsumeBool() ? -1 : 0;  // a failed read or the end
  std::vector<std::size_t> chunks(fuzzed.ConsumeIntegralInRange<std::size_t>(1, 8));
  for (std::size_t& chunk : chunks) chunk = fuzzed.ConsumeIntegralInRange<std::size_t>(1, 16);
  const std::string input = fuzzed.ConsumeRemainingBytesAsString();

  const std::vector<std::string> lines = lines_of(input, at_end < 0);
  const auto stretches = dialogue_for(lines.empty() ? std::string{} : lines[0], seed);
  const std::string whole = stretches[0] + stretches[1] + stretches[2];
  // Anywhere in the dialogue; at its very end the device takes all of it.
  const std::size_t limit = limit_draw % (whole.size() + 1);

  // Where the run must stop: at the first stretch that does not fit, or at the first read
  // that finds no line.
  outcome expected_outcome = outcome::ok;
  std::size_t expected_size = 0;
  for (std::size_t read = 0; read < stretches.size(); ++read) {
    expected_size += stretches[read].size();
    if (expected_size > limit) {
      expected_outcome = outcome::write_failed;
      expected_size = limit;
      break;
    }
    if (read >= lines.size()) {
      expected_outcome = at_end < 0 ? outcome::read_failed : outcome::input_ended;
      break;
    }
  }

  // The two ends, where the console layer reads and writes.
  taunt::testing::memory_source typist{input, chunks, at_end};
  taunt::testing::memory_sink device{limit};
  typist.no_reads_once = &device.failed;
  std::vector<char> input_buffer(input_capacity);
  std::vector<char> output_buffer(output_capacity);
  taunt::reader in{typist.source(), input_buffer};
  taunt::writer out{device.sink(), output_buffer};
  std::mt19937 engine{seed};
  const outcome got = taunt::run_dialogue(in, out, engine).how;
  const std::string outcomes =
      std::string{"the run ended as "} + name_of(got) + ", not as " + name_of(expected_outcome);
  expect(got == expected_outcome, outcomes.c_str());
  expect_equal(whole.substr(0, expected_size), device.written, "what reached the device");
  expect(!device.written_after_failure, "the run wrote after a failed write");
  expect(!typist.read_when_forbidden, "the run read after a failed write");
  return 0;
}
