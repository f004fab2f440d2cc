// Parts of the Windows console layer that need no console: the claim on the end of the run,
// the system's words for a failure, output through pipes with its gate and to a stand-in for
// the console, and reads of anonymous and named pipes.
// The layer keeps its state for the whole process, as the program has it once: each test
// here sets up or claims what it uses once, and no other test touches it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "console.hpp"
#include "console_platform.hpp"
#include "input_windows.hpp"
#include "interrupt_windows.hpp"
#include "modes_windows.hpp"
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

// A named pipe read in message mode, as a server of its own writes it: a message longer than
// the room comes in pieces, and a server that has gone, closed or disconnected, ends the input.
TEST(WindowsPipes, ReadsMessagesInPiecesUntilTheServerHasGone) {
  enum class gone { closed, disconnected };
  for (const gone how : {gone::closed, gone::disconnected}) {
    const char* const what = how == gone::closed ? "server closed" : "server disconnected";
    const std::wstring name = L"\\\\.\\pipe\\taunt-layer-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(static_cast<int>(how));
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                     4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << what;
    const HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << what;
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(client, &mode, nullptr, nullptr)) << what;
    for (const std::string_view message : {"ab\ncd", "ef"}) {
      DWORD written = 0;
      ASSERT_TRUE(
          WriteFile(server, message.data(), static_cast<DWORD>(message.size()), &written, nullptr))
          << what;
    }
    const windows::pipes::stream reader{client, false, true};
    std::string got;
    std::array<char, 3> room{};
    DWORD error = ERROR_SUCCESS;
    std::ptrdiff_t size = 0;
    // All that was written, before the server goes: a disconnection drops what is unread.
    while (got.size() < 7 &&
           (size = windows::pipes::read_some(reader, room.data(), room.size(), error)) > 0) {
      got.append(room.data(), static_cast<std::size_t>(size));
    }
    EXPECT_EQ(got, "ab\ncdef") << what << ", error " << error;
    if (how == gone::closed) {
      CloseHandle(server);
      server = nullptr;
    } else {
      EXPECT_TRUE(DisconnectNamedPipe(server)) << what;
    }
    EXPECT_EQ(windows::pipes::read_some(reader, room.data(), room.size(), error), 0)
        << what << ": not the end of input, error " << error;
    CloseHandle(client);
    if (server != nullptr) CloseHandle(server);
  }
}

// Reads through a stand-in for ReadFile that gives its answers in turn, each with the mode
// the pipe is in when it is asked, the last again and again if so told: an empty pipe in
// non-blocking mode (PIPE_NOWAIT) answers ERROR_NO_DATA and is looked at again; a blocking
// one answers it as it is being closed, and the read ends; one whose mode cannot be asked is
// looked at again for a minute. The stand-in's pauses take no time: it adds them up. After
// more reads than any case needs, it fails with a code of its own.
using windows::pipes::pipe_mode;

struct read_answer {
  DWORD error;  // ERROR_SUCCESS for a read that gives bytes
  std::string_view bytes;
  pipe_mode mode;
};

struct scripted_reads {
  const std::vector<read_answer>* answers;
  bool last_again;
  std::size_t made = 0;
  DWORD paused_ms = 0;
  const read_answer* last = nullptr;
};

constexpr DWORD past_the_answers = 0x2000BEEF;
constexpr std::size_t most_reads = 1'000'000;

bool read_answered(void* context, char* into, DWORD size, DWORD& got) {
  auto* const reads = static_cast<scripted_reads*>(context);
  got = 0;
  const std::vector<read_answer>& answers = *reads->answers;
  const bool again = reads->last_again && reads->made >= answers.size();
  if ((reads->made >= answers.size() && !again) || reads->made >= most_reads) {
    ++reads->made;
    reads->last = nullptr;
    SetLastError(past_the_answers);
    return false;
  }
  reads->last = again ? &answers.back() : &answers[reads->made];
  ++reads->made;
  if (reads->last->error != ERROR_SUCCESS) {
    SetLastError(reads->last->error);
    return false;
  }
  got = static_cast<DWORD>(std::min<std::size_t>(size, reads->last->bytes.size()));
  std::copy_n(reads->last->bytes.data(), got, into);
  return true;
}

