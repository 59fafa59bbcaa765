// Memory hints of the layer.
#pragma once

#include <stddef.h>

namespace trv {

// Asks for the memory of [block, block + size) to be backed by large pages where the system
// offers them (on Linux: transparent huge pages for the 2 MB-aligned part). Best called before
// the memory is first touched. A hint only: it changes no contents and may do nothing.
void adviseLargePages(void* block, size_t size);

}  // namespace trv
