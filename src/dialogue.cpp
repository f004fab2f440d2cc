// The dialogue, written to read like one run of it from top to bottom.
#include "dialogue.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "texts.hpp"

namespace taunt {
namespace {

// Writes a prompt and makes sure it is on the screen before the program waits.
bool show(writer& out, std::string_view prompt) {
  out.put(prompt);
  return out.flush();
}

result write_failure(const writer& out) { return {outcome::write_failed, out.failure()}; }

bool ok(const result& read) { return read.how == outcome::ok; }

}  // namespace

int draw_run_count(std::mt19937& engine) {
  std::uniform_int_distribution<int> run_count{1, 255};
  return run_count(engine);
}

result run_dialogue(reader& in, writer& out, std::mt19937& engine) {
  name_buffer k;

  if (!show(out, texts::name_prompt)) return write_failure(out);
  if (const result read = in.read_line(k); !ok(read)) return read;

  // UTF-8 never uses the byte of "a" inside a multi-byte sequence, so a byte search is exact.
  const bool has_a = k.view().find('a') != std::string_view::npos;
  out.put(has_a ? texts::first_verdict : texts::second_verdict);

  if (!show(out, texts::enter_prompt)) return write_failure(out);
  if (const result read = in.skip_line(); !ok(read)) return read;

  const int run_count = draw_run_count(engine);
  for (int i = 0; i < run_count && !out.failed(); ++i) {
    out.put(texts::insult_before);
    out.put(k.view());
    out.put(texts::insult_after);
  }
  std::array<char, 4> digits{};  // 1 to 255
  auto* const count_end =
      std::to_chars(digits.data(), digits.data() + digits.size(), run_count).ptr;
  out.put(texts::count_label);
  out.put(" ");
  out.put({digits.data(), static_cast<std::size_t>(count_end - digits.data())});
  out.put("\n");

  if (!show(out, texts::closing_prompt)) return write_failure(out);
  if (const result read = in.skip_line(); !ok(read)) return read;
  return {};
}

}  // namespace taunt
