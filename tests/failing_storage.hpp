// Control of the failing storage that tests link instead of the program's own.
#pragma once

namespace taunt {

// From the allocation numbered number on (counted from 1 from now), every one fails; 0: none.
void fail_allocations_from(long number);
// How many allocations have been asked for since.
long allocations_made();

}  // namespace taunt
