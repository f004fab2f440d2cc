// The dialogue, written to read like one run of it from top to bottom.
#include "dialogue.hpp"

#include <string>
#include <string_view>

#include "texts.hpp"

namespace taunt {
namespace {

// Writes a prompt and makes sure it is on the screen before the program waits.
bool show(std::ostream& out, std::string_view prompt) {
  out << prompt;
  return static_cast<bool>(out.flush());
}

// Reads one line without its terminator, LF or CR LF. A last line without a terminator
// still counts; only input with nothing left in it fails.
bool read_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  const bool terminated = !in.eof();
  if (terminated && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace

int draw_run_count(std::mt19937& engine) {
  std::uniform_int_distribution<int> run_count{1, 255};
  return run_count(engine);
}

outcome run_dialogue(std::istream& in, std::ostream& out, std::mt19937& engine) {
  std::string k;
  std::string ignored;

  if (!show(out, texts::name_prompt)) return outcome::write_failed;
  if (!read_line(in, k)) return outcome::input_ended;

  // UTF-8 never uses the byte of "a" inside a multi-byte letter, so a byte search is exact.
  const bool has_a = k.find('a') != std::string::npos;
  out << (has_a ? texts::first_verdict : texts::second_verdict);

  if (!show(out, texts::enter_prompt)) return outcome::write_failed;
  if (!read_line(in, ignored)) return outcome::input_ended;

  const int run_count = draw_run_count(engine);
  for (int i = 0; i < run_count && out; ++i) {
    out << texts::insult_before << k << texts::insult_after;
  }
  out << texts::count_label << ' ' << std::to_string(run_count) << '\n';

  if (!show(out, texts::closing_prompt)) return outcome::write_failed;
  if (!read_line(in, ignored)) return outcome::input_ended;
  return outcome::finished;
}

}  // namespace taunt
