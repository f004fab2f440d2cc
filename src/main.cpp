// Entry point: set up the console, run the dialogue once, turn the outcome into a status.
#include <cstdint>
#include <cstdlib>
#include <random>

#include "console.hpp"
#include "dialogue.hpp"

namespace console = taunt::console;
using taunt::outcome;
using taunt::result;

namespace {

result run() {
  if (const result set_up = console::setup(); set_up.how != outcome::ok) return set_up;
  // Seeded from the system on every run. One word is seed enough for a single draw of 1 to
  // 255; std::seed_seq, spreading more words over the engine's state, would cost a third of a
  // short run.
  std::uint32_t seed = 0;
  if (const result drawn = console::entropy(seed); drawn.how != outcome::ok) return drawn;
  std::mt19937 engine{seed};
  if (const result dialogue = taunt::run_dialogue(console::input(), console::output(), engine);
      dialogue.how != outcome::ok) {
    return dialogue;
  }
  return console::close_output();
}

}  // namespace

int main() {
  const result end = run();
  if (end.how == outcome::ok) return EXIT_SUCCESS;
  console::report(end);
  return EXIT_FAILURE;
}
