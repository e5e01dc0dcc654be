#pragma once
// tavolpack's work on standard input: the FILE "-", or no FILE at all. Its
// result goes to standard output.
#include <string_view>

#include "tavolpack/file_work.h"

namespace tavolpack {

// The FILE that stands for standard input.
constexpr std::string_view standard_input_name = "-";

// Packs, decodes or checks all that standard input gives. Packing and
// decoding need it whole first (the packed header holds the size, and
// nothing is written before it is checked): it is held as it comes, in
// memory up to 64 MiB and past that in a temporary file of its own.
void do_standard_input(const options& o, report& out, side_by_side* shared);

}  // namespace tavolpack
