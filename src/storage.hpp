// The program's one allocation, the name's buffer, goes through here: tests link a version
// that makes a chosen allocation fail, to show that every such failure is reported.
#pragma once

#include <cstddef>

namespace taunt {

// As std::realloc: the block moved to size bytes, or nullptr with the old block left as it was.
void* resize_block(void* block, std::size_t size);
void free_block(void* block);

}  // namespace taunt
