// Control of the failing storage that tests link instead of the program's own.
#pragma once

#include <cstddef>

namespace taunt {

// From the allocation numbered number on (counted from 1 from now), every one fails; 0: none.
void fail_allocations_from(long number);
// How many allocations have been asked for since.
long allocations_made();
// The size that allocation number (from 1) asked for, for the first few; 0 past them.
std::size_t allocation_size(long number);

}  // namespace taunt
