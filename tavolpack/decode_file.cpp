#include "tavolpack/file_steps.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "cli/file_streams.h"
#include "cli/program.h"
#include "cli/size_line.h"
#include "common/be.h"
#include "common/lzss_format.h"
#include "decompressor/decode.h"
#include "platform/files.h"
#include "platform/flusher.h"
#include "safefile/replacement_file.h"
#include "tavolpack/targets.h"

namespace tavolpack {
namespace {

// Passes on the first `left` bytes it is given and drops the rest: a
// payload decoded by force gives no more than its header's size.
struct capped_sink {
    lzss::byte_sink inner;
    std::uint64_t left;
};
bool write_capped(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* c = static_cast<capped_sink*>(context);
    auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, c->left));
    c->left -= k;
    return k == 0 || c->inner.write(c->inner.context, bytes, k);
}

// What decoding `in`'s payload, from the end of its header, gave: the
// bytes it decodes to (written on by at most the header's size) and the
// payload bytes its tokens took.
struct decode_counts {
    std::uint64_t written = 0;
    std::uint64_t consumed = 0;
};
decode_counts decode_payload(const std::string& path, input_file& in, std::uint32_t payload_size,
                             std::uint32_t original_size, cli::file_sink& sink) {
    cli::file_source source{in.f.get()};
    capped_sink capped{cli::sink_of(sink), original_size};
    decode_counts c;
    c.written = lzss::decode_stream_counted(cli::source_of(source), payload_size,
                                            lzss::byte_sink{write_capped, &capped}, original_size, c.consumed);
    if (source.failed)
        throw cli::failure{"error: can't read " + path + cli::why(source.err)};
    return c;
}

// The sizes -d prints before it writes: the payload's and the header's.
std::string size_lines(std::uint32_t payload_size, std::uint32_t original_size) {
    return cli::size_line("compress size", payload_size) + cli::size_line("original size", original_size);
}

// Decodes into the null device or standard output, which cannot take bytes
// back: only a file checked first comes here (or one decoded by force).
void decode_to_stream(const std::string& path, input_file& in, destination& d, std::uint32_t original_size,
                      bool well_formed) {
    cli::file_sink sink{d.stream};
    auto payload_size = static_cast<std::uint32_t>(in.size - lzss::header_size);
    decode_counts c = decode_payload(path, in, payload_size, original_size, sink);
    // A well-formed file that decodes short now was cut meanwhile.
    if (!sink.failed && well_formed && c.written < original_size)
        throw cli::failure{"error: " + path + " changed while it was read"};
    check_unchanged(path, in);
    if (sink.failed)
        throw cli::failure{"error: can't write " + d.stream_name + cli::why(sink.err)};
    close_device(d);
}

// One -d into a file, checked first (with -f, which decodes whatever the
// verdict, and into standard output, which must get no byte of a file that
// then fails) or in one pass, where the decoder's counts are the check
// (decompressor/decode.h). A file the pass finds not well-formed is refused
// as the check refused it, its new file removed and the input as it was.
// What is said is what checking first says: the sizes only once the file is
// known to be well-formed, and a failure met before that gives way to the
// check's line.
struct decode_job {
    const options& o;
    const std::string& path;
    input_file& in;
    report& out;
    std::uint32_t payload_size = 0;
    std::uint32_t original_size = 0;
    report held = {};      // what was said of the new file before the sizes
    bool settled = false;  // the check came, or the sizes were printed

    void tell() {
        settled = true;
        print(o, out, size_lines(payload_size, original_size));
        if (!held.lines.empty())
            print_always(out, held.lines);
    }

    // The check, from the file's start to the end of its header.
    std::string check_verdict() {
        rewind_input(path, in.f.get());
        return check(path, in, original_size);
    }

    void settle() {
        settled = true;
        std::string verdict = check_verdict();
        if (!verdict.empty())
            throw cli::failure{"error: " + verdict + " (-f decodes it anyway)"};
        tell();
    }
};

