// One libFuzzer harness; TAVOL_FUZZ_TARGET names the target it drives.
#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TAVOL_FUZZ_TARGET(data, size);
    return 0;
}
