// The buffered streams that sit between the dialogue and the platform's reads and writes.
#include "stream_buffers.hpp"

#include <gtest/gtest.h>

#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Remembers every piece the buffer handed on; fails from the given call on.
struct recording_sink {
  std::vector<std::string> calls;
  std::size_t fail_from = SIZE_MAX;

  taunt::output_buffer::sink get() {
    return [this](std::string_view bytes) {
      calls.emplace_back(bytes);
      return calls.size() <= fail_from;
    };
  }
  std::string joined() const {
    std::string all;
    for (const std::string& call : calls) all += call;
    return all;
  }
};

TEST(OutputBuffer, HoldsSmallWritesUntilFlush) {
  recording_sink sink;
  taunt::output_buffer buffer{sink.get(), 64};
  std::ostream out{&buffer};
  out << "jeb " << 'x' << 42 << "\n";
  EXPECT_TRUE(sink.calls.empty()) << "wrote before the buffer was full or flushed";
  out.flush();
  EXPECT_EQ(sink.calls, std::vector<std::string>{"jeb x42\n"});
}

TEST(OutputBuffer, KeepsOrderAcrossFullBuffersAndLongPieces) {
  recording_sink sink;
  taunt::output_buffer buffer{sink.get(), 8};
  std::ostream out{&buffer};
  const std::string long_piece(100, 'L');
  std::string expected;
  for (const std::string piece : {"ab", "cdefg", "hij", "k"}) {
    out << piece;
    expected += piece;
  }
  out << long_piece << "tail";
  out.flush();
  expected += long_piece + "tail";
  EXPECT_EQ(sink.joined(), expected);
  for (const std::string& call : sink.calls) {
    EXPECT_TRUE(call.size() <= 8 || call == long_piece) << "a piece was split or copied: " << call;
  }
}

TEST(OutputBuffer, FailureIsFinal) {
  static constexpr std::string_view long_piece = "long enough to skip the buffer";
  // Each way takes its own road through the buffer: the put area, the copy into the
  // buffer, or the sink directly. Each says whether the write seemed to succeed.
  struct way_of_writing {
    const char* name;
    bool (*write)(std::ostream& out);
  };
  const way_of_writing ways[] = {
      {"put", [](std::ostream& out) { return static_cast<bool>(out.put('x')); }},
      {"sputc",
       [](std::ostream& out) { return out.rdbuf()->sputc('x') != std::char_traits<char>::eof(); }},
      {"short piece", [](std::ostream& out) { return static_cast<bool>(out << "ab"); }},
      {"long piece", [](std::ostream& out) { return static_cast<bool>(out << long_piece); }},
  };
  for (const way_of_writing& failing : ways) {
    for (const way_of_writing& later : ways) {
      recording_sink sink;
      sink.fail_from = 0;
      taunt::output_buffer buffer{sink.get(), 8};
      std::ostream out{&buffer};
      failing.write(out);
      EXPECT_FALSE(out.flush()) << failing.name << ": a failed write went unnoticed";
      out.clear();
      EXPECT_FALSE(later.write(out))
          << later.name << " after " << failing.name << " seemed to succeed";
      out.clear();
      out.flush();
      EXPECT_EQ(sink.calls.size(), 1u) << later.name << " after " << failing.name << " wrote again";
    }
  }
}

// Hands out the text a few bytes at a time, then the given final answer.
taunt::input_buffer::source chunks_of(const std::string& text, std::size_t chunk,
                                      std::ptrdiff_t at_end) {
  return [text, chunk, at_end, offset = std::size_t{0}](char* into, std::size_t room) mutable {
    if (offset == text.size()) return at_end;
    const std::size_t n = std::min({chunk, room, text.size() - offset});
    text.copy(into, n, offset);
    offset += n;
    return static_cast<std::ptrdiff_t>(n);
  };
}

TEST(InputBuffer, LinesSurviveAnySplitOfTheReads) {
  const std::string long_line(1000, 'n');
  const std::string text = "dawaj\n" + long_line + "\n\nlast";
  for (const std::size_t chunk : {1u, 3u, 4096u}) {
    taunt::input_buffer buffer{chunks_of(text, chunk, 0), 16};
    std::istream in{&buffer};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"dawaj", long_line, "", "last"}))
        << "chunk " << chunk;
  }
}

TEST(InputBuffer, FailedReadEndsInput) {
  taunt::input_buffer buffer{chunks_of("one\ntw", 2, -1), 16};
  std::istream in{&buffer};
  std::string line;
  EXPECT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "one");
  EXPECT_TRUE(std::getline(in, line)) << "what arrived before the failure is kept";
  EXPECT_EQ(line, "tw");
  EXPECT_FALSE(std::getline(in, line));
}

}  // namespace
