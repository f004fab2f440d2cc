// Parts of the Windows console layer that need no console: the claim on the end of the run,
// the system's words for a failure, output through pipes with its gate, and reads of a pipe.
// The layer keeps its state for the whole process, as the program has it once: each test
// here sets up or claims what it uses once, and no other test touches it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console.hpp"
#include "console_platform.hpp"
#include "interrupt_windows.hpp"
#include "output_windows.hpp"
#include "pipes_windows.hpp"

namespace {

namespace windows = taunt::console::windows;

struct claims {
  bool first = false;
  bool second = true;
};

DWORD WINAPI claim_twice(void* context) {
  auto* const got = static_cast<claims*>(context);
  got->first = windows::interrupt::claim_end();
  got->second = windows::interrupt::claim_end();
  return 0;
}

struct loser {
  HANDLE claiming = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool returned = false;  // written only if the claim returns, which it must not
};

DWORD WINAPI claim_once(void* context) {
  auto* const self = static_cast<loser*>(context);
  SetEvent(self->claiming);
  static_cast<void>(windows::interrupt::claim_end());
  self->returned = true;
  return 0;
}

// Long enough for a loaded machine under Wine: a wait that succeeds ends early.
constexpr DWORD thread_limit_ms = 60000;

// A thread that claims the end it owns already is told so at once, so that it adds no second
// report and never waits for itself; only a thread that finds the end taken by another, which
// in the program is the Ctrl+C handler, waits to be ended.
TEST(WindowsEndOfRun, OwnerClaimsAgainWithoutWaitingAndOthersWait) {
  claims owner;
  HANDLE first = CreateThread(nullptr, 0, claim_twice, &owner, 0, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(WaitForSingleObject(first, thread_limit_ms), WAIT_OBJECT_0)
      << "the thread that owns the end waited when it claimed it again";
  CloseHandle(first);
  EXPECT_TRUE(owner.first) << "nobody had claimed the end, yet the first claim lost";
  EXPECT_FALSE(owner.second) << "the owner's second claim took the end anew";

  // static: the thread outlives the test, asleep until the process ends, as a loser to the
  // handler would.
  static loser other_claim;
  ASSERT_NE(other_claim.claiming, nullptr);
  HANDLE other = CreateThread(nullptr, 0, claim_once, &other_claim, 0, nullptr);
  ASSERT_NE(other, nullptr);
  // Timed from the claim on, however late the thread starts: a claim that returns does so at
  // once.
  ASSERT_EQ(WaitForSingleObject(other_claim.claiming, thread_limit_ms), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(other, 300), static_cast<DWORD>(WAIT_TIMEOUT))
      << "a thread that lost the end went on";
  CloseHandle(other);
  EXPECT_FALSE(other_claim.returned);
}

// The system's own words, straight from FormatMessageW and WideCharToMultiByte.
std::string system_words(DWORD code) {
  std::array<wchar_t, 512> words{};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     words.data(), static_cast<DWORD>(words.size()), nullptr);
  std::string text(4 * static_cast<std::size_t>(length), '\0');
  const int size = length == 0 ? 0
                               : WideCharToMultiByte(
                                     CP_UTF8, 0, words.data(), static_cast<int>(length),
                                     text.data(), static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size));
  while (!text.empty() && std::string_view{". \r\n"}.find(text.back()) != std::string_view::npos) {
    text.pop_back();
  }
  return text;
}

