// The fixed texts of the dialogue and of the failure reports, exactly as the user sees them.
// Kept as UTF-8; each constant is the complete sequence written, line breaks included.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "reader.hpp"

namespace taunt::texts {

inline constexpr std::string_view name_prompt = "dawaj imię chuju: ";
inline constexpr std::string_view first_verdict =
    "\n\nxd masz a w nazwie xddddd szacunek, ale jednak nie\n\n\n";
inline constexpr std::string_view second_verdict =
    "\n\nHOW DARE YOU! nie ma a w towim chujowym tekście!!!!\n\n\n";
inline constexpr std::string_view enter_prompt =
    "A teraz ciskasz z całej pety w ENTER I LECIMY DALEJ\n\n";
// The insult line is these two halves with the name between them.
inline constexpr std::string_view insult_before = "jeb się ";
inline constexpr std::string_view insult_after = ", debilu jebany, chujku pierdolony\n";
// The count line is this label, one space, the count and a line break.
inline constexpr std::string_view count_label = "\n\nta liczba nie dla psa, a dla autora:";
inline constexpr std::string_view closing_prompt = "\n\nteraz naciskasz enter i koniec, zjebie";

// Failure reports on standard error, each written as "taunt: " + report + line break; those
// with a reason from the system add ": " + the system's words for it (report_line below).
inline constexpr std::string_view program_name = "taunt";
inline constexpr std::string_view input_ended_report = "input ended before the dialogue finished";
inline constexpr std::string_view read_error_report = "read error";
inline constexpr std::string_view write_error_report = "write error";
inline constexpr std::string_view interrupted_report = "interrupted";
inline constexpr std::string_view out_of_memory_report = "out of memory";
inline constexpr std::string_view name_too_long_report = "name too long: more than 64 MiB";
static_assert(name_limit == std::size_t{64} << 20, "the report states the limit");
inline constexpr std::string_view no_randomness_report = "no system randomness";
inline constexpr std::string_view no_interrupts_report = "cannot handle Ctrl+C";

// A report line as standard error shows it. Where the report needs a line of its own (the
// output's line left open on the same terminal), a line break comes first. Cut to its storage,
// the closing line break kept.
class report_line {
 public:
  // reason: the system's words for the failure, where the report has any.
  constexpr report_line(std::string_view words, bool own_line, std::string_view reason = {}) {
    if (own_line) append("\n");
    append(program_name);
    append(": ");
    append(words);
    if (!reason.empty()) {
      append(": ");
      append(reason);
    }
    text_[size_++] = '\n';
  }
  [[nodiscard]] constexpr std::string_view view() const { return {text_.data(), size_}; }

 private:
  constexpr void append(std::string_view text) {
    const std::size_t size = std::min(text.size(), text_.size() - 1 - size_);
    std::copy_n(text.begin(), size, text_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += size;
  }

  // Room for the longest of the system's words.
  std::array<char, 512> text_{};
  std::size_t size_ = 0;
};

// The interrupt's report, built at compile time both ways for a signal handler or a thread
// that may not build one.
inline constexpr std::array<report_line, 2> interrupted_lines{
    report_line{interrupted_report, false}, report_line{interrupted_report, true}};
constexpr std::string_view interrupted_line(bool own_line) {
  return interrupted_lines[own_line ? 1 : 0].view();
}

}  // namespace taunt::texts
