// What the system gives this process, on Windows.
#include <cstdint>

#include <windows.h>

#include "platform/system.h"

namespace plat {

std::uint64_t address_space_limit() {
    MEMORYSTATUSEX status;
    // The call fails unless dwLength holds the structure's size beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return UINT64_MAX;
    return status.ullTotalVirtual;
}

unsigned processor_count() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned n = 0;
        // Each round clears the lowest set bit: 1011 goes to 1010, 1000, 0, so n is 3.
        for (; process != 0; process &= process - 1)
            ++n;
        return n;
    }
    // The mask is also zero when the process's threads span several processor groups.
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1;
}

}  // namespace plat
