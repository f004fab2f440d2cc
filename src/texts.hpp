// The fixed texts of the dialogue and of the failure reports, exactly as the user sees them.
// Kept as UTF-8; each constant is the complete sequence written, line breaks included.
#pragma once

#include <algorithm>
#include <array>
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
// with a reason from the system add ": " + the system's words for it.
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

// The interrupt's whole report, built at compile time for a signal handler or a thread that
// may not allocate. Like every report line handed to the console, it starts with a line break
// that is written only where the report needs a line of its own.
inline constexpr auto interrupted_line = [] {
  std::array<char, 1 + program_name.size() + 2 + interrupted_report.size() + 1> line{};
  line[0] = '\n';
  auto* end = std::copy(program_name.begin(), program_name.end(), line.begin() + 1);
  *end++ = ':';
  *end++ = ' ';
  end = std::copy(interrupted_report.begin(), interrupted_report.end(), end);
  *end = '\n';
  return line;
}();

}  // namespace taunt::texts