// Asked after the read it follows, so in the mode of that read's answer.
pipe_mode answered_mode(void* context) {
  const auto* const reads = static_cast<const scripted_reads*>(context);
  return reads->last != nullptr ? reads->last->mode : pipe_mode::blocking;
}

void add_pause(void* context, DWORD ms) { static_cast<scripted_reads*>(context)->paused_ms += ms; }

TEST(WindowsPipes, LooksAgainAtAPipeOnlyWhileItMayBeEmptyInNonBlockingMode) {
  struct read_case {
    const char* what;
    bool is_pipe;
    std::vector<read_answer> answers;
    bool last_again;
    std::ptrdiff_t result;  // as read_some gives it
    std::string_view bytes;
    DWORD error;  // for a result of -1
    std::size_t reads;
  };
  constexpr read_answer empty{ERROR_NO_DATA, {}, pipe_mode::nowait};
  constexpr read_answer closing{ERROR_NO_DATA, {}, pipe_mode::blocking};
  constexpr read_answer unasked{ERROR_NO_DATA, {}, pipe_mode::unknown};
  const std::vector<read_case> cases = {
      {"non-blocking, empty three times, then bytes",
       true,
       {empty, empty, empty, {ERROR_SUCCESS, "ab", pipe_mode::nowait}},
       false,
       2,
       "ab",
       0,
       4},
      {"non-blocking, empty, then the writer gone",
       true,
       {empty, {ERROR_BROKEN_PIPE, {}, pipe_mode::nowait}},
       false,
       0,
       "",
       0,
       2},
      {"blocking and being closed", true, {closing}, true, -1, "", ERROR_NO_DATA, 2},
      {"made blocking after the read, then bytes",
       true,
       {closing, {ERROR_SUCCESS, "c", pipe_mode::blocking}},
       false,
       1,
       "c",
       0,
       2},
      {"blocking and being closed, then the writer gone",
       true,
       {closing, {ERROR_BROKEN_PIPE, {}, pipe_mode::blocking}},
       false,
       0,
       "",
       0,
       2},
      {"non-blocking, then blocking and being closed",
       true,
       {empty, closing},
       true,
       -1,
       "",
       ERROR_NO_DATA,
       3},
      {"mode unknown, empty three times, then bytes",
       true,
       {unasked, unasked, unasked, {ERROR_SUCCESS, "de", pipe_mode::unknown}},
       false,
       2,
       "de",
       0,
       4},
      {"a file that answers ERROR_NO_DATA", false, {empty}, true, -1, "", ERROR_NO_DATA, 1},
  };
  for (const read_case& c : cases) {
    scripted_reads reads{&c.answers, c.last_again};
    std::array<char, 8> room{};
    DWORD error = ERROR_SUCCESS;
    const std::ptrdiff_t result =
        windows::pipes::read_some({&reads, read_answered, answered_mode, add_pause}, c.is_pipe,
                                  room.data(), room.size(), error);
    EXPECT_EQ(result, c.result) << c.what << ", error " << error;
    if (result > 0) {
      EXPECT_EQ(std::string_view(room.data(), static_cast<std::size_t>(result)), c.bytes) << c.what;
    }
    if (c.result < 0) {
      EXPECT_EQ(error, c.error) << c.what;
    }
    EXPECT_EQ(reads.made, c.reads) << c.what;
  }

  // A pipe whose mode cannot be asked, empty or being closed for ever: looked at again for a
  // minute of pauses, and not much more, then a failure.
  const std::vector<read_answer> for_ever = {unasked};
  scripted_reads reads{&for_ever, true};
  std::array<char, 8> room{};
  DWORD error = ERROR_SUCCESS;
  EXPECT_EQ(windows::pipes::read_some({&reads, read_answered, answered_mode, add_pause}, true,
                                      room.data(), room.size(), error),
            -1);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_DATA));
  EXPECT_GE(reads.paused_ms, 60'000u) << "gave up on a pipe whose mode is unknown too soon";
  EXPECT_LE(reads.paused_ms, 61'000u) << "waited on a pipe whose mode is unknown too long";
}

// Console input through a stand-in for ReadConsoleW that gives its answers in turn and
// records each read, and each give-way to the Ctrl+C handler. Ctrl+C cancels a read, which
// then succeeds with nothing and ERROR_OPERATION_ABORTED; when no handler ends the run, the
// read goes on and what is typed next comes through. A read that gives nothing otherwise is
// the end of the input, and so is Ctrl+Z.
struct console_answer {
  std::u16string units;
  bool succeeds;
  DWORD error;  // what GetLastError() says after the read
};

struct scripted_console {
  const std::vector<console_answer>* answers;
  std::string events;  // "r" for each read, "g" for each give-way
  std::size_t made = 0;
};

bool console_answered(void* context, std::span<char16_t> room, DWORD& got) {
  auto* const console = static_cast<scripted_console*>(context);
  console->events += 'r';
  got = 0;
  if (console->made >= console->answers->size()) {
    SetLastError(past_the_answers);
    return false;
  }
  const console_answer& answer = (*console->answers)[console->made++];
  got = static_cast<DWORD>(std::min(room.size(), answer.units.size()));
  std::copy_n(answer.units.data(), got, room.data());
  SetLastError(answer.error);
  return answer.succeeds;
}

void record_give_way(void* context) { static_cast<scripted_console*>(context)->events += 'g'; }

TEST(WindowsConsoleInput, ReadsOnAfterACtrlCThatNoHandlerFollows) {
  const console_answer cancelled{u"", true, ERROR_OPERATION_ABORTED};
  const console_answer nothing{u"", true, ERROR_SUCCESS};
  struct input_case {
    const char* what;
    std::vector<console_answer> answers;
    std::string bytes;    // all that the reads hand on
    std::ptrdiff_t last;  // what the read after them gives
    std::string events;   // the reads and give-ways it takes
  };
  const std::vector<input_case> cases = {
      {"a line, then the end", {{u"ab\r\n", true, ERROR_SUCCESS}, nothing}, "ab\r\n", 0, "rr"},
      {"Ctrl+C, then a line",
       {cancelled, {u"ab\r\n", true, ERROR_SUCCESS}, nothing},
       "ab\r\n",
       0,
       "rgrr"},
      {"Ctrl+C twice, then Polish letters",
       {cancelled, cancelled, {u"Śćę\r\n", true, ERROR_SUCCESS}, nothing},
       "\xC5\x9A\xC4\x87\xC4\x99\r\n",
       0,
       "rgrgrr"},
      {"a line, Ctrl+C, a line",
       {{u"a\r\n", true, ERROR_SUCCESS}, cancelled, {u"b\r\n", true, ERROR_SUCCESS}, nothing},
       "a\r\nb\r\n",
       0,
       "rrgrr"},
      {"nothing at once", {nothing}, "", 0, "r"},
      {"Ctrl+Z drops the rest of its line",
       {{u"ab\x1A"
         u"cd\r\n",
         true, ERROR_SUCCESS}},
       "ab",
       0,
       "r"},
      {"a read that fails", {{u"", false, ERROR_INVALID_HANDLE}}, "", -1, "r"},
      {"a surrogate pair across two reads",
       {{std::u16string{char16_t{0xD83D}}, true, ERROR_SUCCESS},
        {std::u16string{char16_t{0xDE00}, u'\r', u'\n'}, true, ERROR_SUCCESS},
        nothing},
       "\xF0\x9F\x98\x80\r\n",
       0,
       "rrr"},
      {"a high surrogate left at the end",
       {{std::u16string{u'a', char16_t{0xD83D}}, true, ERROR_SUCCESS}, nothing},
       "a\xEF\xBF\xBD",
       0,
       "rr"},
  };
  for (const input_case& c : cases) {
    scripted_console console{&c.answers, {}};
    // On the heap: a reader's storage is a whole read's.
    const auto reader = std::make_unique<windows::input::reader>(
        windows::input::console_calls{&console, console_answered, record_give_way});
    std::string got;
    std::array<char, 3> room{};
    DWORD error = ERROR_SUCCESS;
    std::ptrdiff_t size = 0;
    while ((size = reader->read(room.data(), room.size(), error)) > 0) {
      got.append(room.data(), static_cast<std::size_t>(size));
    }
    EXPECT_EQ(got, c.bytes) << c.what;
    EXPECT_EQ(size, c.last) << c.what << ", error " << error;
    if (c.last < 0) {
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE)) << c.what;
    } else {
      // The end stays the end, with no read more.
      EXPECT_EQ(reader->read(room.data(), room.size(), error), 0) << c.what;
    }
    EXPECT_EQ(console.events, c.events) << c.what << " (r: a read, g: a give-way)";
  }
}

