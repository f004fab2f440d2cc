// The pseudo console host of the console driver: a pseudo console opened for each program,
// typed at through its input pipe and read back from its output stream, which a thread of its
// own drains and draws into a screen.
#include "driver_pseudo_console.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace driver {

void vt_screen::feed(std::string_view bytes) {
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (continuation_bytes_ > 0 && (byte & 0xC0) == 0x80) {
      code_point_ = (code_point_ << 6) | (byte & 0x3F);
      if (--continuation_bytes_ == 0) {
        if (code_point_ > 0xFFFF) {
          put(static_cast<wchar_t>(0xD800 + ((code_point_ - 0x10000) >> 10)));
          put(static_cast<wchar_t>(0xDC00 + ((code_point_ - 0x10000) & 0x3FF)));
        } else {
          put(static_cast<wchar_t>(code_point_));
        }
      }
      continue;
    }
    if (continuation_bytes_ > 0) {  // a letter cut short
      continuation_bytes_ = 0;
      put(L'\xFFFD');
    }
    if (byte >= 0xC0 && state_ == state::text) {
      continuation_bytes_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
      code_point_ = byte & (0x3F >> continuation_bytes_);
      continue;
    }
    switch (state_) {
      case state::text:
        if (byte == 0x1B) {
          state_ = state::escape;
        } else if (byte < 0x20 || byte == 0x7F) {
          control(c);
        } else {
          put(static_cast<wchar_t>(byte));
        }
        break;
      case state::escape:
        parameters_.clear();
        if (c == '[') {
          state_ = state::csi;
        } else if (c == ']') {
          state_ = state::osc;
        } else if (byte >= 0x20 && byte <= 0x2F) {
          state_ = state::escape_intermediate;  // a character set chosen, say
        } else {
          state_ = state::text;  // a sequence of two bytes, nothing that draws
        }
        break;
      case state::escape_intermediate:
        if (byte >= 0x30) state_ = state::text;
        break;
      case state::csi:
        if (byte >= 0x40 && byte <= 0x7E) {
          state_ = state::text;
          sequence(c);
        } else {
          parameters_ += c;
        }
        break;
      case state::osc:  // a window title: ends with BEL or ESC backslash
        if (byte == 0x07 || byte == 0x1B) {
          title_ = parameters_.substr(std::min(parameters_.find(';') + 1, parameters_.size()));
          state_ = byte == 0x07 ? state::text : state::osc_escape;
        } else {
          parameters_ += c;
        }
        break;
      case state::osc_escape:
        state_ = state::text;
        break;
    }
  }
}

std::wstring& vt_screen::row(std::size_t y) {
  if (rows_.size() <= y) rows_.resize(y + 1);
  std::wstring& r = rows_[y];
  if (r.size() < static_cast<std::size_t>(screen_width)) r.resize(screen_width, L' ');
  return r;
}

void vt_screen::put(wchar_t unit) {
  if (wrap_pending_) {
    wrap_pending_ = false;
    x_ = 0;
    line_feed();
  }
  row(y_)[static_cast<std::size_t>(x_)] = unit;
  if (x_ == screen_width - 1) {
    wrap_pending_ = true;
  } else {
    ++x_;
  }
}

void vt_screen::line_feed() {
  ++y_;
  if (y_ > bottom()) top_ = y_ + 1 - static_cast<std::size_t>(height_);
  row(y_);
}

void vt_screen::control(char byte) {
  switch (byte) {
    case '\r':
      x_ = 0;
      wrap_pending_ = false;
      break;
    case '\n':
      wrap_pending_ = false;
      line_feed();
      break;
    case '\b':
      if (x_ > 0) --x_;
      wrap_pending_ = false;
      break;
    case '\t':
      x_ = std::min(screen_width - 1, (x_ / 8 + 1) * 8);
      break;
    default:  // a bell, say
      break;
  }
}

