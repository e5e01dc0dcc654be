// memory_codecs [--reps N] DIR KIND...: decoding memory to memory on one
// thread, libtavol's public calls beside LZ4's and zstd's block decoders
// and memcpy, for each DIR/KIND.dat (the original) and DIR/KIND.lz (packed
// by tavolpack). The LZ4 HC level 9 block (KIND.lz4hc9) and the zstd level 3
// frame (KIND.zst3) of the original are made once and kept in DIR, so that
// every build timed reads the same encoded bytes. Every decoder's output is
// compared with the original once, before any clock starts.
//
// The contenders take turns call by call, N times (9 by default); one line a
// kind on standard output: the kind, the original's size, the three encoded
// sizes, then the median seconds of each contender in the order of `names`.
// Built against the current library and, by bench/run, against a baseline
// revision's static library: it uses only the public C interface.
#include <lz4.h>
#include <lz4hc.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tavol.h"

namespace {

using bytes = std::vector<unsigned char>;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "memory_codecs: %s\n", what.c_str());
    std::exit(1);
}

bytes load(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    bytes b(f ? std::filesystem::file_size(p) : 0);
    if (!f || !f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size())))
        fail("cannot read " + p.string());
    return b;
}

// Written under a temporary name and renamed, so that a run cut short
// leaves no half file to be taken for a whole one next time.
void save(const std::filesystem::path& p, const unsigned char* data, std::size_t size) {
    std::filesystem::path part = p.string() + ".part";
    std::ofstream f(part, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    f.close();
    if (!f)
        fail("cannot write " + part.string());
    std::filesystem::rename(part, p);
}

// The kept encoding of `original`, made by `encode` where it is missing.
bytes encoded(const std::filesystem::path& p, const bytes& original,
              const std::function<std::size_t(const bytes&, bytes&)>& encode) {
    if (std::filesystem::exists(p))
        return load(p);
    bytes out;
    std::size_t size = encode(original, out);
    save(p, out.data(), size);
    out.resize(size);
    return out;
}

std::size_t lz4hc9(const bytes& in, bytes& out) {
    out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(in.size()))));
    int n = LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                            static_cast<int>(in.size()), static_cast<int>(out.size()), 9);
    if (n <= 0)
        fail("LZ4_compress_HC failed");
    return static_cast<std::size_t>(n);
}

std::size_t zstd3(const bytes& in, bytes& out) {
    out.resize(ZSTD_compressBound(in.size()));
    std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3);
    if (ZSTD_isError(n))
        fail("ZSTD_compress failed");
    return n;
}

struct input {
    std::string kind;
    bytes original, tavol, lz4, zstd;
    bytes out;  // the caller's buffer, reused call after call
};

// Each decodes `in` once and says whether the bytes written are the
// original's; the _alloc ones into a buffer of their own, freed after.
using contender = std::function<bool(input&)>;

bool same(const input& in, const unsigned char* p, std::size_t n) {
    return n == in.original.size() && std::memcmp(p, in.original.data(), n) == 0;
}

bool lz4_into(input& in, unsigned char* out) {
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.lz4.data()), reinterpret_cast<char*>(out),
                                static_cast<int>(in.lz4.size()), static_cast<int>(in.original.size()));
    return n >= 0 && same(in, out, static_cast<std::size_t>(n));
}

bool zstd_into(input& in, unsigned char* out) {
    std::size_t n = ZSTD_decompress(out, in.original.size(), in.zstd.data(), in.zstd.size());
    return !ZSTD_isError(n) && same(in, out, n);
}

