#include "tavolpack/standard_input.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/file_streams.h"
#include "cli/program.h"
#include "common/be.h"
#include "common/lzss_format.h"
#include "decompressor/decode.h"
#include "platform/console.h"
#include "platform/files.h"
#include "tavolpack/held_bytes.h"
#include "tavolpack/steps.h"

namespace tavolpack {
namespace {

// How standard input is named in the lines.
const std::string shown_name = "standard input";

// What is held in memory before the rest goes to a temporary file.
// TAVOLPACK_TEST_HOLD_BYTES sets another bound, for the tests alone.
std::uint64_t memory_bound() {
    const char* test = std::getenv("TAVOLPACK_TEST_HOLD_BYTES");
    if (test != nullptr && *test != '\0')
        return std::strtoull(test, nullptr, 10);
    return std::uint64_t{64} << 20;
}

// All that standard input gave: in memory, or past the bound all of it in
// a temporary file that goes with its handle.
struct held_input {
    held_bytes memory;
    plat::file_ptr spill;
    std::uint64_t size = 0;  // counted on past what is held, for a line that says it
};

[[noreturn]] void fail_to_hold(plat::error_code err) {
    throw cli::failure{"error: can't hold standard input in a temporary file" + cli::why(err)};
}

void spill_to_file(held_input& h) {
    plat::error_code err = 0;
    h.spill = plat::create_temporary(err);
    if (!h.spill || !write_held(h.spill.get(), h.memory, err))
        fail_to_hold(err);
    h.memory = held_bytes{};
}

// Reads standard input to its end. Past `most` bytes, more than the work
// can take, the rest is only counted.
void hold_standard_input(held_input& h, std::uint64_t most) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    const std::uint64_t bound = memory_bound();
    lzss::byte_sink memory = held_sink(h.memory);
    for (;;) {
        std::size_t got = 0;
        plat::error_code err = 0;
        if (!plat::read_standard_input(buffer.data(), buffer.size(), got, err))
            throw cli::failure{"error: can't read standard input" + cli::why(err)};
        if (got == 0)
            return;
        h.size += got;
        if (h.size > most)
            continue;
        if (!h.spill && h.size > bound)
            spill_to_file(h);
        if (!h.spill)
            memory.write(memory.context, buffer.data(), got);
        else if (!plat::write_all(h.spill.get(), buffer.data(), got, err))
            fail_to_hold(err);
    }
}

// What is held, read from its start.
struct held_from_start {
    held_reader memory{nullptr, 0};
    cli::file_source file{nullptr};
};
lzss::byte_source from_start(held_input& h, held_from_start& s) {
    if (!h.spill) {
        s.memory = held_reader{&h.memory, 0};
        return held_source(s.memory);
    }
    plat::error_code err = 0;
    if (!plat::rewind_file(h.spill.get(), err))
        fail_to_hold(err);
    s.file = cli::file_source{h.spill.get()};
    return cli::source_of(s.file);
}
void check_read_back(const held_from_start& s) {
    if (s.file.failed)
        fail_to_hold(s.file.err);
}

// Reads `n` bytes, or fewer where the source ends.
std::size_t read_up_to(lzss::byte_source in, std::uint8_t* into, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        std::size_t k = in.read(in.context, into + done, n - done);
        if (k == 0)
            break;
        done += k;
    }
    return done;
}

// The verdict on what is held, of 4 bytes or more; the header's size in
// `original_size`.
lzss::payload_verdict walk_held(held_input& h, std::uint32_t& original_size) {
    held_from_start s;
    lzss::byte_source in = from_start(h, s);
    std::vector<std::uint8_t> buffer(64 * 1024);
    read_up_to(in, buffer.data(), lzss::header_size);
    original_size = read_be32(buffer.data());
    lzss::payload_walk w = lzss::start_walk(original_size);
    for (;;) {
        std::size_t got = in.read(in.context, buffer.data(), buffer.size());
        if (got == 0)
            break;
        lzss::walk_payload(w, buffer.data(), got);
        // Once the size is reached the rest is only counted.
        if (w.reached) {
            w.consumed = h.size - lzss::header_size;
            break;
        }
    }
    check_read_back(s);
    return lzss::verdict_of(w);
}

bool already_compressed(held_input& h) {
    if (h.size < lzss::header_size)
        return false;
    std::uint32_t original_size = 0;
    std::uint8_t header[lzss::header_size];
    held_from_start s;
    read_up_to(from_start(h, s), header, sizeof header);
    check_read_back(s);
    if (!lzss::size_within_reach(read_be32(header), h.size - lzss::header_size))
        return false;
    return walk_held(h, original_size).form == lzss::payload_form::well_formed;
}

