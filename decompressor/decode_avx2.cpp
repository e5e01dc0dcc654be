// Whole token groups in lanes with AVX2 (decode_lanes.h), compiled with
// -mavx2: each token in one 32-byte move.
#include "decompressor/decode_lanes.h"

namespace lzss {

void run_groups_avx2(group_run& run) { run_groups_in_lanes(run); }

}  // namespace lzss
