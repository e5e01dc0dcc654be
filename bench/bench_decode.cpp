// decode_stream in process, over in-memory streams, against the textbook
// decoder over in-memory stdio streams: MiB/s of decoded output.
// Arguments after Google Benchmark's own: compressed files to decode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/textbook.h"
#include "common/be.h"
#include "common/lzss_format.h"
#include "decompressor/decode.h"
#include "tests/support/memory_streams.h"

namespace {

std::vector<std::uint8_t> load(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void decode_in_memory(benchmark::State& state, std::vector<std::uint8_t> file) {
    // The file opens with its decoded size as a big-endian number, which the decoder needs as well
    // as the payload.
    std::uint32_t original = read_be32(file.data());
    const std::size_t payload = file.size() - lzss::header_size;
    support::memory_sink sink;
    // Room for all of it at once, kept from run to run: no allocation is
    // timed.
    sink.data.reserve(original + lzss::max_group_out);
    for (auto _ : state) {
        // Decoding uses up the source, so each pass starts a new one just past the header.
        support::memory_source src{file.data() + lzss::header_size, payload};
        // Clearing keeps the capacity, so the reserve above still holds on every pass.
        sink.data.clear();
        benchmark::DoNotOptimize(lzss::decode_stream(support::source_of(src), static_cast<std::uint32_t>(payload),
                                                     support::sink_of(sink), original));
    }
    // The rate counts decoded bytes, not compressed ones. The cast comes first so that the product
    // is formed in 64 bits.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * original);
}

void textbook_in_memory(benchmark::State& state, std::vector<std::uint8_t> file) {
    std::uint32_t original = read_be32(file.data());
    // textbook_decode compares its output with the original size only between flag bytes, so the
    // last group can run over: eight matches of 18 bytes are 144 bytes, within the 256 spare.
    std::vector<char> out(original + 256);
    for (auto _ : state) {
        std::FILE* in = fmemopen(file.data() + 4, file.size() - 4, "rb");
        std::FILE* o = fmemopen(out.data(), out.size(), "wb");
        benchmark::DoNotOptimize(textbook_decode(in, file.size() - 4, o, original));
        // Closing flushes what stdio still buffers into the vector, so that cost is timed with the
        // decoding.
        std::fclose(o);
        std::fclose(in);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * original);
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes its own flags out of argv, which leaves only the files for the loop below.
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
        // name.
        name = name.substr(name.find_last_of('/') + 1);
        auto file = load(argv[i]);
        benchmark::RegisterBenchmark(("decode_stream/" + name).c_str(), decode_in_memory, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("textbook/" + name).c_str(), textbook_in_memory, file)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