// The console's modes through a stand-in for GetConsoleMode and SetConsoleMode that keeps a
// mode for each of its consoles and records each change. Whatever setup made cooked goes back
// as it was found; once put back, a setup that Ctrl+C overtook changes nothing, since
// nothing would put it back again.
struct stand_in_consoles {
  std::array<DWORD, 3> mode{};  // the consoles' modes, by handle 1 to 3
  bool refuses = false;
  std::vector<std::pair<std::size_t, DWORD>> set;  // each SetConsoleMode: console, mode
};

std::size_t console_number(HANDLE console) { return reinterpret_cast<std::uintptr_t>(console); }

bool get_stand_in_mode(void* context, HANDLE console, DWORD& mode) {
  mode = static_cast<stand_in_consoles*>(context)->mode.at(console_number(console) - 1);
  return true;
}

bool set_stand_in_mode(void* context, HANDLE console, DWORD mode) {
  auto* const consoles = static_cast<stand_in_consoles*>(context);
  consoles->set.emplace_back(console_number(console), mode);
  if (consoles->refuses) return false;
  consoles->mode.at(console_number(console) - 1) = mode;
  return true;
}

TEST(WindowsConsoleModes, PutsBackWhatItFoundAndNothingAfterThat) {
  constexpr DWORD cooked_input = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  constexpr DWORD cooked_output = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  const auto console = [](std::uintptr_t number) {
    return windows::pipes::stream{reinterpret_cast<HANDLE>(number), true, false};
  };
  const windows::pipes::stream redirected{reinterpret_cast<HANDLE>(3), false, true};
  struct modes_case {
    const char* what;
    std::array<DWORD, 3> found;
    bool refuses;
    std::array<DWORD, 3> during;  // the modes between setup and restore
  };
  // Input is console 1, output and error share console 2 (one screen buffer), and console 3
  // is not a console to the program.
  const std::vector<modes_case> cases = {
      {"raw input and output", {0, 0, 0}, false, {cooked_input, cooked_output, 0}},
      {"raw input with quick edit, output half cooked",
       {ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE, ENABLE_PROCESSED_OUTPUT, 0},
       false,
       {ENABLE_EXTENDED_FLAGS | ENABLE_QUICK_EDIT_MODE | cooked_input, cooked_output, 0}},
      {"cooked already",
       {cooked_input | ENABLE_INSERT_MODE, cooked_output, 0},
       false,
       {cooked_input | ENABLE_INSERT_MODE, cooked_output, 0}},
      {"a console that refuses", {0, 0, 0}, true, {0, 0, 0}},
  };
  for (const modes_case& c : cases) {
    for (const bool overtaken : {false, true}) {
      const std::string where = std::string{c.what} + (overtaken ? ", Ctrl+C before setup" : "");
      stand_in_consoles consoles{c.found, c.refuses, {}};
      windows::modes::keeper keeper{{&consoles, get_stand_in_mode, set_stand_in_mode}};
      if (overtaken) {
        keeper.restore();
        keeper.setup(console(1), console(2), console(2));
        EXPECT_EQ(consoles.mode, c.found) << where << ": set up after the modes went back";
        EXPECT_TRUE(consoles.set.empty()) << where << ": " << consoles.set.size() << " changes";
        continue;
      }
      keeper.setup(console(1), console(2), redirected);
      EXPECT_EQ(consoles.mode, c.during) << where << ", set up";
      keeper.restore();
      EXPECT_EQ(consoles.mode, c.found) << where << ", put back";
      keeper.restore();
      EXPECT_EQ(consoles.mode, c.found) << where << ", put back twice";
      const bool console_3_touched =
          std::any_of(consoles.set.begin(), consoles.set.end(),
                      [](const auto& change) { return change.first == 3; });
      EXPECT_FALSE(console_3_touched) << where << ": changed a handle that is no console";
    }
  }
}

