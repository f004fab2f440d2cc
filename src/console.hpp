// The console as the program sees it on every platform: two streams, the reasons they
// failed, a failure report, and the handling of an interrupt from the user.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace taunt::console {

// Call once, first: makes the streams ready and installs the interrupt handling. From
// then on an interrupt ends the process promptly, whatever the streams are doing, with its
// report on standard error if that can take it.
void setup();

std::istream& input();
std::ostream& output();

// Why reading or writing failed, in the system's words; empty if input simply ended.
std::string read_failure();
std::string write_failure();

// At the normal end: hands standard output back to the system and says whether all of
// it arrived, since a write error can surface only when the stream is closed.
bool close_output();

// Fresh randomness from the system's own source, to seed the draw anew on every run.
// Throws std::system_error if the system has none to give.
std::uint32_t entropy();

// Writes "taunt: " + message as one line on standard error, starting on a line of its own at
// a terminal that shows the output too. The run has one report: whoever ends the run first,
// this or an interrupt, has it.
void report(std::string_view message);

}  // namespace taunt::console
