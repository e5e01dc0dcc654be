// What the system gives this process, on POSIX systems.
#include <cstdint>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/system.h"

namespace plat {

std::uint64_t address_space_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

unsigned processor_count() {
#if defined(CPU_COUNT)
    // Linux's affinity: taskset, or a container's share of the machine.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

}  // namespace plat
