// Runs taunt.exe at a real Windows console and checks it through the console's own
// interface: keys go in as input records, the screen is read back cell by cell, and Ctrl+C
// and Ctrl+Break come from the console. The cases that type run also behind a pseudo console,
// typed at and read back as VT. Nothing here is particular to Wine.
//
// Usage: console_driver TAUNT.EXE CASE [console|pty]
// Status: 0 passed, 77 skipped (the reason is printed), 1 failed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver_pseudo_console.hpp"
#include "driver_terminal.hpp"

namespace driver {
namespace {

constexpr int skipped_status = 77;
constexpr int partly_skipped_status = 76;
constexpr int again_status = 75;
constexpr DWORD control_c_exit = 0xC000013A;  // STATUS_CONTROL_C_EXIT

// The dialogue's texts as the screen shows them; LF is the start of a new row.
const std::wstring name_prompt = L"dawaj imię chuju: ";
const std::wstring first_verdict = L"\n\nxd masz a w nazwie xddddd szacunek, ale jednak nie\n\n\n";
const std::wstring second_verdict =
    L"\n\nHOW DARE YOU! nie ma a w towim chujowym tekście!!!!\n\n\n";
const std::wstring enter_prompt = L"A teraz ciskasz z całej pety w ENTER I LECIMY DALEJ\n\n";
const std::wstring closing_prompt = L"\n\nteraz naciskasz enter i koniec, zjebie";
const std::string input_ended = "taunt: input ended before the dialogue finished\r\n";
const std::string interrupted = "taunt: interrupted\r\n";

// The screen up to the Enter prompt, the typed name echoed by the console.
std::wstring head(std::wstring_view name) {
  const bool has_a = name.find(L'a') != std::wstring_view::npos;
  return name_prompt + std::wstring{name} + L"\n" + (has_a ? first_verdict : second_verdict) +
         enter_prompt;
}

std::wstring insult(std::wstring_view name) {
  return L"jeb się " + std::wstring{name} + L", debilu jebany, chujku pierdolony\n";
}

// The screen of a whole run, each prompt answered with Enter.
std::wstring whole_run(std::wstring_view name, int count) {
  std::wstring screen = head(name) + L"\n";
  for (int i = 0; i < count; ++i) screen += insult(name);
  screen += L"\n\nta liczba nie dla psa, a dla autora: " + std::to_wstring(count) + L"\n" +
            closing_prompt + L"\n";
  return screen;
}

// All that a pipe's read end gives until its writers are gone, or a file until its end.
std::string read_to_end(HANDLE read_end) {
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(read_end, chunk, sizeof chunk, &got, nullptr) && got > 0) {
    bytes.append(chunk, got);
  }
  return bytes;
}

class error_file {
 public:
  error_file() {
    wchar_t folder[MAX_PATH];
    wchar_t name[MAX_PATH];
    check(GetTempPathW(MAX_PATH, folder) && GetTempFileNameW(folder, L"tnt", 0, name),
          "GetTempFileNameW");
    handle_ = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    check(handle_ != INVALID_HANDLE_VALUE, "CreateFileW");
  }
  error_file(const error_file&) = delete;
  error_file& operator=(const error_file&) = delete;
  ~error_file() { CloseHandle(handle_); }

  HANDLE handle() const { return handle_; }

  void clear() {
    check(SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
              SetEndOfFile(handle_),
          "SetEndOfFile");
  }

  // What the program wrote, once it has ended; the program shared the file position.
  std::string contents() const {
    check(SetFilePointer(handle_, 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER,
          "SetFilePointer");
    return read_to_end(handle_);
  }

 private:
  HANDLE handle_;
};

std::wstring quoted(std::wstring_view argument) { return L"\"" + std::wstring{argument} + L"\""; }

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

class process {
 public:
  // Starts command with the three standard handles given, and one more handle if asked; only
  // they are made inheritable meanwhile, so that no other end of a pipe leaks into the child
  // and keeps the pipe open.
  process(std::wstring command, HANDLE in, HANDLE out, HANDLE err, DWORD flags = 0,
          HANDLE also = nullptr) {
    std::vector<HANDLE> lent;
    for (const HANDLE h : {in, out, err, also}) {
      if (h && !is_console(h) && std::find(lent.begin(), lent.end(), h) == lent.end()) {
        check(SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT),
              "SetHandleInformation");
        lent.push_back(h);
      }
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION started{};
    const BOOL created = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, nullptr, &startup, &started);
    const DWORD error = GetLastError();
    for (const HANDLE h : lent) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    SetLastError(error);
    check(created, "CreateProcessW");
    CloseHandle(started.hThread);
    handle_ = started.hProcess;
    id_ = started.dwProcessId;
  }
  process(const process&) = delete;
  process& operator=(const process&) = delete;
  ~process() {
    if (running()) TerminateProcess(handle_, 1);
    CloseHandle(handle_);
  }

  DWORD id() const { return id_; }
  bool running() const { return WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT; }

  // The whole 32-bit status: the shell that runs wine sees only its low byte.
  DWORD wait(const char* what, DWORD limit_ms = step_limit_ms) const {
    if (WaitForSingleObject(handle_, limit_ms) != WAIT_OBJECT_0) {
      throw failure{std::string{"the program did not end "} + what + " within " +
                    std::to_string(limit_ms / 1000) + " s"};
    }
    DWORD status = 0;
    check(GetExitCodeProcess(handle_, &status), "GetExitCodeProcess");
    return status;
  }

 private:
  HANDLE handle_;
  DWORD id_;
};

struct pipe_ends {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  pipe_ends() { check(CreatePipe(&read, &write, nullptr, 0), "CreatePipe"); }
  pipe_ends(const pipe_ends&) = delete;
  pipe_ends& operator=(const pipe_ends&) = delete;
  ~pipe_ends() { close(); }
  void close() {
    if (read) CloseHandle(read);
    if (write) CloseHandle(write);
    read = write = nullptr;
  }
};

std::string hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
  return text;
}

void expect_status(DWORD expected, DWORD got, const std::string& what) {
  if (expected != got) {
    throw failure{what + ": expected status " + hex(expected) + ", got " + hex(got)};
  }
}

void expect_errors(const std::string& expected, const std::string& got, const std::string& what) {
  if (expected != got) {
    throw failure{what + ": expected standard error \"" + shown_bytes(expected) + "\", got \"" +
                  shown_bytes(got) + "\""};
  }
}

// A second process on the console at the far end of a pipe: it holds its end open and dies of
// Ctrl+C, as a program with no handler of its own does.
std::unique_ptr<process> start_idle(HANDLE in, HANDLE out, HANDLE err, DWORD flags = 0) {
  const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  check(ready != nullptr, "CreateEventW");
  auto idle = std::make_unique<process>(
      quoted(own_path()) + L" --idle " + std::to_wstring(reinterpret_cast<std::uintptr_t>(ready)),
      in, out, err, flags, ready);
  // A process that has not started all the way does not take Ctrl+C yet.
  const DWORD waited = WaitForSingleObject(ready, step_limit_ms);
  CloseHandle(ready);
  if (waited != WAIT_OBJECT_0)
    throw failure{"the process at the far end of the pipe never started"};
  return idle;
}

// The program on the terminal, with standard error in a file or on the terminal.
struct harness {
  terminal& con;
  std::wstring program;
  error_file errors;

  std::unique_ptr<process> start(bool errors_on_console = false, UINT code_page = 437,
                                 DWORD flags = 0) {
    con.reset(code_page);
    errors.clear();
    return std::make_unique<process>(quoted(program), con.input(), con.output(),
                                     errors_on_console ? con.output() : errors.handle(), flags);
  }
};

// Answers prompts up to the one given (0: the name prompt, 1: the Enter prompt, 2: the
// closing prompt) and returns the screen as it then stands.
std::wstring answer_up_to(terminal& con, int prompt, std::wstring_view name) {
  std::wstring shown = name_prompt;
  con.expect(shown, "the name prompt");
  if (prompt == 0) return shown;
  con.type(name);
  con.enter();
  shown = head(name);
  con.expect(shown, "the verdict and the Enter prompt");
  if (prompt == 1) return shown;
  con.enter();
  screen got;
  if (!poll_until([&] {
        got = con.read();
        return !got.rows.empty() && got.rows.back() == L"teraz naciskasz enter i koniec, zjebie";
      })) {
    throw failure{"the closing prompt never showed; got screen: " + describe(got)};
  }
  // The count row, two empty rows, the closing prompt.
  const std::wstring& count_row = got.rows[got.rows.size() < 4 ? 0 : got.rows.size() - 4];
  const std::size_t space = count_row.rfind(L' ');
  const int count =
      space == std::wstring::npos ? -1 : std::wcstol(count_row.c_str() + space, nullptr, 10);
  shown = whole_run(name, count);
  shown.pop_back();  // the last Enter is not typed yet
  con.expect(shown, "the whole dialogue up to the closing prompt");
  return shown;
}

