// The whole dialogue with the person at the console, on a reader and writer the caller
// provides.
#pragma once

#include <random>

#include "failure.hpp"
#include "reader.hpp"
#include "writer.hpp"

namespace taunt {

// How many insult lines to write: uniform over 1 to 255, both ends included.
int draw_run_count(std::mt19937& engine);

// Runs the dialogue once. Every prompt is flushed before its read; the run stops at the
// first failed read or write, leaving the rest unwritten, and says why.
result run_dialogue(reader& in, writer& out, std::mt19937& engine);

}  // namespace taunt
