// The reader and the writer that sit between the dialogue and the platform's reads and writes.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "memory_streams.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace {

using taunt::outcome;
using taunt::testing::memory_sink;
using taunt::testing::memory_source;

TEST(Writer, HoldsSmallWritesUntilFlush) {
  memory_sink sink;
  std::array<char, 64> buffer{};
  taunt::writer out{sink.sink(), buffer};
  out.put("jeb ");
  out.put("x42\n");
  EXPECT_TRUE(sink.calls.empty()) << "wrote before the buffer was full or flushed";
  EXPECT_TRUE(out.flush());
  EXPECT_EQ(sink.written, "jeb x42\n");
  EXPECT_EQ(sink.calls.size(), 1u);
  EXPECT_TRUE(out.flush()) << "a flush with nothing to write";
  EXPECT_EQ(sink.calls.size(), 1u) << "an empty write reached the device";
}

TEST(Writer, KeepsOrderAcrossFullBuffersAndLongPieces) {
  memory_sink sink;
  std::array<char, 8> buffer{};
  taunt::writer out{sink.sink(), buffer};
  const std::string long_piece(100, 'L');
  std::string expected;
  for (const std::string_view piece : {"ab", "cdefg", "hij", "k", "12345678", "x"}) {
    out.put(piece);
    expected += piece;
  }
  out.put(long_piece);
  out.put("tail");
  EXPECT_TRUE(out.flush());
  expected += long_piece + "tail";
  EXPECT_EQ(sink.written, expected);
  for (const std::size_t call : sink.calls) {
    EXPECT_TRUE(call <= buffer.size() || call == long_piece.size())
        << "a piece of " << call << " bytes was split or copied";
  }
}

TEST(Writer, FailureIsFinalAndKeepsItsCode) {
  const std::string long_piece(20, 'L');
  // Each way of failing takes its own road through the writer: a flush, a full buffer handed
  // on to make room for the next piece, or a long piece straight to the sink; then each way of
  // writing again.
  struct way_of_failing {
    std::vector<std::string_view> pieces;
    std::size_t failed_write;  // the size of the write that fails
  };
  const std::vector<way_of_failing> ways = {
      {{"ab"}, 2}, {{"abcde", "fghij"}, 5}, {{long_piece}, long_piece.size()}};
  for (const way_of_failing& failing : ways) {
    for (const std::string_view later : {std::string_view{"x"}, std::string_view{long_piece}}) {
      memory_sink sink{0, 42};
      std::array<char, 8> buffer{};
      taunt::writer out{sink.sink(), buffer};
      for (const std::string_view piece : failing.pieces) out.put(piece);
      const std::string_view first = failing.pieces[0];
      EXPECT_FALSE(out.flush()) << first << ": a failed write went unnoticed";
      EXPECT_TRUE(out.failed());
      EXPECT_EQ(out.failure(), 42u);
      ASSERT_EQ(sink.calls.size(), 1u) << first;
      EXPECT_EQ(sink.calls[0], failing.failed_write) << first << ": not the write expected to fail";
      out.put(later);
      EXPECT_FALSE(out.flush()) << later << " after " << first << " seemed to succeed";
      EXPECT_EQ(sink.calls.size(), 1u) << later << " after " << first << " wrote again";
    }
  }
}

std::vector<std::string> lines_of(memory_source source, std::size_t buffer_size,
                                  taunt::result& end) {
  std::vector<char> buffer(buffer_size);
  taunt::reader in{source.source(), buffer};
  std::vector<std::string> lines;
  taunt::name_buffer line;
  while ((end = in.read_line(line)).how == outcome::ok) lines.emplace_back(line.view());
  return lines;
}

TEST(Reader, LinesSurviveAnySplitOfTheReads) {
  const std::string long_line(1000, 'n');
  const std::string text = "dawaj\r\n" + long_line + "\n\n\r\nx\ry\nlast\r";
  for (const std::size_t chunk : {1u, 2u, 3u, 4096u}) {
    for (const std::size_t buffer : {1u, 16u, 4096u}) {
      taunt::result end;
      EXPECT_EQ(lines_of(memory_source{text, {chunk}}, buffer, end),
                (std::vector<std::string>{"dawaj", long_line, "", "", "x\ry", "last\r"}))
          << "reads of " << chunk << ", buffer of " << buffer;
      EXPECT_EQ(end.how, outcome::input_ended);
    }
  }
}

TEST(Reader, FailedReadEndsInputWithItsCode) {
  taunt::result end;
  // A line that the failure cut short does not count, nor does a lone CR before it.
  for (const std::string text : {"one\ntw", "one\n", "one\n\r"}) {
    memory_source failing{text, {2}, -1, 77};
    EXPECT_EQ(lines_of(failing, 16, end), (std::vector<std::string>{"one"})) << text;
    EXPECT_EQ(end.how, outcome::read_failed) << text;
    EXPECT_EQ(end.code, 77u) << text;
  }
}

TEST(Reader, SkippedLinesLeaveTheNextOneWhole) {
  memory_source source{"first\r\n" + std::string(5000, 's') + "\nthird\n", {7}};
  std::array<char, 16> buffer{};
  taunt::reader in{source.source(), buffer};
  taunt::name_buffer line;
  EXPECT_EQ(in.skip_line().how, outcome::ok);
  EXPECT_EQ(in.skip_line().how, outcome::ok);
  ASSERT_EQ(in.read_line(line).how, outcome::ok);
  EXPECT_EQ(line.view(), "third");
  EXPECT_EQ(in.skip_line().how, outcome::input_ended);
  EXPECT_EQ(in.skip_line().how, outcome::input_ended) << "the end of input is final";
}

}  // namespace
