// Replays the fuzzers' seed corpus and every input that ever failed as
// ordinary tests: tests/fuzz/corpus/<target>/ and tests/fuzz/regressions/<target>/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/targets.h"

namespace fs = std::filesystem;

namespace {

// Returns how many files were run, so the caller can tell a real pass from a run that found
// nothing.
int replay(const char* target, void (*run)(const std::uint8_t*, std::size_t)) {
    int count = 0;
    for (const char* kind : {"corpus", "regressions"}) {
        fs::path dir = fs::path(TAVOL_FUZZ_DIR) / kind / target;
        // Iterating over a missing directory would throw; skipping it lets a target have no
        // regressions yet.
        if (!fs::exists(dir))
            continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().filename() == ".gitkeep")
                continue;
            std::ifstream f(entry.path(), std::ios::binary);
            // The extra parentheses around the first iterator keep this from being parsed as a
            // function declaration.
            std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            SCOPED_TRACE(entry.path().string());
            run(data.data(), data.size());
            ++count;
        }
    }
    return count;
}

}  // namespace

// Requiring more than zero makes a wrong TAVOL_FUZZ_DIR or an empty corpus fail instead of passing
// silently.
TEST(FuzzReplay, Decode) { EXPECT_GT(replay("decode", fuzz_decode), 0); }
TEST(FuzzReplay, Split) { EXPECT_GT(replay("split", fuzz_split), 0); }
TEST(FuzzReplay, Utf8) { EXPECT_GT(replay("utf8", fuzz_utf8), 0); }
TEST(FuzzReplay, Encode) { EXPECT_GT(replay("encode", fuzz_encode), 0); }
TEST(FuzzReplay, Classic) { EXPECT_GT(replay("classic", fuzz_classic), 0); }