// Answers the closing prompt and checks the end of a whole run: status 0, no report, and the
// screen as the dialogue left it.
void expect_whole_run(harness& h, const process& program, std::wstring_view shown,
                      const std::string& what) {
  h.con.enter();
  expect_status(0, program.wait("after the last Enter"), what);
  expect_errors("", h.errors.contents(), what);
  h.con.expect_unchanged(std::wstring{shown} + L"\n",
                         (what + ": the screen changed at the end").c_str());
}

const char* const prompt_names[] = {"name prompt", "Enter prompt", "closing prompt"};

// The cases, each a number of runs. A run throws failure or skip, or returns what it showed
// (if it is worth a line).

// The Windows that the driver runs on, as the test runner says it is set up: its ANSI and OEM
// code pages and the user's locale, "ACP OEMCP LCID" in TAUNT_EXPECTED_WINDOWS_LOCALE
// ("1252 437 0x0409" for US English, "1250 852 0x0415" for Polish), and a new console at the
// OEM code page.
std::string windows_locale(harness&, int) {
  const char* const expected = std::getenv("TAUNT_EXPECTED_WINDOWS_LOCALE");
  if (!expected) throw skip{"TAUNT_EXPECTED_WINDOWS_LOCALE is not set: nothing to compare with"};
  char got[64];
  std::snprintf(got, sizeof got, "%u %u 0x%04lX", GetACP(), GetOEMCP(),
                static_cast<unsigned long>(GetUserDefaultLCID()));
  if (std::string_view{got} != expected) {
    throw failure{std::string{"expected code pages and locale \""} + expected + "\", got \"" + got +
                  "\""};
  }
  if (GetConsoleCP() != GetOEMCP() || GetConsoleOutputCP() != GetOEMCP()) {
    throw failure{"expected a new console at code page " + std::to_string(GetOEMCP()) +
                  ", got input " + std::to_string(GetConsoleCP()) + " and output " +
                  std::to_string(GetConsoleOutputCP())};
  }
  return std::string{"ANSI and OEM code pages and locale: "} + got + ", a new console at " +
         std::to_string(GetConsoleCP());
}

std::string polish_name(harness& h, int run) {
  const UINT code_page = std::vector<UINT>{437, 852, 1250, 65001}.at(static_cast<std::size_t>(run));
  const std::string what = "code page " + std::to_string(code_page);
  const std::wstring name = L"Zażółć gęślą jaźń";
  auto program = h.start(false, code_page);
  expect_whole_run(h, *program, answer_up_to(h.con, 2, name), what);
  return what + ": the whole dialogue, exactly";
}

std::string letter_outside_the_bmp(harness& h, int) {
  const std::wstring name = L"ąę\U0001F600ł";  // no "a": the second verdict
  auto program = h.start();
  expect_whole_run(h, *program, answer_up_to(h.con, 2, name), "a letter outside the BMP");
  return "the second verdict, and the surrogate pair as typed in every insult line";
}

std::string ctrl_z(harness& h, int run) {
  // Ctrl+Z ends input as it ends a text stream. Text typed before it on the same line is a
  // last line without a line break: at the name prompt it is the name, and the run goes on to
  // the next read; at the closing prompt it answers the prompt.
  struct ending {
    int prompt;
    const wchar_t* typed;
    std::wstring then_shown;
    DWORD status;
    std::string errors;
  };
  const ending endings[] = {
      {0, L"", L"", 1, input_ended},
      {1, L"", L"", 1, input_ended},
      {2, L"", L"", 1, input_ended},
      {0, L"abc", first_verdict + enter_prompt, 1, input_ended},
      {2, L"abc", L"", 0, ""},
      // Half a letter is still a letter, U+FFFD: a name, so the verdict follows.
      {0, L"\xD83D", second_verdict + enter_prompt, 1, input_ended},
  };
  const ending& e = endings[run];
  const std::string what =
      "Ctrl+Z after \"" + shown(e.typed) + "\" at the " + prompt_names[e.prompt];
  auto program = h.start();
  const std::wstring shown = answer_up_to(h.con, e.prompt, L"xyz");
  h.con.type(e.typed);
  h.con.ctrl_z();
  const ULONGLONG typed_at = GetTickCount64();
  h.con.enter();
  const DWORD status = program->wait(("after " + what).c_str());
  const ULONGLONG took = GetTickCount64() - typed_at;
  // The console echoes Ctrl+Z as ^Z, and the Enter.
  h.con.expect_unchanged(shown + e.typed + L"^Z\n" + e.then_shown,
                         (what + ": the screen is not where input ended").c_str());
  expect_errors(e.errors, h.errors.contents(), what);
  expect_status(e.status, status, what);
  return what + ": ended " + std::to_string(took) + " ms after the Enter";
}

// Ctrl+C from GenerateConsoleCtrlEvent, or typed, which also cancels the read under way. A
// terminal that cannot type Ctrl+C skips the typed runs; the others still run there.
std::string ctrl_c_at_prompts(harness& h, int run) {
  const bool typed = run / 6 == 1;
  const int prompt = run / 2 % 3;
  const bool errors_on_console = run % 2 == 1;
  const std::string what = std::string{typed ? "typed " : ""} + "Ctrl+C at the " +
                           prompt_names[prompt] + ", standard error " +
                           (errors_on_console ? "on the console" : "in a file");
  auto program = h.start(errors_on_console);
  std::wstring shown = answer_up_to(h.con, prompt, L"Zażółć gęślą jaźń");
  if (typed) {
    h.con.ctrl_c();
  } else {
    check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "GenerateConsoleCtrlEvent");
  }
  const DWORD status = program->wait(("after " + what).c_str());
  expect_status(control_c_exit, status, what);
  if (errors_on_console) {
    // On a line of its own, right after the prompt.
    if (screen_of(shown).cursor.X != 0) shown += L"\n";
    shown += L"taunt: interrupted\n";
    expect_errors("", h.errors.contents(), what);
  } else {
    expect_errors(interrupted, h.errors.contents(), what);
  }
  h.con.expect_unchanged(shown, (what + ": the screen is not as it was").c_str());
  return what + ": the report, STATUS_CONTROL_C_EXIT, nothing more on the screen";
}

// A program started in a process group of its own ignores Ctrl+C, as Windows has it. Typed,
// Ctrl+C still cancels the console read under way: that is no end of input.
std::string ignored_ctrl_c(harness& h, int) {
  const std::wstring name = L"Zażółć gęślą jaźń";
  auto program = h.start(false, 437, CREATE_NEW_PROCESS_GROUP);
  h.con.expect(name_prompt, "the name prompt");
  h.con.ctrl_c();
  Sleep(500);  // long enough for a handler to run, or the program to end, if it did
  expect_whole_run(h, *program, answer_up_to(h.con, 2, name), "an ignored Ctrl+C");
  return "typed at the name prompt, it changed nothing";
}

