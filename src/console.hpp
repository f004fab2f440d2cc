// The console as the program sees it on every platform: a reader and a writer over the
// standard streams, randomness for the draw, the normal end and the one failure report. An
// interrupt from the user ends the run by itself, with a report of its own.
#pragma once

#include <cstdint>

#include "failure.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace taunt::console {

// Call once, first: makes the streams ready and installs the interrupt handling. From then
// on an interrupt ends the process promptly, whatever the streams are doing, with its report
// on standard error if that can take it.
result setup();
// Fresh randomness to seed the draw anew on every run: the system's own source, or where that
// gives nothing, whatever else the platform has that differs from run to run.
result entropy(std::uint32_t& word);

// Standard input and output, each buffered in fixed storage.
reader& input();
writer& output();
// At the normal end: flushes standard output and hands it back to the system, since a write
// error can surface only then.
result close_output();
// Writes the one line that says why the run failed on standard error, unless an interrupt
// has ended the run with its own.
void report(const result& failure);

}  // namespace taunt::console
