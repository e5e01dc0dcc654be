#pragma once
// What the system gives this process: processors and address space.
#include <cstdint>

namespace plat {

// How many processors this process may run on (those its affinity allows,
// where the system has affinity), at least 1.
unsigned processor_count();

// How much address space this process may take in all, in bytes: the limit
// set on it (ulimit -v), or what the system gives a process; UINT64_MAX
// when nothing says. Every thread reserves some of it for its stack and its
// own heap.
std::uint64_t address_space_limit();

}  // namespace plat
