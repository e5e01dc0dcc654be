#pragma once
// Memory for large buffers that are written once from end to end.
#include <cstddef>

namespace plat {

// `n` bytes (at least 1), or NULL when there is no memory; std::free frees
// them. Where the system has transparent huge pages, a large block is
// aligned to them and marked for them: fresh memory faulted in 4 KiB at a
// time costs about as much as decoding into it. Elsewhere, or where the
// system gives none, only the speed differs.
void* allocate_large(std::size_t n);

}  // namespace plat