// With the comparison: the check pass. Timed calls skip it (`check` false).
std::vector<contender> contenders(bool check) {
    auto ok = [check](const input& in, const unsigned char* p, std::size_t n) { return !check || same(in, p, n); };
    auto lz4 = [check](input& in, unsigned char* out) {
        if (check)
            return lz4_into(in, out);
        return LZ4_decompress_safe(reinterpret_cast<const char*>(in.lz4.data()), reinterpret_cast<char*>(out),
                                   static_cast<int>(in.lz4.size()), static_cast<int>(in.original.size())) >= 0;
    };
    auto zstd = [check](input& in, unsigned char* out) {
        return check ? zstd_into(in, out)
                     : !ZSTD_isError(ZSTD_decompress(out, in.original.size(), in.zstd.data(), in.zstd.size()));
    };
    auto fresh = [](input& in, const std::function<bool(input&, unsigned char*)>& into) {
        auto* p = static_cast<unsigned char*>(std::malloc(std::max<std::size_t>(in.original.size(), 1)));
        bool good = p && into(in, p);
        std::free(p);
        return good;
    };
    return {
        [ok](input& in) {
            std::memcpy(in.out.data(), in.original.data(), in.original.size());
            return ok(in, in.out.data(), in.original.size());
        },
        [ok](input& in) {
            std::size_t n = 0;
            return tavol_decode(in.tavol.data(), in.tavol.size(), in.out.data(), in.out.size(), &n) == TAVOL_OK &&
                   ok(in, in.out.data(), n);
        },
        [ok](input& in) {
            unsigned char* p = nullptr;
            std::size_t n = 0;
            bool good = tavol_decode_alloc(in.tavol.data(), in.tavol.size(), &p, &n) == TAVOL_OK && ok(in, p, n);
            tavol_free(p);
            return good;
        },
        [lz4](input& in) { return lz4(in, in.out.data()); },
        [lz4, fresh](input& in) { return fresh(in, lz4); },
        [zstd](input& in) { return zstd(in, in.out.data()); },
        [zstd, fresh](input& in) { return fresh(in, zstd); },
    };
}

const char* const names[] = {"memcpy", "tavol_decode", "tavol_decode_alloc", "lz4", "lz4_alloc", "zstd", "zstd_alloc"};

std::vector<double> medians(input& in, int reps) {
    auto timed = contenders(false);
    std::vector<std::vector<double>> seconds(timed.size());
    for (int r = 0; r < reps; ++r)
        for (std::size_t c = 0; c < timed.size(); ++c) {
            auto start = std::chrono::steady_clock::now();
            bool good = timed[c](in);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            if (!good)
                fail(std::string(names[c]) + " failed on " + in.kind);
            seconds[c].push_back(took.count());
        }
    std::vector<double> out;
    for (auto& s : seconds) {
        std::sort(s.begin(), s.end());
        out.push_back(s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2);
    }
    return out;
}

void run(const std::filesystem::path& dir, const std::string& kind, int reps) {
    input in;
    in.kind = kind;
    in.original = load(dir / (kind + ".dat"));
    in.tavol = load(dir / (kind + ".lz"));
    in.lz4 = encoded(dir / (kind + ".lz4hc9"), in.original, lz4hc9);
    in.zstd = encoded(dir / (kind + ".zst3"), in.original, zstd3);
    // One spare byte: a decoder that would write past the original fails.
    in.out.assign(in.original.size() + 1, 0);
    auto checked = contenders(true);
    for (std::size_t c = 0; c < checked.size(); ++c)
        if (!checked[c](in))
            fail(std::string(names[c]) + " did not give back " + kind);
    std::printf("%s %zu %zu %zu %zu", kind.c_str(), in.original.size(), in.tavol.size(), in.lz4.size(), in.zstd.size());
    for (double s : medians(in, reps))
        std::printf(" %.9f", s);
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int reps = 9, first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--reps") == 0) {
        reps = std::atoi(argv[2]);
        first = 3;
    }
    if (reps < 1 || argc - first < 2) {
        std::fprintf(stderr, "usage: memory_codecs [--reps N] DIR KIND...\n");
        return 2;
    }
    for (int k = first + 1; k < argc; ++k)
        run(argv[first], argv[k], reps);
    return 0;
}