bool is_utf8(std::string_view text) {
  return text.empty() || MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

TEST(WindowsDescribe, GivesTheSystemsWordsOrTheCodeWithinTheStorage) {
  // The codes the program reports, and one with the customer bit, which the system has no
  // words for.
  const std::vector<DWORD> codes = {ERROR_FILE_NOT_FOUND,    ERROR_ACCESS_DENIED, ERROR_WRITE_FAULT,
                                    ERROR_BROKEN_PIPE,       ERROR_NO_DATA,       ERROR_GEN_FAILURE,
                                    ERROR_OPERATION_ABORTED, 0x2000ABCD};
  for (const DWORD code : codes) {
    const std::string words = system_words(code);
    const std::string expected = words.empty() ? "error " + std::to_string(code) : words;
    std::array<char, 256> storage{};
    const std::string_view whole = taunt::console::platform::describe(code, storage);
    EXPECT_EQ(whole, expected) << "code " << code;

    // Cut to what the storage takes, never past it, and never inside a letter.
    for (const std::size_t room : {0u, 1u, 5u, 6u, 7u, 10u, 20u, 40u}) {
      std::vector<char> small(room + 8, '#');
      const std::string_view cut =
          taunt::console::platform::describe(code, std::span<char>{small.data(), room});
      EXPECT_LE(cut.size(), room) << "code " << code << " in " << room << " bytes";
      EXPECT_EQ(std::string(small.begin() + static_cast<std::ptrdiff_t>(room), small.end()),
                std::string(8, '#'))
          << "code " << code << ": written past " << room << " bytes";
      const std::string fallback = "error " + std::to_string(code);
      EXPECT_TRUE(expected.starts_with(cut) || fallback.starts_with(cut))
          << "code " << code << " in " << room << " bytes: \"" << cut << "\"";
      EXPECT_TRUE(is_utf8(cut)) << "code " << code << " in " << room << " bytes";
    }
  }
}

struct pipe_ends {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  pipe_ends() { EXPECT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 1 << 16)); }
  pipe_ends(const pipe_ends&) = delete;
  pipe_ends& operator=(const pipe_ends&) = delete;
  ~pipe_ends() {
    if (read_end != nullptr) CloseHandle(read_end);
    if (write_end != nullptr) CloseHandle(write_end);
  }
  windows::pipes::stream writer() const { return {write_end, false, true}; }
  windows::pipes::stream reader() const { return {read_end, false, true}; }
  // size bytes, waiting for them.
  std::string read(std::size_t size) const {
    std::string got(size, '\0');
    std::size_t at = 0;
    DWORD piece = 0;
    while (at < size &&
           ReadFile(read_end, got.data() + at, static_cast<DWORD>(size - at), &piece, nullptr)) {
      at += piece;
    }
    got.resize(at);
    return got;
  }
  // What is in the pipe now, without waiting for more.
  std::string drained() const {
    std::string got;
    DWORD available = 0;
    while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string piece(available, '\0');
      DWORD size = 0;
      if (!ReadFile(read_end, piece.data(), available, &size, nullptr)) break;
      got.append(piece, 0, size);
    }
    return got;
  }
};

// The one set-up of output in this process.
TEST(WindowsOutput, LineBreaksOfWindowsAndAGateThatStopsOnlyStandardOutput) {
  const pipe_ends out;
  const pipe_ends err;
  windows::output::setup(out.writer(), err.writer(), 0);

  DWORD error = ERROR_SUCCESS;
  EXPECT_TRUE(windows::output::write_stdout("jeb\nsi\xC4\x99\n\nx", error));
  EXPECT_EQ(out.drained(), "jeb\r\nsi\xC4\x99\r\n\r\nx") << "bytes pass as they are, LF as CR LF";
  // More than the pipe holds and than a piece of the conversion, read as it is written.
  const std::string long_name(200'000, 'k');
  std::string got;
  std::thread reader{[&] { got = out.read(long_name.size() + 2); }};
  EXPECT_TRUE(windows::output::write_stdout(long_name + "\n", error));
  reader.join();
  EXPECT_EQ(got, long_name + "\r\n") << "output longer than a piece of the conversion";

  EXPECT_FALSE(windows::output::report_needs_own_line())
      << "redirected, a report was given a line break before it";
  windows::output::write_error("taunt: report\n");
  EXPECT_EQ(err.drained(), "taunt: report\r\n") << "redirected, the report is exactly its line";

  windows::output::shut_stdout();
  error = ERROR_SUCCESS;
  EXPECT_FALSE(windows::output::write_stdout("after\n", error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(out.drained(), "") << "standard output went on past the shut gate";
  windows::output::write_error("taunt: interrupted\n");
  EXPECT_EQ(err.drained(), "taunt: interrupted\r\n") << "the gate stopped the report too";
}

TEST(WindowsPipes, ReadsUntilTheWriterHasGone) {
  pipe_ends pipe;
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(pipe.write_end, "ab\ncd", 5, &written, nullptr));
  CloseHandle(pipe.write_end);
  pipe.write_end = nullptr;
  std::string got;
  std::array<char, 3> room{};
  DWORD error = ERROR_SUCCESS;
  std::ptrdiff_t size = 0;
  while ((size = windows::pipes::read_some(pipe.reader(), room.data(), room.size(), error)) > 0) {
    got.append(room.data(), static_cast<std::size_t>(size));
  }
  EXPECT_EQ(size, 0) << "a pipe whose writer has gone failed, error " << error;
  EXPECT_EQ(got, "ab\ncd");
}

}  // namespace
