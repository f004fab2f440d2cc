// The fixed texts of the dialogue and of the failure reports, exactly as the user sees them.
// Kept as UTF-8; each constant is the complete sequence written, line breaks included.
#pragma once

#include <string>
#include <string_view>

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

// Failure reports on standard error, each written as "taunt: " + report + line break.
inline constexpr std::string_view program_name = "taunt";
inline constexpr std::string_view input_ended_report = "input ended before the dialogue finished";
inline constexpr std::string_view read_error_report = "read error: ";
inline constexpr std::string_view write_error_report = "write error: ";
inline constexpr std::string_view interrupted_report = "interrupted";
inline constexpr std::string_view out_of_memory_report = "out of memory";

// The whole line of a report, as it goes to standard error.
inline std::string report_line(std::string_view report) {
  std::string line{program_name};
  line += ": ";
  line += report;
  line += '\n';
  return line;
}

}  // namespace taunt::texts
