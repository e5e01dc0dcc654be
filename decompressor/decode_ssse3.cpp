// Whole token groups in lanes with SSSE3 (decode_lanes.h), compiled with
// -mssse3.
#include "decompressor/decode_lanes.h"

namespace lzss {

void run_groups_ssse3(group_run& run) { run_groups_in_lanes(run); }

}  // namespace lzss
