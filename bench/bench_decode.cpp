// decode_stream in process, over in-memory streams, against the textbook
// decoder over in-memory stdio streams: MiB/s of decoded output.
// Arguments after Google Benchmark's own: compressed files to decode.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/textbook.h"
#include "common/be.h"
#include "decompressor/decode.h"

namespace {

struct memory_source {
    const std::uint8_t* p;
    std::size_t left;
};

std::size_t read_memory(void* context, std::uint8_t* buffer, std::size_t n) {
    auto* s = static_cast<memory_source*>(context);
    std::size_t got = n < s->left ? n : s->left;
    std::memcpy(buffer, s->p, got);
    s->p += got;
    s->left -= got;
    return got;
}

struct memory_sink {
    std::uint8_t* p;
};

bool write_memory(void* context, const std::uint8_t* buffer, std::size_t n) {
    auto* s = static_cast<memory_sink*>(context);
    std::memcpy(s->p, buffer, n);
    s->p += n;
    return true;
}

std::vector<std::uint8_t> load(const char* path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void decode_in_memory(benchmark::State& state, std::vector<std::uint8_t> file) {
    std::uint32_t original = read_be32(file.data());
    std::vector<std::uint8_t> out(original + 256);
    for (auto _ : state) {
        memory_source src{file.data() + 4, file.size() - 4};
        memory_sink sink{out.data()};
        benchmark::DoNotOptimize(decode_stream(byte_source{read_memory, &src}, static_cast<std::uint32_t>(file.size() - 4),
                                               byte_sink{write_memory, &sink}, original));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * original);
}

void textbook_in_memory(benchmark::State& state, std::vector<std::uint8_t> file) {
    std::uint32_t original = read_be32(file.data());
    std::vector<char> out(original + 256);
    for (auto _ : state) {
        std::FILE* in = fmemopen(file.data() + 4, file.size() - 4, "rb");
        std::FILE* o = fmemopen(out.data(), out.size(), "wb");
        benchmark::DoNotOptimize(textbook_decode(in, file.size() - 4, o, original));
        std::fclose(o);
        std::fclose(in);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * original);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        auto file = load(argv[i]);
        benchmark::RegisterBenchmark(("decode_stream/" + name).c_str(), decode_in_memory, file)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("textbook/" + name).c_str(), textbook_in_memory, file)->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