// A console that a program before left in other modes: the run adds the cooked modes that it
// reads and writes by, and puts back exactly what it found, whichever way it ends. Without
// ENABLE_LINE_INPUT, Enter is a lone CR and the read never ends; without
// ENABLE_PROCESSED_INPUT a typed Ctrl+C is a letter of the name; without ENABLE_ECHO_INPUT the
// name never shows; without ENABLE_PROCESSED_OUTPUT, CR and LF are drawn as letters.
std::string console_modes(harness& h, int run) {
  enum class ending { whole_run, ctrl_z, typed_ctrl_c, sent_ctrl_c };
  struct modes {
    DWORD input;
    DWORD output;
    ending end;
  };
  constexpr DWORD cooked_output = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  const modes rows[] = {
      {0x1F7, cooked_output, ending::whole_run},  // a new console's
      {0x7, cooked_output, ending::whole_run},
      {0x3, cooked_output, ending::whole_run},
      {0x1, cooked_output, ending::whole_run},
      {0x0, cooked_output, ending::whole_run},
      {0x6, cooked_output, ending::whole_run},
      {0x1F7, 0x0, ending::whole_run},
      {0x0, 0x0, ending::ctrl_z},  // the report's way out
      {0x0, 0x0, ending::typed_ctrl_c},
      {0x6, cooked_output, ending::typed_ctrl_c},
      {0x1, 0x0, ending::sent_ctrl_c},
  };
  const modes& m = rows[run];
  const char* const endings[] = {"the whole dialogue", "Ctrl+Z at the name prompt",
                                 "typed Ctrl+C at the name prompt",
                                 "Ctrl+C sent at the Enter prompt"};
  const std::string what = "input mode " + hex(m.input) + ", output mode " + hex(m.output) + ", " +
                           endings[static_cast<int>(m.end)];
  const std::wstring name = L"Zażółć gęślą jaźń";
  h.con.reset(437);
  h.errors.clear();
  DWORD input_before = 0;
  DWORD output_before = 0;
  check(GetConsoleMode(h.con.input(), &input_before) &&
            GetConsoleMode(h.con.output(), &output_before),
        "GetConsoleMode");
  // The console's own modes come back for the next run, whatever this one leaves.
  struct put_back {
    HANDLE input;
    HANDLE output;
    DWORD input_mode;
    DWORD output_mode;
    ~put_back() {
      SetConsoleMode(input, input_mode);
      SetConsoleMode(output, output_mode);
    }
  } const console_modes_back{h.con.input(), h.con.output(), input_before, output_before};
  check(SetConsoleMode(h.con.input(), m.input) && SetConsoleMode(h.con.output(), m.output),
        "SetConsoleMode");
  const auto expect_modes = [&](const std::string& when) {
    DWORD input = 0;
    DWORD output = 0;
    check(GetConsoleMode(h.con.input(), &input) && GetConsoleMode(h.con.output(), &output),
          "GetConsoleMode");
    if (input != m.input || output != m.output) {
      throw failure{what + ": " + when + " expected input mode " + hex(m.input) +
                    " and output mode " + hex(m.output) + ", got " + hex(input) + " and " +
                    hex(output)};
    }
  };
  expect_modes("before the run,");
  const auto program = std::make_unique<process>(quoted(h.program), h.con.input(), h.con.output(),
                                                 h.errors.handle());
  switch (m.end) {
    case ending::whole_run:
      expect_whole_run(h, *program, answer_up_to(h.con, 2, name), what);
      break;
    case ending::ctrl_z: {
      const std::wstring shown = answer_up_to(h.con, 0, name);
      h.con.ctrl_z();
      h.con.enter();
      expect_status(1, program->wait(("after " + what).c_str()), what);
      expect_errors(input_ended, h.errors.contents(), what);
      h.con.expect_unchanged(shown + L"^Z\n", (what + ": the screen is not as it was").c_str());
      break;
    }
    case ending::typed_ctrl_c:
    case ending::sent_ctrl_c: {
      const bool typed = m.end == ending::typed_ctrl_c;
      const std::wstring shown = answer_up_to(h.con, typed ? 0 : 1, name);
      if (typed) {
        h.con.ctrl_c();
      } else {
        check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "GenerateConsoleCtrlEvent");
      }
      expect_status(control_c_exit, program->wait(("after " + what).c_str()), what);
      expect_errors(interrupted, h.errors.contents(), what);
      h.con.expect_unchanged(shown, (what + ": the screen is not as it was").c_str());
      break;
    }
  }
  expect_modes("after the run,");
  return what + ": as set, the modes read back after the end";
}

bool is_count_row(const std::wstring& row) {
  return row.rfind(L"ta liczba nie dla psa, a dla autora: ", 0) == 0;
}

// Whether the closing prompt is on the cursor's row or, with the report on a line of its own
// after it, two rows above: read from the console itself, which a pseudo console's stream shows
// only later.
bool closing_prompt_held(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  check(GetConsoleScreenBufferInfo(output, &info), "GetConsoleScreenBufferInfo");
  const SHORT cursor_row = info.dwCursorPosition.Y;
  for (SHORT y = cursor_row; y >= 0 && y >= cursor_row - 2; --y) {
    std::wstring row(screen_width, L' ');
    DWORD got = 0;
    check(ReadConsoleOutputCharacterW(output, row.data(), screen_width, {0, y}, &got),
          "ReadConsoleOutputCharacterW");
    row.erase(row.find_last_not_of(L' ') + 1);
    if (L"\n\n" + row == closing_prompt) return true;
  }
  return false;
}

std::string ctrl_c_during_insult_lines(harness& h, int) {
  // Long enough that the insult lines take a while, and no line of the screen ends exactly at
  // the width.
  std::wstring name(20000, L' ');
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<wchar_t>(L'b' + i % 25);
  const std::wstring head_shown = head(name) + L"\n";
  const SHORT first_insult_row = static_cast<SHORT>(screen_of(head_shown).rows.size());
  auto program = h.start(true);
  answer_up_to(h.con, 1, name);
  h.con.enter();
  COORD before{};
  if (!poll_until([&] { return (before = h.con.cursor()).Y > first_insult_row + 20; })) {
    throw failure{"the insult lines never came; got screen: " + describe(h.con.read())};
  }
  // However long the output, it can be over before the console delivers the event, and the
  // system runs the program's handler on a thread of its own, which a loaded machine can start
  // late while the main thread writes on. The driver is on the console too and gets the same
  // event; what the console holds then says which of the two a run that ran on to the count
  // line was. Either way such a run shows nothing and is drawn again; a program that let
  // Ctrl+C stop none of its output would run out of draws (drive() allows as many more as the
  // case has runs) and fail.
  const int events_before = ctrl_c_events();
  check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "GenerateConsoleCtrlEvent");
  if (!ctrl_c_arrived(events_before, step_limit_ms)) {
    throw failure{"Ctrl+C never reached the driver, on the same console"};
  }
  const bool over_first = closing_prompt_held(h.con.output());
  const DWORD status = program->wait("after Ctrl+C during the insult lines");
  expect_status(control_c_exit, status, "Ctrl+C during the insult lines");
  h.con.settle();
  screen got = h.con.read();
  if (got.rows.empty() || got.rows.back() != L"taunt: interrupted" || got.cursor.X != 0 ||
      got.cursor.Y != static_cast<SHORT>(got.rows.size())) {
    throw failure{"the report is not the last line on the screen, on a line of its own: " +
                  describe(got)};
  }
  got.rows.pop_back();
  if (const auto count_row = std::find_if(got.rows.begin(), got.rows.end(), is_count_row);
      count_row != got.rows.end()) {
    const std::string count = utf8(count_row->substr(count_row->rfind(L' ') + 1));
    throw again{"all " + count + " insult lines reached the screen: " +
                (over_first ? "the output was over before Ctrl+C came"
                            : "the program's handler came after the rest of the output")};
  }
  // A driver held up long enough sends Ctrl+C so late that the classic console's buffer fills
  // and scrolls, and the rows that would show the dialogue from its start are gone.
  if (got.cursor.Y >= screen_height - 1) {
    throw again{"the screen buffer scrolled before the output stopped"};
  }
  // Everything above the report is the dialogue up to some point in the insult lines.
  std::wstring dialogue = head_shown;
  while (screen_of(dialogue).rows.size() < got.rows.size() + 1) dialogue += insult(name);
  screen expected = screen_of(dialogue);
  expected.rows.resize(got.rows.size());
  const std::wstring& last = got.rows.back();
  if (last.size() <= expected.rows.back().size() &&
      expected.rows.back().compare(0, last.size(), last) == 0) {
    expected.rows.back() = last;  // the output stopped in that row
  }
  expected.cursor = got.cursor;
  if (!(got == expected)) {
    throw failure{"the screen above the report is not the dialogue; " + difference(expected, got)};
  }
  std::size_t cells = 0;
  for (std::size_t y = static_cast<std::size_t>(before.Y); y < got.rows.size(); ++y) {
    cells += got.rows[y].size();
  }
  return "stopped in the insult lines, the report last on the screen; " + std::to_string(cells) +
         " letters written after Ctrl+C was sent (an insult line has " +
         std::to_string(insult(name).size() - 1) + ")";
}