int vt_screen::parameter(std::size_t index, int otherwise) const {
  std::size_t from = 0;
  for (std::size_t i = 0; i < index; ++i) {
    from = parameters_.find(';', from);
    if (from == std::string::npos) return otherwise;
    ++from;
  }
  int value = 0;
  bool given = false;
  for (std::size_t i = from;
       i < parameters_.size() && parameters_[i] >= '0' && parameters_[i] <= '9'; ++i) {
    value = value * 10 + (parameters_[i] - '0');
    given = true;
  }
  return given && value > 0 ? value : otherwise;
}

void vt_screen::sequence(char final) {
  if (!parameters_.empty() && (parameters_[0] < '0' || parameters_[0] > ';')) {
    return;  // a private mode, the cursor shown or hidden, say: nothing that draws
  }
  const int n = parameter(0, 1);
  const auto width = static_cast<std::size_t>(screen_width);
  const auto blank = [this, width](std::size_t y, std::size_t from, std::size_t to) {
    std::wstring& r = row(y);
    std::fill(r.begin() + static_cast<std::ptrdiff_t>(std::min(from, width)),
              r.begin() + static_cast<std::ptrdiff_t>(std::min(to, width)), L' ');
  };
  const auto x = static_cast<std::size_t>(x_);
  wrap_pending_ = false;
  switch (final) {
    case 'A':
      y_ = std::max(top_, y_ >= static_cast<std::size_t>(n) ? y_ - static_cast<std::size_t>(n) : 0);
      break;
    case 'B':
      y_ = std::min(bottom(), y_ + static_cast<std::size_t>(n));
      break;
    case 'C':
      x_ = std::min(screen_width - 1, x_ + n);
      break;
    case 'D':
      x_ = std::max(0, x_ - n);
      break;
    case 'G':
      x_ = std::min(screen_width - 1, n - 1);
      break;
    case 'd':
      y_ = std::min(bottom(), top_ + static_cast<std::size_t>(n) - 1);
      break;
    case 'H':
    case 'f':
      y_ = std::min(bottom(), top_ + static_cast<std::size_t>(n) - 1);
      x_ = std::min(screen_width - 1, parameter(1, 1) - 1);
      break;
    case 'K': {
      const int how = parameter(0, 0);
      blank(y_, how == 0 ? x : 0, how == 1 ? x + 1 : width);
      break;
    }
    case 'J': {
      const int how = parameter(0, 0);
      if (how == 0) blank(y_, x, width);
      if (how == 1) blank(y_, 0, x + 1);
      for (std::size_t y = top_; y <= bottom(); ++y) {
        if (how == 2 || (how == 0 && y > y_) || (how == 1 && y < y_)) blank(y, 0, width);
      }
      break;
    }
    case 'X':
      blank(y_, x, x + static_cast<std::size_t>(n));
      break;
    case 'P': {
      std::wstring& r = row(y_);
      r.erase(std::min(x, width), std::min(static_cast<std::size_t>(n), width - x));
      r.resize(width, L' ');
      break;
    }
    case '@': {
      std::wstring& r = row(y_);
      r.insert(std::min(x, width), std::min(static_cast<std::size_t>(n), width - x), L' ');
      r.resize(width);
      break;
    }
    default:  // colours, modes, reports: nothing that draws
      break;
  }
  row(y_);
}

screen vt_screen::view() const {
  screen s;
  for (std::wstring r : rows_) {
    r.erase(r.find_last_not_of(L' ') + 1);
    s.rows.push_back(std::move(r));
  }
  while (!s.rows.empty() && s.rows.back().empty()) s.rows.pop_back();
  // A full last column puts the cursor where the next letter goes, as the classic console has
  // it.
  s.cursor = wrap_pending_ ? COORD{0, static_cast<SHORT>(y_ + 1)}
                           : COORD{static_cast<SHORT>(x_), static_cast<SHORT>(y_)};
  return s;
}

namespace {

// PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, which older headers lack.
constexpr DWORD_PTR pseudo_console_attribute = 0x00020016;
// The classic console's screen buffer: the same screens compare alike, and a name longer than a
// window's worth of rows still shows whole as it is typed.
constexpr SHORT pseudo_console_height = screen_height;
constexpr std::size_t stream_kept_for_messages = 800;

using create_pseudo_console = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, void**);
using close_pseudo_console = void(WINAPI*)(void*);

