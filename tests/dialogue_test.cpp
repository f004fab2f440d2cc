// The dialogue on in-memory streams with a seeded engine: texts, name test, line endings,
// end of input at each read, output that fails, and the name's bound.
#include "dialogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "failing_storage.hpp"
#include "memory_streams.hpp"

namespace {

using taunt::outcome;
using taunt::testing::memory_sink;
using taunt::testing::memory_source;

// Typed out byte for byte, independently of the program's constants, so that a changed
// letter, a lost line break or a source file read in the wrong encoding shows up here.
const std::string name_prompt = "dawaj imi\xC4\x99 chuju: ";
const std::string first_verdict = "\n\nxd masz a w nazwie xddddd szacunek, ale jednak nie\n\n\n";
const std::string second_verdict =
    "\n\nHOW DARE YOU! nie ma a w towim chujowym tek\xC5\x9B"
    "cie!!!!\n\n\n";
const std::string enter_prompt =
    "A teraz ciskasz z ca\xC5\x82"
    "ej pety w ENTER I LECIMY DALEJ\n\n";
const std::string closing_prompt = "\n\nteraz naciskasz enter i koniec, zjebie";

std::string insult_line(const std::string& k) {
  return "jeb si\xC4\x99 " + k + ", debilu jebany, chujku pierdolony\n";
}

std::string count_line(int count) {
  return "\n\nta liczba nie dla psa, a dla autora: " + std::to_string(count) + "\n";
}

struct run_result {
  outcome result;
  std::string output;
  std::mt19937 engine;
  std::size_t read = 0;  // how far into the input the reads went
  bool wrote_after_failure = false;
};

// Small buffers, so that lines and texts cross their edges.
run_result run(memory_source source, memory_sink sink = memory_sink{},
               std::mt19937::result_type seed = 42) {
  std::array<char, 16> input_buffer{};
  std::array<char, 32> output_buffer{};
  taunt::reader in{source.source(), input_buffer};
  taunt::writer out{sink.sink(), output_buffer};
  std::mt19937 engine{seed};
  const taunt::result result = taunt::run_dialogue(in, out, engine);
  return {result.how, sink.written, engine, source.offset, sink.written_after_failure};
}

run_result run(const std::string& input, std::mt19937::result_type seed = 42) {
  return run(memory_source{input}, memory_sink{}, seed);
}

int expected_count(std::mt19937::result_type seed) {
  std::mt19937 engine{seed};
  return taunt::draw_run_count(engine);
}

std::string repeated(const std::string& line, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += line;
  return all;
}

TEST(Dialogue, WholeRunIsExactBytes) {
  for (const std::mt19937::result_type seed : {1u, 7u, 42u, 2024u}) {
    const int count = expected_count(seed);
    const run_result got = run("abc\n\n\n", seed);
    EXPECT_EQ(got.result, outcome::ok) << "seed " << seed;
    EXPECT_EQ(got.output, name_prompt + first_verdict + enter_prompt +
                              repeated(insult_line("abc"), count) + count_line(count) +
                              closing_prompt)
        << "seed " << seed;
  }
}

struct name_case {
  std::string typed;  // the name line, without its terminator
  bool first_verdict;
};

class NameTest : public testing::TestWithParam<name_case> {};

TEST_P(NameTest, ChoosesVerdictAndKeepsNameAsTyped) {
  const name_case& c = GetParam();
  const run_result got = run(c.typed + "\n\n\n");
  const std::string verdict = c.first_verdict ? first_verdict : second_verdict;
  ASSERT_EQ(got.result, outcome::ok);
  EXPECT_EQ(got.output.substr(name_prompt.size(), verdict.size()), verdict);
  EXPECT_NE(got.output.find(insult_line(c.typed)), std::string::npos)
      << "the insult line does not hold the name exactly as typed";
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameTest,
    testing::Values(name_case{"abc", true}, name_case{"ABC", false}, name_case{"xyz", false},
                    name_case{"\xC4\x85", false},                           // ą
                    name_case{"\xC3\xA1", false},                           // á
                    name_case{"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87", true},  // zażółć
                    name_case{"", false}, name_case{" a", true}, name_case{"x ", false},
                    name_case{"\ta\t", true}, name_case{std::string("x\0y", 3), false},
                    name_case{std::string("\0a", 2), true}, name_case{"\xFF\xFE\xC4", false},
                    name_case{"%s%n $(rm -rf /) `a`", true}));

TEST(Dialogue, EmptyNameLeavesOneSpaceBeforeComma) {
  EXPECT_NE(run("\n\n\n").output.find("jeb si\xC4\x99 , debilu"), std::string::npos);
}

TEST(Dialogue, LineEndingsDoNotChangeTheRun) {
  const std::string lf = run("abc\n\n\n").output;
  EXPECT_EQ(run("abc\r\n\r\n\r\n").output, lf) << "CR LF";
  EXPECT_EQ(run("abc\nignored text\n  \n").output, lf) << "text at the later prompts";
}

TEST(Dialogue, LastLineWithoutTerminatorCounts) {
  EXPECT_EQ(run("abc\n\nlast").result, outcome::ok);
  const run_result name_only = run("abc");
  EXPECT_EQ(name_only.output, name_prompt + first_verdict + enter_prompt)
      << "a name without a line break is still read as the name";
}

struct end_case {
  std::string input;
  std::string output_before_insults;  // what must be written, up to the insult lines
  bool insults_and_closing;           // whether the rest of the dialogue follows
};

TEST(Dialogue, EndOfInputStopsAtThatRead) {
  const std::vector<end_case> cases = {
      {"", name_prompt, false},
      {"abc\n", name_prompt + first_verdict + enter_prompt, false},
      {"xyz\n\n", name_prompt + second_verdict + enter_prompt, true},
  };
  for (const end_case& c : cases) {
    const run_result got = run(c.input);
    EXPECT_EQ(got.result, outcome::input_ended) << "input " << testing::PrintToString(c.input);
    std::string expected = c.output_before_insults;
    if (c.insults_and_closing) {
      const int count = expected_count(42);
      expected += repeated(insult_line("xyz"), count) + count_line(count) + closing_prompt;
    }
    EXPECT_EQ(got.output, expected) << "input " << testing::PrintToString(c.input);
  }
}

TEST(Dialogue, CountIsDrawnOnlyAfterEnterPrompt) {
  EXPECT_EQ(run("abc\n").engine, std::mt19937{42}) << "the engine was used before the Enter line";
}

TEST(Dialogue, FailedWriteStopsTheRun) {
  // A limit inside each stretch of output: the first prompt, the verdict, the insult lines,
  // the count line and the closing prompt.
  const int count = expected_count(42);
  const std::size_t before_insults = (name_prompt + first_verdict + enter_prompt).size();
  const std::size_t before_count =
      before_insults + static_cast<std::size_t>(count) * insult_line("abc").size();
  for (const std::size_t limit : {std::size_t{0}, name_prompt.size() + 3, before_insults + 10,
                                  before_count + 5, before_count + count_line(count).size() + 2}) {
    // A line a read, so that how far the reads went shows which of them ran.
    memory_source source{"abc\n\n\n", {4, 1}};
    memory_sink sink{limit};
    const run_result got = run(source, sink);
    EXPECT_EQ(got.result, outcome::write_failed) << "limit " << limit;
    EXPECT_EQ(got.output.size(), limit);
    EXPECT_EQ(got.read, limit < name_prompt.size() ? 0
                        : limit < before_insults   ? 4
                                                   : 5)
        << "limit " << limit << ": no read may follow a failed prompt";
    EXPECT_FALSE(got.wrote_after_failure) << "limit " << limit;
  }
}

// The name's limit, read with a buffer as large as the program's, so that 64 MiB go by
// quickly.
TEST(NameLimit, HoldsUpToTheLimitAndNoMore) {
  const std::string at_limit(taunt::name_limit, 'x');
  struct limit_case {
    const char* what;
    std::string input;
    outcome result;
  };
  const std::vector<limit_case> cases = {
      {"at the limit", at_limit + "\n", outcome::ok},
      {"at the limit, CR LF", at_limit + "\r\n", outcome::ok},
      {"at the limit, the last line", at_limit, outcome::ok},
      {"one byte past", at_limit + "y\n", outcome::name_too_long},
      {"one byte past, a CR with no LF after it", at_limit + "\r", outcome::name_too_long},
  };
  std::vector<char> buffer(64 * 1024);
  for (const limit_case& c : cases) {
    memory_source source{c.input};
    taunt::reader in{source.source(), buffer};
    taunt::name_buffer name;
    EXPECT_EQ(in.read_line(name).how, c.result) << c.what;
    if (c.result == outcome::ok) {
      EXPECT_EQ(name.view(), at_limit) << c.what;
    }
  }
  // Lines thrown away have no limit: nothing of them is kept.
  memory_source source{"x\n" + at_limit + "zz\n" + at_limit + "zz\n"};
  taunt::reader in{source.source(), buffer};
  taunt::name_buffer name;
  EXPECT_EQ(in.read_line(name).how, outcome::ok);
  EXPECT_EQ(in.skip_line().how, outcome::ok);
  EXPECT_EQ(in.skip_line().how, outcome::ok);
}

// What the name's buffer asks for, as the storage saw it: it grows, by doubling at most, and
// holds a name at the limit in the limit's bytes, with one more only for a CR before the LF.
TEST(NameLimit, BufferGrowsWithTheNameToItsLengthAtTheLimit) {
  const std::string at_limit(taunt::name_limit, 'x');
  struct growth_case {
    const char* what;
    std::string input;
    std::size_t last_size;
  };
  const std::vector<growth_case> cases = {
      {"at the limit", at_limit + "\n", taunt::name_limit},
      {"at the limit, CR LF", at_limit + "\r\n", taunt::name_limit + 1},
  };
  std::vector<char> buffer(64 * 1024);
  for (const growth_case& c : cases) {
    taunt::fail_allocations_from(0);
    {
      memory_source source{c.input};
      taunt::reader in{source.source(), buffer};
      taunt::name_buffer name;
      ASSERT_EQ(in.read_line(name).how, outcome::ok) << c.what;
    }
    const long made = taunt::allocations_made();
    ASSERT_GT(made, 1) << c.what;
    ASSERT_NE(taunt::allocation_size(made), 0u) << c.what << ": more allocations than recorded";
    for (long number = 2; number <= made; ++number) {
      const std::size_t before = taunt::allocation_size(number - 1);
      const std::size_t size = taunt::allocation_size(number);
      EXPECT_GT(size, before) << c.what << ": allocation " << number << " did not grow";
      EXPECT_LE(size, 2 * before) << c.what << ": allocation " << number << " more than doubled";
    }
    EXPECT_EQ(taunt::allocation_size(made), c.last_size) << c.what;
  }
}

TEST(NameLimit, TooLongANameEndsTheRunAtTheName) {
  const run_result got = run(std::string(taunt::name_limit + 1, 'a') + "\n\n\n");
  EXPECT_EQ(got.result, outcome::name_too_long);
  EXPECT_EQ(got.output, name_prompt);
}

// Zeros without end, as /dev/zero gives them.
std::ptrdiff_t endless_zeros(void* context, char* into, std::size_t room,
                             taunt::system_code& /*code*/) {
  std::fill_n(into, room, '\0');
  *static_cast<std::size_t*>(context) += room;
  return static_cast<std::ptrdiff_t>(room);
}

TEST(NameLimit, EndlessInputStopsAtTheLimit) {
  std::size_t given = 0;
  std::vector<char> input_buffer(64 * 1024);
  taunt::reader in{{endless_zeros, &given}, input_buffer};
  taunt::name_buffer name;
  EXPECT_EQ(in.read_line(name).how, outcome::name_too_long);
  EXPECT_LE(given, taunt::name_limit + 1 + input_buffer.size()) << "read on past the limit";
  EXPECT_LE(name.view().size(), taunt::name_limit + 1) << "held more than the limit";
}

TEST(OutOfMemory, EveryAllocationThatFailsEndsTheRunAtTheName) {
  // A name long enough that its buffer grows many times.
  const std::string input = std::string(1 << 20, 'n') + "\n\n\n";
  taunt::fail_allocations_from(0);
  ASSERT_EQ(run(input).result, outcome::ok);
  const long allocations = taunt::allocations_made();
  ASSERT_GT(allocations, 10) << "the name's buffer should grow step by step";
  for (long failing = 1; failing <= allocations; ++failing) {
    taunt::fail_allocations_from(failing);
    const run_result got = run(input);
    EXPECT_EQ(got.result, outcome::out_of_memory) << "allocation " << failing << " failed";
    EXPECT_EQ(got.output, name_prompt) << "allocation " << failing << " failed";
  }
  taunt::fail_allocations_from(0);
}

TEST(Draw, StaysWithinOneTo255AndReachesBothEnds) {
  std::mt19937 engine{1};
  int lowest = 255;
  int highest = 1;
  for (int i = 0; i < 100000; ++i) {
    const int count = taunt::draw_run_count(engine);
    ASSERT_GE(count, 1);
    ASSERT_LE(count, 255);
    lowest = std::min(lowest, count);
    highest = std::max(highest, count);
  }
  EXPECT_EQ(lowest, 1);
  EXPECT_EQ(highest, 255);
}

}  // namespace
