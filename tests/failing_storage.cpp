// The name's storage for tests: the allocation numbered TAUNT_FAIL_ALLOCATION (from 1) fails,
// and every one after it too, as memory that has run out stays out. Unit tests set the number
// directly.
#include "failing_storage.hpp"

#include <array>
#include <cstdlib>

#include "storage.hpp"

namespace taunt {
namespace {

long allocations = 0;
long failing_from = -1;  // -1: not read from the environment yet; 0: none fails
// Enough for a name at the limit grown from a few bytes by doubling.
std::array<std::size_t, 64> sizes{};

long first_failing() {
  if (failing_from < 0) {
    const char* const setting = std::getenv("TAUNT_FAIL_ALLOCATION");
    failing_from = setting != nullptr ? std::strtol(setting, nullptr, 10) : 0;
  }
  return failing_from;
}

}  // namespace

void fail_allocations_from(long number) {
  allocations = 0;
  failing_from = number;
}

long allocations_made() { return allocations; }

std::size_t allocation_size(long number) {
  const auto at = static_cast<std::size_t>(number - 1);
  return number >= 1 && at < sizes.size() ? sizes[at] : 0;
}

void* resize_block(void* block, std::size_t size) {
  if (static_cast<std::size_t>(allocations) < sizes.size()) {
    sizes[static_cast<std::size_t>(allocations)] = size;
  }
  ++allocations;
  const long from = first_failing();
  if (from > 0 && allocations >= from) return nullptr;
  return std::realloc(block, size);
}

void free_block(void* block) { std::free(block); }

}  // namespace taunt
