// Large buffers on Windows.
#include "platform/memory.h"

#include <cstdlib>

namespace plat {

// Windows' large pages need a privilege few accounts hold, and memory from
// VirtualAlloc that std::free cannot free: plain memory it is.
void* allocate_large(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }

}  // namespace plat