struct pseudo_console_api {
  create_pseudo_console create = nullptr;
  close_pseudo_console close = nullptr;
};

template <typename function>
function resolved(HMODULE module, const char* name) {
  // Through a function type without parameters, which any function pointer converts to.
  return reinterpret_cast<function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// One pseudo console with the driver attached to it, from its opening to its closing.
class session {
 public:
  // The driver attached to it, or with a name for two events, the copy there watching for
  // Ctrl+C: it sets NAME-ready once it watches and NAME-ctrl-c when one comes.
  session(const pseudo_console_api& api, SHORT height, const std::wstring& watch = {})
      : api_{api}, drawn_{height} {
    HANDLE input_read = nullptr;
    HANDLE output_write = nullptr;
    check(CreatePipe(&input_read, &input_write_, nullptr, 0) &&
              CreatePipe(&output_read_, &output_write, nullptr, 0),
          "CreatePipe");
    const HRESULT opened =
        api_.create({screen_width, height}, input_read, output_write, 0, &pseudo_console_);
    // The pseudo console holds ends of its own.
    CloseHandle(input_read);
    CloseHandle(output_write);
    if (FAILED(opened)) {
      throw failure{"CreatePseudoConsole failed with " + std::to_string(opened)};
    }
    // A host that cannot write stops: the stream is drained all the time.
    reader_ = CreateThread(nullptr, 0, drain, this, 0, nullptr);
    check(reader_ != nullptr, "CreateThread");
    start_copy(watch);
    if (watch.empty()) attach();
  }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  ~session() {
    if (input_ != INVALID_HANDLE_VALUE) {
      CloseHandle(input_);
      CloseHandle(output_);
      // Detached first: the console's closing would end the driver too.
      FreeConsole();
    }
    TerminateProcess(copy_, 1);
    CloseHandle(copy_);
    api_.close(pseudo_console_);
    CloseHandle(input_write_);
    // Once closed, the console has nothing more to say that matters; its host can take a while
    // to go, and with it the pipe.
    closing_ = true;
    for (int i = 0; i < 500 && WaitForSingleObject(reader_, 10) == WAIT_TIMEOUT; ++i) {
      CancelSynchronousIo(reader_);
    }
    CloseHandle(reader_);
    CloseHandle(output_read_);
  }

  HANDLE input() const { return input_; }
  HANDLE output() const { return output_; }
  HANDLE copy() const { return copy_; }
  // Signalled when the stream ends, as it does when the console's host goes.
  HANDLE reader() const { return reader_; }

  void write(std::string_view bytes) const {
    DWORD written = 0;
    check(WriteFile(input_write_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                    nullptr) &&
              written == bytes.size(),
          "WriteFile to the pseudo console");
  }

  screen read() const {
    const std::lock_guard lock{mutex_};
    return drawn_.view();
  }

  // Until what was written to the console before has come through the stream. A title set
  // now comes in the same frame of the stream or a later one, and one set once that has come,
  // in a frame after it: the second title's arrival is the event. A host that passes no titles
  // on leaves only the stream going quiet to go by.
  void settle() const {
    if (titles_pass_) {
      for (int round = 0; round < 2 && titles_pass_; ++round) {
        const std::string title = "console-driver-" + std::to_string(++titles_);
        SetConsoleTitleA(title.c_str());
        titles_pass_ = poll_until([&] {
          const std::lock_guard lock{mutex_};
          return drawn_.title() == title;
        });
      }
      if (titles_pass_) return;
    }
    std::size_t before = 0;
    std::size_t now = received();
    do {
      before = now;
      Sleep(100);
      now = received();
    } while (now != before);
  }

  std::size_t received() const {
    const std::lock_guard lock{mutex_};
    return received_;
  }

  std::string stream_end() const {
    const std::lock_guard lock{mutex_};
    return stream_end_;
  }

 private:
  static DWORD WINAPI drain(void* self) {
    auto& s = *static_cast<session*>(self);
    char chunk[4096];
    DWORD got = 0;
    while (!s.closing_ && ReadFile(s.output_read_, chunk, sizeof chunk, &got, nullptr) && got > 0) {
      const std::lock_guard lock{s.mutex_};
      s.drawn_.feed({chunk, got});
      s.received_ += got;
      s.stream_end_.append(chunk, got);
      if (s.stream_end_.size() > 2 * stream_kept_for_messages) {
        s.stream_end_.erase(0, s.stream_end_.size() - stream_kept_for_messages);
      }
    }
    return 0;
  }

  // A process started on a pseudo console is attached to it but given no console handles: a
  // copy of the driver started there lets the driver attach and open them itself.
  void start_copy(const std::wstring& watch) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    check(InitializeProcThreadAttributeList(attributes, 1, 0, &size),
          "InitializeProcThreadAttributeList");
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION started{};
    std::wstring command = L"\"" + own_path() + L"\" --stay " + watch;
    const BOOL created =
        UpdateProcThreadAttribute(attributes, 0, pseudo_console_attribute, pseudo_console_,
                                  sizeof pseudo_console_, nullptr, nullptr) &&
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                       EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                       &started);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    SetLastError(error);
    check(created, "CreateProcessW on the pseudo console");
    CloseHandle(started.hThread);
    copy_ = started.hProcess;
    copy_id_ = started.dwProcessId;
  }

  void attach() {
    FreeConsole();
    // The copy's console is there a moment after the copy is.
    if (!poll_until([this] { return AttachConsole(copy_id_) != 0; })) {
      throw failure{system_error("AttachConsole to the pseudo console")};
    }
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING, 0, nullptr);
    output_ =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherited, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (!GetConsoleMode(input_, &mode) || !GetConsoleMode(output_, &mode)) {
      throw failure{system_error("GetConsoleMode on the pseudo console's CONIN$ and CONOUT$")};
    }
  }

  pseudo_console_api api_;
  void* pseudo_console_ = nullptr;
  HANDLE input_write_ = nullptr;
  HANDLE output_read_ = nullptr;
  HANDLE reader_ = nullptr;
  HANDLE copy_ = nullptr;
  DWORD copy_id_ = 0;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  HANDLE output_ = INVALID_HANDLE_VALUE;
  std::atomic<bool> closing_{false};
  mutable std::mutex mutex_;
  vt_screen drawn_;
  std::size_t received_ = 0;
  mutable int titles_ = 0;
  mutable bool titles_pass_ = true;
  std::string stream_end_;
};

