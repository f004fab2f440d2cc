// How a run ends, as a value: what happened and the system's own code for it, carried from
// where it happened to the one place that reports it.
#pragma once

#include <cstdint>

namespace taunt {

enum class outcome {
  ok,             // no failure
  input_ended,    // end of file where a line was wanted
  read_failed,    // a read failed; the code says why
  write_failed,   // output did not reach its destination; the code says why
  out_of_memory,  // the name's buffer could not grow
  name_too_long,  // the name passed its limit
  no_randomness,  // the system gave nothing to seed the draw with; the code says why
  no_interrupts,  // the handling of an interrupt could not be set up; the code says why
};

// errno on POSIX, GetLastError() on Windows; 0 where the outcome needs no reason.
using system_code = std::uint32_t;

struct result {
  outcome how = outcome::ok;
  system_code code = 0;
};

}  // namespace taunt