std::string ctrl_break(harness& h, int) {
  // Ctrl+Break goes to a process group, here one of the program's own, which ignores Ctrl+C.
  auto program = h.start(false, 437, CREATE_NEW_PROCESS_GROUP);
  const std::wstring shown = answer_up_to(h.con, 1, L"Zażółć gęślą jaźń");
  if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, program->id())) {
    // Wine 8 has no Ctrl+Break, and says so this way.
    if (GetLastError() == ERROR_INVALID_HANDLE) {
      throw skip{
          "GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) fails with error 6 "
          "(ERROR_INVALID_HANDLE): this console does not send Ctrl+Break"};
    }
    throw failure{system_error("GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT)")};
  }
  expect_status(control_c_exit, program->wait("after Ctrl+Break"), "Ctrl+Break");
  expect_errors(interrupted, h.errors.contents(), "Ctrl+Break");
  h.con.expect_unchanged(shown, "Ctrl+Break: the screen is not as it was");
  return "Ctrl+Break at the Enter prompt: the report, STATUS_CONTROL_C_EXIT";
}

// Ctrl+C also ends the process that writes the program's input: the end of input that this
// causes must neither report itself nor decide the status.
std::string ctrl_c_ends_the_input_pipe(harness& h, int run) {
  const std::string what = "run " + std::to_string(run + 1);
  h.con.reset(437);
  h.errors.clear();
  pipe_ends input;
  auto writer = start_idle(h.con.input(), input.write, h.errors.handle());
  process program{quoted(h.program), input.read, h.con.output(), h.errors.handle()};
  input.close();
  h.con.expect(name_prompt, "the name prompt");
  check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "GenerateConsoleCtrlEvent");
  const DWORD status = program.wait("after Ctrl+C");
  writer->wait("after Ctrl+C (the writer)");
  expect_errors(interrupted, h.errors.contents(), what);
  expect_status(control_c_exit, status, what);
  h.con.expect_unchanged(name_prompt, (what + ": the screen is not as it was").c_str());
  return {};
}

// The same for the output: its reader dies of Ctrl+C while the program is blocked writing.
std::string ctrl_c_ends_the_output_pipe(harness& h, int run) {
  const std::string what = "run " + std::to_string(run + 1);
  // Far more than a pipe holds, so that the first insult line blocks.
  const std::string typed = std::string(1 << 20, 'x') + "\r\n\r\n\r\n";
  h.con.reset(437);
  h.errors.clear();
  pipe_ends output;
  pipe_ends input;
  auto reader = start_idle(output.read, h.con.output(), h.errors.handle());
  process program{quoted(h.program), input.read, output.write, h.errors.handle()};
  CloseHandle(output.write);
  output.write = nullptr;
  // The program reads its name while this is written, and blocks on its first insult line.
  DWORD written = 0;
  check(WriteFile(input.write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr),
        "WriteFile");
  // Blocked: the pipe holds as much as it will.
  DWORD held = 0;
  DWORD before = 0;
  if (!poll_until([&] {
        before = held;
        check(PeekNamedPipe(output.read, nullptr, 0, nullptr, &held, nullptr), "PeekNamedPipe");
        Sleep(20);
        return held > 0 && held == before;
      })) {
    throw failure{what + ": the program never blocked writing"};
  }
  CloseHandle(output.read);
  output.read = nullptr;
  check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "GenerateConsoleCtrlEvent");
  const DWORD status = program.wait("after Ctrl+C");
  reader->wait("after Ctrl+C (the reader)");
  expect_errors(interrupted, h.errors.contents(), what);
  expect_status(control_c_exit, status, what);
  return {};
}

// Standard streams that Ctrl+C must not wait for, and streams in the modes other hosts leave.

// Bytes written through a file: standard input given ready, or standard output read back.
class byte_file {
 public:
  explicit byte_file(std::string_view bytes = {}) {
    DWORD written = 0;
    check(bytes.empty() || (WriteFile(file_.handle(), bytes.data(),
                                      static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                            written == bytes.size()),
          "WriteFile");
    check(SetFilePointer(file_.handle(), 0, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER,
          "SetFilePointer");
  }
  HANDLE handle() const { return file_.handle(); }
  std::string contents() const { return file_.contents(); }

 private:
  error_file file_;
};

// Appends what the pipe holds now to got, without waiting for more.
void read_what_is_there(HANDLE read_end, std::string& got) {
  DWORD held = 0;
  while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &held, nullptr) && held > 0) {
    std::string chunk(held, '\0');
    DWORD size = 0;
    check(ReadFile(read_end, chunk.data(), held, &size, nullptr), "ReadFile");
    got.append(chunk, 0, size);
  }
}

// A pipe that nobody reads: a peer on the console that ignores Ctrl+C holds its read end, and
// so does the driver, which reads it only once the program has ended. Filled to the last byte
// if asked, by writes that do not wait: the first that takes nothing finds it full.
class stuck_pipe {
 public:
  stuck_pipe(harness& h, bool full) {
    check(CreatePipe(&read_, &write_, nullptr, 0), "CreatePipe");
    peer_ = start_idle(read_, h.con.output(), h.errors.handle(), CREATE_NEW_PROCESS_GROUP);
    if (full) fill();
  }
  stuck_pipe(const stuck_pipe&) = delete;
  stuck_pipe& operator=(const stuck_pipe&) = delete;
  ~stuck_pipe() {
    peer_.reset();
    CloseHandle(read_);
    CloseHandle(write_);
  }

  HANDLE write() const { return write_; }

  // Whole pages, then into the last gap; back to waiting writes for the program, which
  // shares the handle's mode.
  void fill() const {
    constexpr std::size_t most = 1 << 24;  // far more than any pipe here holds
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    check(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr), "SetNamedPipeHandleState");
    std::size_t filled = 0;
    for (const std::size_t piece : {std::size_t{4096}, std::size_t{1}}) {
      const std::string block(piece, 'f');
      DWORD written = 0;
      while (filled < most &&
             WriteFile(write_, block.data(), static_cast<DWORD>(piece), &written, nullptr) &&
             written > 0) {
        filled += written;
      }
    }
    mode = PIPE_READMODE_BYTE | PIPE_WAIT;
    check(SetNamedPipeHandleState(write_, &mode, nullptr, nullptr), "SetNamedPipeHandleState");
    if (filled == 0 || filled >= most) {
      throw failure{"the pipe took " + std::to_string(filled) + " bytes without filling up"};
    }
  }

  // Until the pipe holds as much as it will, its writer blocked.
  void wait_until_blocked(const std::string& what) const {
    DWORD held = 0;
    DWORD before = 0;
    if (!poll_until([&] {
          before = held;
          check(PeekNamedPipe(read_, nullptr, 0, nullptr, &held, nullptr), "PeekNamedPipe");
          Sleep(20);
          return held > 0 && held == before;
        })) {
      throw failure{what};
    }
  }

  // What the pipe holds; for after the program has ended.
  std::string drained() const {
    std::string bytes;
    read_what_is_there(read_, bytes);
    return bytes;
  }

 private:
  HANDLE read_ = nullptr;
  HANDLE write_ = nullptr;
  std::unique_ptr<process> peer_;
};

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Sends Ctrl+C and checks that the program ends as Ctrl+C ends it. A program that waited for
// its stuck streams would never end; how soon it ends is printed.
std::string expect_interrupted_end(const process& program, const std::string& what) {
  const ULONGLONG sent = GetTickCount64();
  check(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), "GenerateConsoleCtrlEvent");
  const DWORD status = program.wait(("after Ctrl+C, " + what).c_str());
  const ULONGLONG took = GetTickCount64() - sent;
  expect_status(control_c_exit, status, what);
  return what + ": ended " + std::to_string(took) + " ms after Ctrl+C";
}

