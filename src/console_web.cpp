// The console in a web browser: the page (src/web/shell.html) is the terminal. A read waits,
// suspended by Asyncify, until the page hands it a line; a write shows the bytes a piece at a
// time, giving the page's event loop a turn after each, so that a Ctrl+C typed during a long
// output is seen. A Ctrl+C ends the run from the page itself, while the program waits in one
// of these calls (setup too, for a Ctrl+C before the program was ready): the page writes the
// report, shows the status a shell would (130) and never resumes the program.
#include <emscripten.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "console.hpp"
#include "console_platform.hpp"
#include "texts.hpp"

// The page's side of each call: the state of the run, which src/web/shell.html hands the
// module as tauntConsole.
// clang-format off
EM_ASYNC_JS(void, web_setup, (const char* interrupted, std::size_t size), {
  await Module.tauntConsole.setup(HEAPU8.slice(interrupted, interrupted + size));
});
EM_ASYNC_JS(std::ptrdiff_t, web_read, (char* into, std::size_t room), {
  const line = await Module.tauntConsole.read(room);
  HEAPU8.set(line, into);
  return line.length;
});
EM_ASYNC_JS(void, web_write, (const char* bytes, std::size_t size), {
  await Module.tauntConsole.write(1, HEAPU8.slice(bytes, bytes + size));
});
EM_JS(void, web_write_error, (const char* bytes, std::size_t size), {
  Module.tauntConsole.write(2, HEAPU8.slice(bytes, bytes + size));
});
EM_JS(int, web_line_open, (), {
  return Module.tauntConsole.lineOpen() ? 1 : 0;
});
EM_JS(int, web_claim_end, (), {
  return Module.tauntConsole.claimEnd() ? 1 : 0;
});
// clang-format on

namespace taunt::console {
namespace {

// The most the page is shown at once: a name of 64 KiB or more comes in one write, which the
// page could not give way within.
constexpr std::size_t piece_size = 64 * 1024;

}  // namespace

result setup() {
  // A typed Ctrl+C is echoed as ^C, which leaves the line open: the report's own-line form.
  const std::string_view interrupted = texts::interrupted_line(true);
  web_setup(interrupted.data(), interrupted.size());
  return {};
}

// The browser's crypto.getRandomValues, through getentropy(). A browser without it cannot run
// the page's WebAssembly either, so there is nothing else to fall back on.
result entropy(std::uint32_t& word) {
  if (::getentropy(&word, sizeof word) != 0) {
    return {outcome::no_randomness, static_cast<system_code>(errno)};
  }
  return {};
}

namespace platform {

std::ptrdiff_t read_stdin(void* /*unused*/, char* into, std::size_t room, system_code& /*code*/) {
  return web_read(into, room);
}

bool write_stdout(void* /*unused*/, std::string_view bytes, system_code& /*code*/) {
  for (std::size_t at = 0; at < bytes.size(); at += piece_size) {
    web_write(bytes.data() + at, std::min(piece_size, bytes.size() - at));
  }
  return true;
}

// The page keeps what it was shown; there is nothing to hand back.
result close_stdout() { return {}; }

std::string_view describe(system_code code, std::span<char> storage) {
  if (::strerror_r(static_cast<int>(code), storage.data(), storage.size()) != 0) {
    return "unknown error";
  }
  return storage.data();
}

// The page runs one thing at a time: an interrupt that owns the end has stopped the program
// in a read or write, so the program never gets here after one.
void claim_normal_end() { static_cast<void>(web_claim_end()); }
bool claim_end_for_report() { return web_claim_end() != 0; }

// The page's screen shows the echo as well as the output, and knows where its last line ends.
bool report_needs_own_line() { return web_line_open() != 0; }

void write_error(std::string_view line) { web_write_error(line.data(), line.size()); }

}  // namespace platform
}  // namespace taunt::console