class pseudo_console final : public terminal {
 public:
  explicit pseudo_console(const pseudo_console_api& api) : api_{api} {}

  void reset(UINT code_page) override {
    now_.reset();
    now_ = std::make_unique<session>(api_, pseudo_console_height);
    check(SetConsoleCP(code_page) && SetConsoleOutputCP(code_page), "SetConsoleCP");
    if (GetConsoleCP() != code_page || GetConsoleOutputCP() != code_page) {
      throw failure{"the pseudo console did not take code page " + std::to_string(code_page)};
    }
  }
  HANDLE input() const override { return opened().input(); }
  HANDLE output() const override { return opened().output(); }

  // Each letter whole in one write: a host may decode each read on its own. A run of ASCII
  // cannot be cut inside a letter, so it goes in one write.
  void type(std::wstring_view units) override {
    constexpr std::size_t ascii_run_limit = 4096;
    for (std::size_t i = 0; i < units.size();) {
      std::size_t length = 0;
      while (i + length < units.size() && units[i + length] < 0x80 && length < ascii_run_limit) {
        ++length;
      }
      if (length == 0) {
        const bool pair = i + 1 < units.size() && units[i] >= 0xD800 && units[i] < 0xDC00 &&
                          units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000;
        if (!pair && units[i] >= 0xD800 && units[i] < 0xE000) {
          throw skip{
              "half a surrogate pair has no UTF-8 form: it cannot be typed at a pseudo "
              "console"};
        }
        length = pair ? 2 : 1;
      }
      opened().write(utf8(units.substr(i, length)));
      i += length;
    }
  }
  void enter() override { opened().write("\r"); }
  void ctrl_z() override { opened().write("\x1A"); }
  void ctrl_c() override {
    if (!probed_) probe_ctrl_c();
    if (ctrl_c_bytes_.empty()) {
      throw skip{"neither 0x03 nor ESC 0x03 written to the pseudo console raised CTRL_C_EVENT"};
    }
    opened().write(ctrl_c_bytes_);
  }