std::string ctrl_c_with_streams_stuck(harness& h, int run) {
  enum class input_from { console, long_name, nothing, nowait_pipe };
  enum class errors_to { file, output_pipe, full_pipe };
  struct streams {
    const char* what;
    input_from input;
    bool output_stuck;  // on a pipe that nobody reads, the program blocked writing to it
    errors_to errors;
  };
  const streams setups[] = {
      {"both streams on one pipe that nobody reads", input_from::long_name, true,
       errors_to::output_pipe},
      {"output stuck, standard error free", input_from::long_name, true, errors_to::file},
      {"output stuck, standard error full", input_from::long_name, true, errors_to::full_pipe},
      {"at the name prompt, standard error full", input_from::console, false, errors_to::full_pipe},
      {"its own report stuck on a full standard error", input_from::nothing, false,
       errors_to::full_pipe},
      {"waiting on a non-blocking input pipe", input_from::nowait_pipe, false, errors_to::file},
  };
  const streams& s = setups[static_cast<std::size_t>(run) % std::size(setups)];
  const std::string what = s.what;
  h.con.reset(437);
  h.errors.clear();
  pipe_ends input;
  if (s.input == input_from::nowait_pipe) {
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    check(SetNamedPipeHandleState(input.read, &mode, nullptr, nullptr), "SetNamedPipeHandleState");
  }
  std::unique_ptr<stuck_pipe> output;
  std::unique_ptr<stuck_pipe> full;
  if (s.output_stuck) output = std::make_unique<stuck_pipe>(h, false);
  if (s.errors == errors_to::full_pipe) full = std::make_unique<stuck_pipe>(h, true);
  const HANDLE err = s.errors == errors_to::file          ? h.errors.handle()
                     : s.errors == errors_to::output_pipe ? output->write()
                                                          : full->write();
  process program{quoted(h.program), s.input == input_from::console ? h.con.input() : input.read,
                  s.output_stuck ? output->write() : h.con.output(), err};
  if (s.input == input_from::long_name) {
    // The program reads its name while this is written, and blocks on its first insult line.
    const std::string typed = std::string(1 << 20, 'x') + "\r\n\r\n\r\n";
    DWORD written = 0;
    check(WriteFile(input.write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr),
          "WriteFile");
    output->wait_until_blocked(what + ": the program never blocked writing");
  } else {
    h.con.expect(name_prompt, "the name prompt");
  }
  if (s.input == input_from::nothing) {
    CloseHandle(input.write);
    input.write = nullptr;
    Sleep(300);  // time to read the end of input and start the report, which cannot finish
    if (!program.running()) throw failure{what + ": the report did not block"};
  }
  if (s.input == input_from::nowait_pipe) Sleep(300);  // well into the waiting
  std::string shown = expect_interrupted_end(program, what);
  if (s.errors == errors_to::file) expect_errors(interrupted, h.errors.contents(), what);
  if (s.errors == errors_to::output_pipe) {
    const std::size_t reports = occurrences(output->drained(), interrupted);
    if (reports > 1) throw failure{what + ": " + std::to_string(reports) + " reports"};
    shown += reports == 1 ? ", its report in the pipe" : ", its report dropped";
  }
  return shown;
}

// What a run with both prompts answered writes when its input is not the console: the
// dialogue without the echo of what is typed.
std::wstring redirected_run(std::wstring_view name, int count) {
  const bool has_a = name.find(L'a') != std::wstring_view::npos;
  std::wstring text = name_prompt + (has_a ? first_verdict : second_verdict) + enter_prompt;
  for (int i = 0; i < count; ++i) text += insult(name);
  return text + L"\n\nta liczba nie dla psa, a dla autora: " + std::to_wstring(count) + L"\n" +
         closing_prompt;
}

// Text as the program writes it redirected: UTF-8, with CR LF.
std::string redirected_text(std::wstring_view wide) {
  std::string bytes;
  for (const char c : utf8(wide)) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

// The same as bytes, UTF-8 with CR LF, the name as the bytes it was given.
std::string redirected_bytes(std::string_view name, bool has_a, int count) {
  // insult() around a marker, for its two halves.
  const std::wstring line = insult(L"\x1F");
  const std::size_t marker = line.find(L'\x1F');
  const std::string before = redirected_text(line.substr(0, marker));
  const std::string after = redirected_text(line.substr(marker + 1));
  std::string bytes =
      redirected_text(name_prompt + (has_a ? first_verdict : second_verdict) + enter_prompt);
  for (int i = 0; i < count; ++i) bytes += before + std::string{name} + after;
  return bytes + redirected_text(L"\n\nta liczba nie dla psa, a dla autora: " +
                                 std::to_wstring(count) + L"\n" + closing_prompt);
}

// The count in output written as redirected_bytes() writes it; -1 if there is none.
int count_in(const std::string& bytes) {
  const std::string label = utf8(L"ta liczba nie dla psa, a dla autora: ");
  const std::size_t at = bytes.rfind(label);
  return at == std::string::npos ? -1 : std::atoi(bytes.c_str() + at + label.size());
}

void expect_bytes(const std::string& expected, const std::string& got, const std::string& what) {
  if (expected == got) return;
  std::size_t at = 0;
  while (at < expected.size() && at < got.size() && expected[at] == got[at]) ++at;
  const auto around = [at](const std::string& bytes) {
    const std::size_t from = at > 20 ? at - 20 : 0;
    return "\"" + shown_bytes(std::string_view{bytes}.substr(from, 60)) + "\"";
  };
  throw failure{what + ": expected " + std::to_string(expected.size()) + " bytes, got " +
                std::to_string(got.size()) + "; first difference at byte " + std::to_string(at) +
                ":\n  expected " + around(expected) + "\n  got      " + around(got)};
}

// The processor time a process has used, user and kernel, in milliseconds.
std::uint64_t cpu_ms(const process& program) {
  const HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, program.id());
  check(handle != nullptr, "OpenProcess");
  FILETIME created{};
  FILETIME ended{};
  FILETIME kernel{};
  FILETIME user{};
  const BOOL got = GetProcessTimes(handle, &created, &ended, &kernel, &user);
  CloseHandle(handle);
  check(got, "GetProcessTimes");
  const auto ticks = [](const FILETIME& t) {
    return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
  };
  return (ticks(kernel) + ticks(user)) / 10000;  // in units of 100 ns
}

// Standard input in non-blocking mode, as a Cygwin or MSYS2 terminal leaves it, and each line
// late: the program waits for it as it would on a blocking pipe.
// The second run gives the program a handle that may read but not ask the pipe's mode (no
// FILE_READ_ATTRIBUTES): the read's ERROR_NO_DATA, which Microsoft documents for an empty
// non-blocking pipe only, is waited out all the same.
std::string nowait_input(harness& h, int run) {
  const std::wstring name = L"Zażółć gęślą jaźń";
  constexpr DWORD line_gap_ms = 1000;
  h.errors.clear();
  pipe_ends input;
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  check(SetNamedPipeHandleState(input.read, &mode, nullptr, nullptr), "SetNamedPipeHandleState");
  HANDLE given = input.read;
  if (run == 1) {
    check(DuplicateHandle(GetCurrentProcess(), input.read, GetCurrentProcess(), &given,
                          FILE_READ_DATA | SYNCHRONIZE, FALSE, 0),
          "DuplicateHandle");
    DWORD state = 0;
    if (GetNamedPipeHandleStateW(given, &state, nullptr, nullptr, nullptr, nullptr, 0)) {
      CloseHandle(given);
      throw skip{"a handle without FILE_READ_ATTRIBUTES tells the pipe's mode here"};
    }
  }
  byte_file output;
  process program{quoted(h.program), given, output.handle(), h.errors.handle()};
  if (given != input.read) CloseHandle(given);
  for (const std::string& line : {utf8(name) + "\r\n", std::string{"\r\n"}, std::string{"\r\n"}}) {
    Sleep(line_gap_ms);
    DWORD written = 0;
    check(WriteFile(input.write, line.data(), static_cast<DWORD>(line.size()), &written, nullptr),
          "WriteFile");
  }
  expect_status(0, program.wait("after the last line"), "non-blocking input");
  expect_errors("", h.errors.contents(), "non-blocking input");
  DWORD state = 0;
  check(GetNamedPipeHandleStateW(input.read, &state, nullptr, nullptr, nullptr, nullptr, 0),
        "GetNamedPipeHandleStateW");
  if ((state & PIPE_NOWAIT) == 0) throw failure{"the program made its input pipe blocking"};
  const std::string got = output.contents();
  expect_bytes(redirected_bytes(utf8(name), true, count_in(got)), got,
               "the output with non-blocking input");
  // Three gaps of waiting: a program that spun through them would use about as much time.
  // (Wine reports no processor time of another process past its start, so there this check
  // sees nothing; Windows reports it all.)
  const std::uint64_t used = cpu_ms(program);
  if (used > 3 * line_gap_ms / 2) {
    throw failure{"non-blocking input: " + std::to_string(used) +
                  " ms of processor time over 3 s of waiting; it spins"};
  }
  return std::string{run == 1 ? "a handle that cannot ask the mode: " : ""} +
         "the whole dialogue, lines 1 s apart; " + std::to_string(used) +
         " ms of processor time in all";
}

