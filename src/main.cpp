// Entry point: set up the console, run the dialogue once, turn the outcome into a status.
#include <cstdlib>
#include <exception>
#include <new>
#include <random>
#include <string>

#include "console.hpp"
#include "dialogue.hpp"
#include "texts.hpp"

namespace console = taunt::console;
namespace texts = taunt::texts;

int main() {
  try {
    console::setup();
    // Seeded from the system on every run. One word is seed enough for a single draw of
    // 1 to 255; std::seed_seq, spreading more words over the engine's state, would cost
    // a third of a short run.
    std::mt19937 engine{console::entropy()};

    switch (taunt::run_dialogue(console::input(), console::output(), engine)) {
      case taunt::outcome::finished:
        if (console::close_output()) return EXIT_SUCCESS;
        break;
      case taunt::outcome::input_ended:
        if (const std::string why = console::read_failure(); !why.empty()) {
          console::report(std::string{texts::read_error_report} + why);
        } else {
          console::report(texts::input_ended_report);
        }
        return EXIT_FAILURE;
      case taunt::outcome::write_failed:
        break;
    }
    console::report(std::string{texts::write_error_report} + console::write_failure());
  } catch (const std::bad_alloc&) {
    console::report(texts::out_of_memory_report);
  } catch (const std::exception& failure) {
    console::report(failure.what());
  }
  return EXIT_FAILURE;
}