// Into a new file beside the destination, then put in place. Checked
// first, `well_formed` is the check's verdict; in one pass, it is assumed
// until the counts say.
void decode_to_file(decode_job& j, destination& d, bool well_formed) {
    safefile::replacement_file decoded;
    create_result(decoded, d, j.in, j.settled ? j.out : j.held);
    // Room for what a well-formed file decodes to; a header read by force
    // from a file that is not compressed says nothing of the sort.
    if (well_formed && j.original_size != 0)
        plat::reserve_space(decoded.get(), j.original_size);
    plat::flusher_ptr flusher = plat::start_flushing(decoded.get());
    cli::file_sink sink{decoded.get()};
    sink.flush = flusher.get();
    decode_counts c = decode_payload(j.path, j.in, j.payload_size, j.original_size, sink);
    if (j.settled && !sink.failed && well_formed && c.written < j.original_size)
        throw cli::failure{"error: " + j.path + " changed while it was read"};
    try {
        check_unchanged(j.path, j.in);
    } catch (const cli::failure&) {
        if (!j.settled)
            j.tell();  // what a file that changed held is not known
        throw;
    }
    if (sink.failed)
        fail_to_write(d.path, decoded, sink.err);
    if (!j.settled) {
        if (c.written != j.original_size || c.consumed != j.payload_size) {
            j.settle();
            throw cli::failure{"error: " + j.path + " changed while it was read"};
        }
        j.tell();
    }
    ended_flushing(d.path, decoded, flusher);
    // The header said nothing of what the file holds now: a file written
    // to meanwhile is caught by the stamp at the commit.
    commit_result(j.o, decoded, d, j.path, j.in, j.out, "\ncomplete.\n");
}

void decode_checked(decode_job& j) {
    std::string verdict = j.check_verdict();
    if (!verdict.empty() && !j.o.force)
        throw cli::failure{"error: " + verdict + " (-f decodes it anyway)"};
    j.tell();
    destination d = destination_of(j.o, j.path, j.in.f.get());
    if (d.stream != nullptr) {
        decode_to_stream(j.path, j.in, d, j.original_size, verdict.empty());
        print(j.o, j.out, "\ncomplete.\n");
        return;
    }
    decode_to_file(j, d, verdict.empty());
}

void decode_in_one_pass(decode_job& j) {
    std::uint8_t header[lzss::header_size];
    plat::error_code err = 0;
    if (!plat::read_exact(j.in.f.get(), header, sizeof header, err))
        throw cli::failure{"error: can't read " + j.path + cli::why(err)};
    j.original_size = read_be32(header);
    destination d = destination_of(j.o, j.path, j.in.f.get());
    if (d.stream == nullptr) {
        decode_to_file(j, d, true);
        return;
    }
    j.settle();  // the null device
    decode_to_stream(j.path, j.in, d, j.original_size, true);
    print(j.o, j.out, "\ncomplete.\n");
}

}  // namespace

void decompress_file(const options& o, const std::string& path, report& out) {
    input_file in = open_input(o, path);
    print(o, out, "filename: " + path + "\n");
    check_output_apart(o, path, in);
    if (in.size < lzss::header_size)
        throw cli::failure{"error: " + path + ": too short"};
    if (in.size - lzss::header_size > UINT32_MAX)
        throw cli::failure{"error: " + path + " is too large: " + std::to_string(in.size) + " bytes (at most " +
                           std::to_string(std::uint64_t{UINT32_MAX} + lzss::header_size) + ")"};
    decode_job j{o, path, in, out, static_cast<std::uint32_t>(in.size - lzss::header_size)};
    // A file surely not compressed is told by the check at once, with no
    // new file made for it.
    if (o.force || (o.to_output && o.output == "-") || !may_be_compressed(path, in)) {
        decode_checked(j);
        return;
    }
    try {
        decode_in_one_pass(j);
    } catch (const cli::failure&) {
        if (!j.settled)
            j.settle();
        throw;
    }
}

}  // namespace tavolpack