// Standard output in non-blocking mode on a pipe of 64 KiB, as Cygwin makes them, read slowly:
// a write that does not fit is waited out, not taken for a failure.
std::string nowait_output(harness& h, int) {
  std::wstring name(100000, L' ');
  for (std::size_t i = 0; i < name.size(); ++i) {
    name[i] = i % 7 == 0 ? L'ż' : static_cast<wchar_t>(L'b' + i % 25);
  }
  h.errors.clear();
  byte_file input{utf8(name) + "\r\n\r\n\r\n"};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  check(CreatePipe(&read, &write, nullptr, 65536), "CreatePipe");
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!SetNamedPipeHandleState(write, &mode, nullptr, nullptr)) {
    const std::string why = system_error("SetNamedPipeHandleState on the write end");
    CloseHandle(read);
    CloseHandle(write);
    throw failure{why};
  }
  const process program{quoted(h.program), input.handle(), write, h.errors.handle()};
  CloseHandle(write);
  Sleep(1000);  // the pipe fills up and the program waits
  std::string got;
  std::string chunk(1 << 16, '\0');
  DWORD size = 0;
  while (ReadFile(read, chunk.data(), static_cast<DWORD>(chunk.size()), &size, nullptr)) {
    got.append(chunk, 0, size);
    Sleep(2);
  }
  CloseHandle(read);
  expect_status(0, program.wait("after its output was read"), "non-blocking output");
  expect_errors("", h.errors.contents(), "non-blocking output");
  expect_bytes(redirected_bytes(utf8(name), false, count_in(got)), got,
               "the output on a non-blocking pipe");
  return std::to_string(got.size()) + " bytes exactly, read slowly; " +
         std::to_string(cpu_ms(program)) + " ms of processor time in all";
}

// A name piped in the console's own code page, as cmd.exe's `echo` hands it over, shows as
// typed at the console; redirected, the output carries its bytes unchanged. cmd encodes what
// it pipes by the console's output code page (Wine's cmd does; Microsoft's was not run here),
// and the console decodes narrow bytes by it, so the input code page, set apart from it, is
// not the one.
std::string piped_code_page_name(harness& h, int run) {
  struct piped {
    UINT code_page;  // the output code page, in which the name is piped
    UINT input_code_page;
    const wchar_t* name;
    bool to_console;
  };
  const piped names[] = {
      {852, 852, L"Zażółć gęślą jaźń", true},  {437, 437, L"Müller Ñandú", true},
      {852, 852, L"Zażółć gęślą jaźń", false}, {1250, 852, L"Zażółć gęślą jaźń", true},
      {852, 1250, L"Zażółć gęślą jaźń", true}, {852, 65001, L"Zażółć gęślą jaźń", true},
  };
  const piped& p = names[run];
  const std::wstring name = p.name;
  const std::string what =
      "code page " + std::to_string(p.code_page) +
      (p.input_code_page != p.code_page ? ", input code page " + std::to_string(p.input_code_page)
                                        : std::string{}) +
      ", output " + (p.to_console ? "on the console" : "in a file");
  std::string bytes(name.size(), '\0');
  BOOL lost = FALSE;
  const int size = WideCharToMultiByte(p.code_page, WC_NO_BEST_FIT_CHARS, name.data(),
                                       static_cast<int>(name.size()), bytes.data(),
                                       static_cast<int>(bytes.size()), nullptr, &lost);
  if (size != static_cast<int>(name.size()) || lost) {
    throw failure{what + ": the name does not go into the code page"};
  }
  h.con.reset(p.code_page);
  check(SetConsoleCP(p.input_code_page), "SetConsoleCP");
  if (GetConsoleCP() != p.input_code_page || GetConsoleOutputCP() != p.code_page) {
    throw failure{what + ": the console did not take the two code pages"};
  }
  h.errors.clear();
  pipe_ends input;
  const std::string typed = bytes + "\r\n\r\n\r\n";
  DWORD written = 0;
  check(WriteFile(input.write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr),
        "WriteFile");
  CloseHandle(input.write);
  input.write = nullptr;
  byte_file output;
  const process program{quoted(h.program), input.read,
                        p.to_console ? h.con.output() : output.handle(), h.errors.handle()};
  expect_status(0, program.wait("with its input given"), what);
  expect_errors("", h.errors.contents(), what);
  if (!p.to_console) {
    const std::string got = output.contents();
    expect_bytes(redirected_bytes(bytes, true, count_in(got)), got, what);
    return what + ": the name's bytes unchanged";
  }
  const screen got = h.con.read();
  const auto count_row = std::find_if(got.rows.begin(), got.rows.end(), is_count_row);
  const int count =
      count_row == got.rows.end() ? -1 : std::stoi(count_row->substr(count_row->rfind(L' ') + 1));
  const screen expected = screen_of(redirected_run(name, count));
  if (!(got == expected)) throw failure{what + ": " + difference(expected, got)};
  return what + ": the name as typed in all " + std::to_string(count) + " insult lines";
}

// The end of piped input, with a console attached and without: the last line without a line
// break answers the closing prompt, and an end before it is reported. Prints how long each
// run takes from the closing of the pipe to the program's end: a run that ends well has no
// Ctrl+C handler to wait for.
std::string end_of_piped_input(harness& h, int run) {
  struct piped {
    const char* typed;
    bool console_attached;
  };
  const piped setups[] = {
      {"Ola\r\n\r\nx", true},
      {"Ola\r\n\r\nx", false},
      {"Ola\r\n", true},
      {"Ola\r\n", false},
  };
  const piped& p = setups[run];
  const bool ends_well = std::string_view{p.typed}.ends_with("x");
  const std::string what = "\"" + shown_bytes(p.typed) + "\", " +
                           (p.console_attached ? "a console attached" : "no console");
  // What the program writes before it waits for the end of its input.
  const std::string last_written = redirected_text(ends_well ? closing_prompt : enter_prompt);
  constexpr int repeats = 8;
  std::vector<double> took_ms;
  for (int i = 0; i < repeats; ++i) {
    h.con.reset(437);
    h.errors.clear();
    pipe_ends input;
    pipe_ends output;
    DWORD written = 0;
    const std::string_view typed = p.typed;
    check(WriteFile(input.write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr),
          "WriteFile");
    process program{quoted(h.program), input.read, output.write, h.errors.handle(),
                    p.console_attached ? 0u : static_cast<DWORD>(DETACHED_PROCESS)};
    CloseHandle(output.write);
    output.write = nullptr;
    std::string got;
    if (!poll_until([&] {
          read_what_is_there(output.read, got);
          return got.ends_with(last_written);
        })) {
      throw failure{what + ": the program never came to wait for the end of its input; got \"" +
                    shown_bytes(got) + "\""};
    }
    LARGE_INTEGER frequency{};
    LARGE_INTEGER closed{};
    LARGE_INTEGER ended{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&closed);
    CloseHandle(input.write);
    input.write = nullptr;
    const DWORD status = program.wait("after its input pipe was closed");
    QueryPerformanceCounter(&ended);
    took_ms.push_back(1000.0 * static_cast<double>(ended.QuadPart - closed.QuadPart) /
                      static_cast<double>(frequency.QuadPart));
    read_what_is_there(output.read, got);
    if (ends_well) {
      expect_status(0, status, what);
      expect_errors("", h.errors.contents(), what);
      expect_bytes(redirected_bytes("Ola", true, count_in(got)), got, what);
    } else {
      expect_status(1, status, what);
      expect_errors(input_ended, h.errors.contents(), what);
      expect_bytes(redirected_text(name_prompt + first_verdict + enter_prompt), got, what);
    }
  }
  std::sort(took_ms.begin(), took_ms.end());
  char figures[160];
  std::snprintf(figures, sizeof figures,
                ": %d runs, from the closed pipe to the end %.1f ms at least, %.1f ms in the "
                "middle, %.1f ms at most",
                repeats, took_ms.front(), took_ms[repeats / 2], took_ms.back());
  return what + figures;
}

// A handle of the driver's own to the same kernel object, as cmd's `2>&1` makes one.
HANDLE duplicate(HANDLE handle) {
  HANDLE copy = nullptr;
  check(DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS),
        "DuplicateHandle");
  return copy;
}