void write_stdout(const held_bytes& bytes) {
    plat::error_code err = 0;
    if (!write_held(plat::standard_output(), bytes, err))
        throw cli::failure{"error: can't write standard output" + cli::why(err)};
}

// As with -o -: the packed data is made in memory and written out only
// once it is whole and checked.
void pack_held(const options& o, held_input& h, side_by_side* shared) {
    if (h.size > UINT32_MAX)
        throw cli::failure{"error: " + shown_name + " is too large: " + std::to_string(h.size) +
                           " bytes (at most 4294967295)"};
    if (!o.force && already_compressed(h))
        throw cli::failure{"error: " + shown_name + " is already compressed (-f packs it again)"};
    held_bytes packed;
    lzss::byte_sink sink = held_sink(packed);
    std::uint8_t header[lzss::header_size];
    write_be32(header, static_cast<std::uint32_t>(h.size));
    sink.write(sink.context, header, sizeof header);
    held_from_start s;
    lzss::encode_result r = encode(o, h.size, shared, from_start(h, s), sink, {});
    check_read_back(s);
    check_budget(o, shown_name, r.produced);
    held_reader back{&packed, lzss::header_size};
    held_from_start again;
    bool same = r.consumed == h.size && packed_decodes_to(held_source(back), r.produced,
                                                          static_cast<std::uint32_t>(h.size), from_start(h, again));
    check_read_back(again);
    if (!same)
        throw cli::failure{"error: " + shown_name +
                           ": the packed data does not decode to the file; nothing was written"};
    write_stdout(packed);
}

// Passes on the first `left` bytes it is given: a payload decoded by
// force gives no more than its header's size.
struct capped_sink {
    cli::file_sink* inner;
    std::uint64_t left;
};
bool write_capped(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* c = static_cast<capped_sink*>(context);
    auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, c->left));
    c->left -= k;
    lzss::byte_sink out = cli::sink_of(*c->inner);
    return k == 0 || out.write(out.context, bytes, k);
}

void decompress_held(const options& o, held_input& h) {
    if (h.size < lzss::header_size)
        throw cli::failure{"error: " + shown_name + ": too short"};
    if (h.size - lzss::header_size > UINT32_MAX)
        throw cli::failure{"error: " + shown_name + " is too large: " + std::to_string(h.size) +
                           " bytes (at most 4294967299)"};
    std::uint32_t original_size = 0;
    lzss::payload_verdict v = walk_held(h, original_size);
    std::string verdict = verdict_line(shown_name, v, original_size);
    if (!verdict.empty() && !o.force)
        throw cli::failure{"error: " + verdict + " (-f decodes it anyway)"};
    held_from_start s;
    lzss::byte_source in = from_start(h, s);
    std::uint8_t header[lzss::header_size];
    read_up_to(in, header, sizeof header);
    cli::file_sink out{plat::standard_output()};
    capped_sink capped{&out, original_size};
    lzss::decode_stream(in, static_cast<std::uint32_t>(h.size - lzss::header_size),
                        lzss::byte_sink{write_capped, &capped}, original_size);
    check_read_back(s);
    if (out.failed)
        throw cli::failure{"error: can't write standard output" + cli::why(out.err)};
}

void test_held(const options& o, held_input& h, report& out) {
    if (h.size < lzss::header_size)
        throw cli::failure{shown_name + ": too short"};
    if (h.size - lzss::header_size > UINT32_MAX)
        throw cli::failure{shown_name + ": too large: " + std::to_string(h.size) + " bytes (at most 4294967299)"};
    std::uint32_t original_size = 0;
    lzss::payload_verdict v = walk_held(h, original_size);
    std::string verdict = verdict_line(shown_name, v, original_size);
    if (!verdict.empty())
        throw cli::failure{verdict};
    if (o.quiet)
        return;
    std::string line = shown_name + ": ok (" + std::to_string(original_size) + " bytes)\n";
    if (out.direct)
        plat::error_write(line);
    else
        out.lines += line;
}

}  // namespace

void do_standard_input(const options& o, report& out, side_by_side* shared) {
    held_input h;
    // Past what the format can take, the rest is only counted.
    hold_standard_input(h, std::uint64_t{UINT32_MAX} + lzss::header_size);
    switch (o.what) {
    case mode::pack:
        pack_held(o, h, shared);
        break;
    case mode::decompress:
        decompress_held(o, h);
        break;
    case mode::test:
        test_held(o, h, out);
        break;
    }
}

}  // namespace tavolpack