  screen read() const override { return opened().read(); }
  void settle() const override { opened().settle(); }
  std::string details() const override {
    return now_ ? "\n  the stream ended with: \"" + shown_bytes(now_->stream_end()) + "\"" : "";
  }

 private:
  const session& opened() const {
    if (!now_) throw failure{"no pseudo console is open"};
    return *now_;
  }

  // What the pseudo console takes as a typed Ctrl+C: on Windows the byte 0x03 raises
  // CTRL_C_EVENT, where another host may take it for the end of input and go, which ends the
  // stream (Wine's headless host does, and raises CTRL_C_EVENT for ESC 0x03). So each try is
  // in a pseudo console of its own, watched by the copy of the driver there, not the driver,
  // which can stay at the program's meanwhile.
  void probe_ctrl_c() {
    probed_ = true;
    const std::wstring watch = L"Local\\console-driver-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (watch + L"-ready").c_str());
    const HANDLE ctrl_c = CreateEventW(nullptr, TRUE, FALSE, (watch + L"-ctrl-c").c_str());
    check(ready && ctrl_c, "CreateEventW");
    for (const std::string_view bytes : {"\x03", "\x1B\x03"}) {
      ResetEvent(ready);
      ResetEvent(ctrl_c);
      const session trial{api_, pseudo_console_height, watch};
      if (WaitForSingleObject(ready, step_limit_ms) != WAIT_OBJECT_0) {
        throw failure{"the copy of the driver on the pseudo console never started"};
      }
      trial.write(bytes);
      // However slowly it comes, or until the copy or the console's host ends.
      const HANDLE any[] = {ctrl_c, trial.copy(), trial.reader()};
      if (WaitForMultipleObjects(3, any, FALSE, step_limit_ms) == WAIT_OBJECT_0) {
        ctrl_c_bytes_ = bytes;
        say("  the pseudo console takes \"" + shown_bytes(bytes) + "\" for Ctrl+C");
        break;
      }
    }
    CloseHandle(ready);
    CloseHandle(ctrl_c);
  }

  pseudo_console_api api_;
  std::unique_ptr<session> now_;
  bool probed_ = false;
  std::string ctrl_c_bytes_;
};

}  // namespace

std::unique_ptr<terminal> open_pseudo_console(std::string& why_not) {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  pseudo_console_api api;
  if (kernel) {
    api.create = resolved<create_pseudo_console>(kernel, "CreatePseudoConsole");
    api.close = resolved<close_pseudo_console>(kernel, "ClosePseudoConsole");
  }
  if (!api.create || !api.close) {
    why_not =
        "kernel32 has no CreatePseudoConsole and ClosePseudoConsole (Windows 10 1809 and later "
        "have them)";
    return nullptr;
  }
  return std::make_unique<pseudo_console>(api);
}

namespace {

HANDLE ctrl_c_seen = nullptr;

BOOL WINAPI watch_for_ctrl_c(DWORD event) {
  if (event == CTRL_C_EVENT && ctrl_c_seen) SetEvent(ctrl_c_seen);
  return TRUE;  // a typed Ctrl+C must leave the console its first process
}

}  // namespace

void stay_on_pseudo_console(const std::wstring& watch) {
  SetConsoleCtrlHandler(watch_for_ctrl_c, TRUE);
  if (!watch.empty()) {
    ctrl_c_seen = OpenEventW(EVENT_MODIFY_STATE, FALSE, (watch + L"-ctrl-c").c_str());
    if (const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (watch + L"-ready").c_str())) {
      SetEvent(ready);
    }
  }
  for (;;) Sleep(INFINITE);
}

}  // namespace driver