// Standard error in standard output's own pipe or file (`2>&1`, or `>>out.txt 2>>out.txt`):
// a report after a prompt starts a line of its own, as at a console, and one after a line
// that output ended does not. Standard error elsewhere gets the report alone, as before.
std::string shared_output_stream(harness& h, int run) {
  enum class shared { one_handle, duplicate, opened_twice, elsewhere };
  struct sharing {
    bool to_file;
    shared how;
    const char* typed;  // before the input ends
  };
  const sharing setups[] = {
      {false, shared::duplicate, ""},        {false, shared::one_handle, ""},
      {true, shared::duplicate, ""},         {true, shared::opened_twice, ""},
      {false, shared::duplicate, "Ola\r\n"}, {false, shared::elsewhere, ""},
  };
  const sharing& s = setups[run];
  const char* const hows[] = {"one handle", "a duplicated handle", "the file opened twice",
                              "standard error elsewhere"};
  const std::string what = std::string{s.to_file ? "a file, " : "a pipe, "} +
                           hows[static_cast<int>(s.how)] + ", \"" + shown_bytes(s.typed) + "\"";
  const bool at_prompt = std::string_view{s.typed}.empty();
  const std::string shown_before =
      redirected_text(at_prompt ? name_prompt : name_prompt + first_verdict + enter_prompt);
  // Two handles to one pipe are known for one from Windows 10 on, by CompareObjectHandles.
  const bool pipe_known =
      s.to_file || s.how == shared::one_handle ||
      GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles") != nullptr;
  const std::string own_line = at_prompt && s.how != shared::elsewhere && pipe_known ? "\r\n" : "";

  pipe_ends input;
  DWORD written = 0;
  const std::string_view typed = s.typed;
  check(WriteFile(input.write, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr),
        "WriteFile");
  CloseHandle(input.write);
  input.write = nullptr;

  // The output's handles, for the program; the driver keeps only what it reads back.
  pipe_ends output;
  pipe_ends elsewhere;
  wchar_t folder[MAX_PATH];
  wchar_t path[MAX_PATH];
  HANDLE out = output.write;
  HANDLE err = nullptr;
  HANDLE file = nullptr;
  // Appending, as `>>` opens it, so that two opens of the file do not write over each other.
  const auto open = [&path] {
    const HANDLE opened = CreateFileW(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    check(opened != INVALID_HANDLE_VALUE, "CreateFileW");
    return opened;
  };
  if (s.to_file) {
    check(GetTempPathW(MAX_PATH, folder) && GetTempFileNameW(folder, L"tnt", 0, path),
          "GetTempFileNameW");
    file = open();
    out = file;
  }
  switch (s.how) {
    case shared::one_handle:
      err = out;
      break;
    case shared::duplicate:
      err = duplicate(out);
      break;
    case shared::opened_twice:
      err = open();
      break;
    case shared::elsewhere:
      err = elsewhere.write;
      break;
  }
  DWORD status = 0;
  {
    const process program{quoted(h.program), input.read, out, err};
    if (err != out && err != elsewhere.write) CloseHandle(err);
    if (file != nullptr) CloseHandle(file);
    CloseHandle(output.write);
    output.write = nullptr;
    CloseHandle(elsewhere.write);
    elsewhere.write = nullptr;
    status = program.wait("with its input ended");
  }
  std::string got;
  if (s.to_file) {
    const HANDLE written_file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    check(written_file != INVALID_HANDLE_VALUE, "CreateFileW");
    got = read_to_end(written_file);
    CloseHandle(written_file);
  } else {
    got = read_to_end(output.read);
  }
  expect_status(1, status, what);
  if (s.how == shared::elsewhere) {
    expect_bytes(shown_before, got, what + ", standard output");
    expect_errors(input_ended, read_to_end(elsewhere.read), what);
    return what + ": the report alone, as before";
  }
  expect_bytes(shown_before + own_line + input_ended, got, what);
  return what + (own_line.empty() ? ": the report right after the output's ended line"
                                  : ": the report on a line of its own after the prompt");
}

// A named pipe whose server end the driver holds, and a client end for the program.
struct named_pipe {
  HANDLE server = nullptr;
  HANDLE client = nullptr;
  named_pipe(DWORD type_and_read_mode, DWORD client_read_mode) {
    static int made = 0;
    const std::wstring name = L"\\\\.\\pipe\\taunt-driver-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++made);
    server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, type_and_read_mode | PIPE_WAIT, 1,
                              1 << 16, 1 << 16, 0, nullptr);
    check(server != INVALID_HANDLE_VALUE, "CreateNamedPipeW");
    client = CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                         OPEN_EXISTING, 0, nullptr);
    check(client != INVALID_HANDLE_VALUE, "CreateFileW of the pipe");
    check(SetNamedPipeHandleState(client, &client_read_mode, nullptr, nullptr),
          "SetNamedPipeHandleState");
  }
  named_pipe(const named_pipe&) = delete;
  named_pipe& operator=(const named_pipe&) = delete;
  ~named_pipe() {
    CloseHandle(client);
    CloseHandle(server);
  }
  void write(std::string_view bytes) const {
    DWORD written = 0;
    check(WriteFile(server, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size(),
          "WriteFile to the pipe");
  }
};

// Standard input a pipe read in message mode, each write of its server one message, one of
// them longer than the program's read: a read that takes part of a message is a read.
std::string message_mode_input(harness& h, int run) {
  struct messages {
    std::size_t name_size;
    bool one_message;  // the name and both Enters in one message, or a message a line
  };
  const messages setups[] = {{100'000, true}, {100'000, false}, {5, false}};
  const messages& m = setups[run];
  std::string name(m.name_size, 'k');
  for (std::size_t i = 0; i < name.size(); i += 7) name[i] = 'o';
  const std::string what = std::to_string(m.name_size) + " bytes of name, " +
                           (m.one_message ? "one message" : "a message a line");
  h.errors.clear();
  const named_pipe input{PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, PIPE_READMODE_MESSAGE};
  byte_file output;
  const process program{quoted(h.program), input.client, output.handle(), h.errors.handle()};
  // Each write waits until the program has read all of it.
  if (m.one_message) {
    input.write(name + "\r\n\r\n\r\n");
  } else {
    for (const std::string& line : {name + "\r\n", std::string{"\r\n"}, std::string{"\r\n"}}) {
      input.write(line);
    }
  }
  const DWORD status = program.wait("after its last message");
  expect_errors("", h.errors.contents(), what);
  expect_status(0, status, what);
  const std::string got = output.contents();
  expect_bytes(redirected_bytes(name, false, count_in(got)), got, what);
  return what + ": the whole dialogue";
}

// A named pipe's server that disconnects its client (DisconnectNamedPipe) once the program
// has read what it wrote: the writer has gone, and the input has ended.
std::string disconnected_input(harness& h, int run) {
  struct disconnect {
    const char* typed;
    const std::wstring* last_shown;
  };
  const disconnect setups[] = {{"", &name_prompt}, {"Ola\r\n", &enter_prompt}};
  const disconnect& d = setups[run];
  const std::string what = "\"" + shown_bytes(d.typed) + "\" then disconnected";
  h.errors.clear();
  const named_pipe input{PIPE_TYPE_BYTE | PIPE_READMODE_BYTE, PIPE_READMODE_BYTE};
  pipe_ends output;
  const process program{quoted(h.program), input.client, output.write, h.errors.handle()};
  CloseHandle(output.write);
  output.write = nullptr;
  if (d.typed[0] != '\0') input.write(d.typed);
  const std::string shown_before = redirected_text(
      d.typed[0] == '\0' ? name_prompt : name_prompt + first_verdict + enter_prompt);
  std::string got;
  // The prompt shows once the program has read all that came before it.
  if (!poll_until([&] {
        read_what_is_there(output.read, got);
        return got.size() >= shown_before.size();
      })) {
    throw failure{what + ": the program never came to its prompt; got \"" + shown_bytes(got) +
                  "\""};
  }
  check(DisconnectNamedPipe(input.server), "DisconnectNamedPipe");
  expect_status(1, program.wait("after its pipe was disconnected"), what);
  got += read_to_end(output.read);
  expect_errors(input_ended, h.errors.contents(), what);
  expect_bytes(shown_before, got, what);
  return what + ": the input ended";
}

struct test_case {
  const char* name;
  std::string (*run)(harness&, int run);
  int runs;
  // A program ended in the middle of a console read can leave that read behind in the
  // console, to take the next line typed (Wine's console does): then each run gets a console
  // of its own.
  bool console_per_run;
  // Runs behind a pseudo console too: the cases that type at the program.
  bool pseudo_console = false;
};

constexpr int race_runs = 20;  // enough that a race cannot pass by luck
// For a whole case, so that a hang fails with the case's name before CTest's own limit ends the
// test: no run of a passing case comes near it, however slowly Wine or the machine runs.
constexpr DWORD case_limit_ms = 270000;

