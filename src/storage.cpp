// The name's buffer from the C library's heap.
#include "storage.hpp"

#include <cstdlib>

namespace taunt {

void* resize_block(void* block, std::size_t size) { return std::realloc(block, size); }
void free_block(void* block) { std::free(block); }

}  // namespace taunt
