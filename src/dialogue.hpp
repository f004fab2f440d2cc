// The whole dialogue with the person at the console, on streams the caller provides.
#pragma once

#include <istream>
#include <ostream>
#include <random>

namespace taunt {

enum class outcome {
  finished,      // the closing prompt was answered
  input_ended,   // a read found nothing left (or failed) before that
  write_failed,  // output did not reach its destination
};

// How many insult lines to write: uniform over 1 to 255, both ends included.
int draw_run_count(std::mt19937& engine);

// Runs the dialogue once. Every prompt is flushed before its read; the run stops at the
// first failed read or write, leaving the rest unwritten.
outcome run_dialogue(std::istream& in, std::ostream& out, std::mt19937& engine);

}  // namespace taunt
