#pragma once
// tavolpack's FILEs as a batch: one after another, or side by side on
// workers, their lines printed in the order the FILEs were given.
#include "tavolpack/file_work.h"

namespace tavolpack {

// Every FILE: 0 when all were done, 1 when one failed.
int do_files(const options& o);

}  // namespace tavolpack