// Console output through a stand-in for WriteConsoleW that takes at most so many units a call,
// as a console may, and records what it took: that must be the text, in order, each unit
// once. A call that the program sizes itself ends at a whole code point, never between the
// halves of a surrogate pair; after a call that took only the first half, the next one starts
// with the second, which the console has not had.
struct console_calls {
  std::size_t takes;
  std::u16string took;
  std::vector<std::u16string> given;
};

bool take_some(void* context, std::u16string_view units, DWORD& written) {
  auto* const calls = static_cast<console_calls*>(context);
  calls->given.emplace_back(units);
  const std::size_t taken = std::min(units.size(), calls->takes);
  calls->took.append(units.substr(0, taken));
  written = static_cast<DWORD>(taken);
  return true;
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

TEST(WindowsOutput, ConsoleCallsKeepSurrogatePairsWholeAfterShortWrites) {
  // One unit before pairs, so that the chunk's edge at 8192 units falls inside a pair.
  std::u16string long_text = u"x";
  for (int i = 0; i < 5000; ++i) long_text += u"\U0001F600";
  long_text += u"ź";
  constexpr std::size_t chunk = 8 * 1024;
  struct output_case {
    const char* what;
    std::u16string text;
    std::size_t takes;
  };
  const std::vector<output_case> cases = {
      // 9 units, which a console taking 2 a call cuts after the first half of each pair.
      {"four pairs after a letter, 2 a call", u"x\U0001F600\U0001F601\U0001F602\U0001F603", 2},
      {"four pairs after a letter, 3 a call", u"x\U0001F600\U0001F601\U0001F602\U0001F603", 3},
      {"pairs only, 1 a call", u"\U0001F600\U0001F601", 1},
      {"pairs only, 3 a call", u"\U0001F600\U0001F601\U0001F602", 3},
      {"long text, 1 a call", long_text, 1},
      {"long text, 2 a call", long_text, 2},
      {"long text, 5 a call", long_text, 5},
      {"long text, a chunk less one a call", long_text, chunk - 1},
      {"long text, a chunk a call", long_text, chunk},
  };
  for (const output_case& c : cases) {
    console_calls calls{c.takes, {}, {}};
    DWORD error = ERROR_SUCCESS;
    ASSERT_TRUE(windows::output::write_console(c.text, take_some, &calls, error))
        << c.what << ", error " << error;
    EXPECT_EQ(calls.took, c.text) << c.what << ": the console took " << calls.took.size()
                                  << " units for " << c.text.size();
    std::size_t given = 0;  // of the text, what the calls before this one were given
    for (std::size_t i = 0; i < calls.given.size(); ++i) {
      const std::u16string& units = calls.given[i];
      const std::string where = std::string{c.what} + ", call " + std::to_string(i);
      EXPECT_LE(units.size(), chunk) << where;
      EXPECT_TRUE(units.size() == c.text.size() - given || !is_high_surrogate(units.back()))
          << where << ": given the first half of a pair without the second";
      given += std::min(units.size(), c.takes);
      if (HasFailure()) break;  // one call's failure says it; thousands would bury it
    }
  }

  // A call that fails gives its reason; one that takes nothing is a failure, never a loop.
  const auto fails = [](void*, std::u16string_view, DWORD&) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  };
  const auto takes_nothing = [](void*, std::u16string_view, DWORD& written) {
    written = 0;
    return true;
  };
  DWORD error = ERROR_SUCCESS;
  EXPECT_FALSE(windows::output::write_console(u"ab", fails, nullptr, error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(windows::output::write_console(u"ab", takes_nothing, nullptr, error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_WRITE_FAULT));
}

}  // namespace
