// Large buffers on POSIX systems: Linux has madvise(MADV_HUGEPAGE).
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace plat {

void* allocate_large(std::size_t n) {
    if (n == 0)
        n = 1;
#if defined(MADV_HUGEPAGE)
    // Below a few huge pages the rounding would waste more than it saves.
    constexpr std::size_t huge = std::size_t{1} << 21;
    if (n >= 4 * huge) {
        void* p = nullptr;
        if (posix_memalign(&p, huge, n) != 0)
            return nullptr;
        // Advice: a refusal (huge pages off) changes nothing but the speed.
        madvise(p, n & ~(huge - 1), MADV_HUGEPAGE);
        return p;
    }
#endif
    return std::malloc(n);
}

}  // namespace plat