const test_case cases[] = {
    {"windows_locale", windows_locale, 1, false},
    {"polish_name", polish_name, 4, false, true},
    {"letter_outside_the_bmp", letter_outside_the_bmp, 1, false},
    {"ctrl_z", ctrl_z, 6, false, true},
    {"ctrl_c_at_prompts", ctrl_c_at_prompts, 12, true, true},
    {"ctrl_c_during_insult_lines", ctrl_c_during_insult_lines, 5, true, true},
    {"ctrl_break", ctrl_break, 1, true},
    {"ignored_ctrl_c", ignored_ctrl_c, 1, true, true},
    {"console_modes", console_modes, 11, true, true},
    {"ctrl_c_ends_the_input_pipe", ctrl_c_ends_the_input_pipe, race_runs, false},
    {"ctrl_c_ends_the_output_pipe", ctrl_c_ends_the_output_pipe, race_runs, false},
    {"ctrl_c_with_streams_stuck", ctrl_c_with_streams_stuck, 12, true},
    {"nowait_input", nowait_input, 2, false},
    {"nowait_output", nowait_output, 1, false},
    {"piped_code_page_name", piped_code_page_name, 6, false},
    {"end_of_piped_input", end_of_piped_input, 4, false},
    {"shared_output_stream", shared_output_stream, 6, false},
    {"message_mode_input", message_mode_input, 3, false},
    {"disconnected_input", disconnected_input, 2, false},
};

// Appends one skip, "RUN<TAB>REASON" (RUN empty for the whole host), to the file that
// TAUNT_DRIVER_SKIPS names: a runner that reads it tells a case run in part from one that
// passed, which the status cannot say to CTest.
void record_skip(const std::string& run, const std::string& reason) {
  const char* const file = std::getenv("TAUNT_DRIVER_SKIPS");
  if (file == nullptr || *file == '\0') return;
  const HANDLE out = CreateFileA(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  check(out != INVALID_HANDLE_VALUE, "CreateFileA(TAUNT_DRIVER_SKIPS)");
  std::string line = run + "\t" + reason;
  std::replace(line.begin(), line.end(), '\n', ' ');
  line += "\n";
  DWORD written = 0;
  const bool wrote =
      WriteFile(out, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) != 0 &&
      written == line.size();
  CloseHandle(out);
  check(wrote, "WriteFile(TAUNT_DRIVER_SKIPS)");
}

// A run that cannot show what it is for at this terminal is skipped, and the others go on.
// Status: 0, partly_skipped_status, skipped_status when every run was skipped, again_status
// or 1.
int run_all(const test_case& c, harness& h, int first, int last) {
  int skipped = 0;
  for (int run = first; run < last; ++run) {
    try {
      if (const std::string shown = c.run(h, run); !shown.empty()) say("  " + shown);
    } catch (const skip& reason) {
      say(std::string{"SKIPPED "} + c.name + " run " + std::to_string(run + 1) + ": " +
          reason.what());
      record_skip("run " + std::to_string(run + 1), reason.what());
      ++skipped;
    }
  }
  return skipped == 0 ? 0 : skipped == last - first ? skipped_status : partly_skipped_status;
}

// In a terminal of its own: runs first to last - 1 of the case.
int host(const test_case& c, const std::wstring& program, bool behind_pseudo_console, int first,
         int last) {
  // The driver's own standard handles lead to the test runner; no child needs them.
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    SetHandleInformation(GetStdHandle(which), HANDLE_FLAG_INHERIT, 0);
  }
  count_control_events();
  try {
    std::unique_ptr<terminal> term;
    if (behind_pseudo_console) {
      std::string why_not;
      term = open_pseudo_console(why_not);
      if (!term) throw skip{why_not};
    } else {
      term = std::make_unique<console>();
    }
    harness h{*term, program, {}};
    return run_all(c, h, first, last);
  } catch (const skip& reason) {
    say(std::string{"SKIPPED "} + c.name + ": " + reason.what());
    record_skip("", reason.what());
    return skipped_status;
  } catch (const again& reason) {
    say(std::string{"  once more: "} + reason.what());
    return again_status;
  } catch (const std::exception& problem) {
    say(std::string{"FAILED "} + c.name + ": " + problem.what());
    return 1;
  }
}

// Runs the case in copies of the driver that own a console from their start. (Under Wine with
// no display, AllocConsole gives a console that never answers, while the console made for a
// process started with CREATE_NO_WINDOW works there as on Windows.)
int drive(const test_case& c, const std::wstring& program, const std::wstring& host_name) {
  // Everything the case starts goes into the job, and goes when the driver goes.
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  check(job &&
            SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits),
        "SetInformationJobObject");
  const ULONGLONG began = GetTickCount64();
  // Behind a pseudo console every run has a console of its own anyway.
  const int per_host = c.console_per_run && host_name == L"console" ? 1 : c.runs;
  int attempts_left = c.runs;
  int skipped_hosts = 0;
  int hosts = 0;
  bool some_skipped = false;
  for (int first = 0; first < c.runs;) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = quoted(own_path()) + L" --host " + quoted(program) + L" " +
                           std::wstring{c.name, c.name + std::strlen(c.name)} + L" " + host_name +
                           L" " + std::to_wstring(first) + L" " + std::to_wstring(first + per_host);
    PROCESS_INFORMATION started{};
    check(CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                         CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &startup, &started),
          "CreateProcessW");
    check(AssignProcessToJobObject(job, started.hProcess), "AssignProcessToJobObject");
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    const ULONGLONG spent = GetTickCount64() - began;
    const DWORD left = spent < case_limit_ms ? static_cast<DWORD>(case_limit_ms - spent) : 0;
    if (WaitForSingleObject(started.hProcess, left) != WAIT_OBJECT_0) {
      TerminateJobObject(job, 1);
      say(std::string{"FAILED "} + c.name + ": not done within " +
          std::to_string(case_limit_ms / 1000) + " s");
      return 1;
    }
    DWORD status = 1;
    GetExitCodeProcess(started.hProcess, &status);
    CloseHandle(started.hProcess);
    if (status == again_status && attempts_left-- > 0) continue;
    if (status == again_status) {
      say(std::string{"FAILED "} + c.name + ": " + std::to_string(c.runs) +
          " attempts more than the runs, and still runs that showed nothing");
      return 1;
    }
    // Only the low byte of a status reaches the shell under an emulator: a crash must not
    // pass for a pass or a skip there.
    if (status != 0 && status != static_cast<DWORD>(skipped_status) &&
        status != static_cast<DWORD>(partly_skipped_status)) {
      return 1;
    }
    ++hosts;
    if (status == static_cast<DWORD>(skipped_status)) ++skipped_hosts;
    some_skipped = some_skipped || status != 0;
    first += per_host;
  }
  if (skipped_hosts == hosts) return skipped_status;
  // Status 0 either way, for CTest, which has no word for a case run in part.
  say(std::string{some_skipped ? "PARTLY SKIPPED " : "PASSED "} + c.name + ": " +
      std::to_string(c.runs) + " runs in " + std::to_string(GetTickCount64() - began) + " ms" +
      (some_skipped ? ", the runs marked SKIPPED above left out" : ""));
  return 0;
}

}  // namespace
}  // namespace driver

int wmain(int argc, wchar_t** argv) {
  using namespace driver;
  const std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == L"--idle") {
    // Holds the far end of a pipe until Ctrl+C ends this process.
    SetEvent(reinterpret_cast<HANDLE>(std::wcstoul(args[1].c_str(), nullptr, 10)));
    Sleep(INFINITE);
  }
  if (!args.empty() && args.size() <= 2 && args[0] == L"--stay") {
    stay_on_pseudo_console(args.size() == 2 ? args[1] : L"");
  }
  const bool hosted = args.size() == 6 && args[0] == L"--host";
  const std::size_t at = hosted ? 1 : 0;
  const std::wstring host_name = args.size() > at + 2 ? args[at + 2] : L"console";
  if ((!hosted && args.size() != 2 && args.size() != 3) ||
      (host_name != L"console" && host_name != L"pty")) {
    say("usage: console_driver TAUNT.EXE CASE [console|pty]");
    return 2;
  }
  const std::wstring& program = args[at];
  const std::string name = utf8(args[at + 1]);
  const bool pty = host_name == L"pty";
  for (const test_case& c : cases) {
    if (name != c.name) continue;
    if (pty && !c.pseudo_console) {
      say("the case " + name + " does not run behind a pseudo console");
      return 2;
    }
    try {
      return hosted ? host(c, program, pty, std::stoi(args[4]), std::stoi(args[5]))
                    : drive(c, program, host_name);
    } catch (const std::exception& problem) {
      say(std::string{"FAILED "} + c.name + ": " + problem.what());
      return 1;
    }
  }
  say("no such case: " + name);
  return 2;
}
