#include "tavolpack/file_work.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/file_streams.h"
#include "cli/program.h"
#include "cli/size_line.h"
#include "common/be.h"
#include "common/lzss_format.h"
#include "common/payload_check.h"
#include "compressor/encode.h"
#include "compressor/encode_classic.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/flusher.h"
#include "safefile/replacement_file.h"
#include "tavolpack/file_steps.h"
#include "tavolpack/held_bytes.h"
#include "tavolpack/progress.h"
#include "tavolpack/standard_input.h"
#include "tavolpack/steps.h"
#include "tavolpack/targets.h"

namespace tavolpack {

// Some of the file's lines: out at once, or kept in its report.
void print_always(report& r, std::string_view text) {
    if (r.direct)
        plat::error_write(text);
    else
        r.lines += text;
}

void print(const options& o, report& r, std::string_view text) {
    if (!o.quiet)
        print_always(r, text);
}

// Only a regular file is read, and never through a symbolic link where it
// is to be replaced: the rename would put a file in the link's place and
// leave its target as it was. A name that leads nowhere, or that cannot be
// looked at, is for the open to report. A FILE replaced or removed with
// other hard links is refused unless -f (check_links).
input_file open_input(const options& o, const std::string& path) {
    bool touched = touches_input(o);
    if (touched && plat::kind_of_path_utf8(path.c_str()) == plat::path_kind::other)
        throw cli::failure{"error: " + path + " is not a regular file"};
    plat::error_code err = 0;
    input_file in;
    in.f = plat::open_read_deny_writers_utf8(path.c_str(), err);
    if (!in.f)
        fail_to_open(path, err);
    if (!plat::size_of_file(in.f.get(), in.size, err) || !plat::stamp_of_file(in.f.get(), in.stamp, err))
        throw cli::failure{"error: can't open " + path + cli::why(err)};
    check_links(o, path, in.f.get());
    return in;
}

// A result made elsewhere (-k, -o) is checked against the input here: no
// rename over the input does it. Written to in place, the input read may
// mix old bytes and new.
void check_unchanged(const std::string& path, input_file& in) {
    plat::file_stamp now;
    plat::error_code err = 0;
    if (!plat::stamp_of_file(in.f.get(), now, err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    if (now != in.stamp)
        throw cli::failure{"error: " + path + " changed while it was read"};
}

// As cat refuses: with -o -, standard output must not be the input itself
// (`>> FILE`), or the result would be written into the file it is read
// from. Told before anything is written; a console or a pipe is never a
// file given.
void check_output_apart(const options& o, const std::string& path, const input_file& in) {
    if (!o.to_output || o.output != "-")
        return;
    plat::file_stamp out;
    plat::error_code err = 0;
    if (plat::stamp_of_file(plat::standard_output(), out, err) && out.id == in.stamp.id)
        throw cli::failure{"error: standard output is " + path + " itself"};
}

void rewind_input(const std::string& path, plat::file* f) {
    plat::error_code err = 0;
    if (!plat::rewind_file(f, err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
}

namespace {

// Walks the payload of `in` from its current position (just after the
// header) to the end of the file.
lzss::payload_verdict walk_file(const std::string& path, plat::file* f, std::uint32_t original_size,
                                std::uint64_t payload_size) {
    lzss::payload_walk w = lzss::start_walk(original_size);
    std::vector<std::uint8_t> buffer(64 * 1024);
    plat::error_code err = 0;
    for (;;) {
        std::size_t got = 0;
        if (!plat::read_some(f, buffer.data(), buffer.size(), got, err))
            throw cli::failure{"error: can't read " + path + cli::why(err)};
        if (got == 0)
            return lzss::verdict_of(w);
        lzss::walk_payload(w, buffer.data(), got);
        // Once the size is reached the rest of the file is only counted,
        // and its size says how much there is.
        if (w.reached) {
            w.consumed = payload_size;
            return lzss::verdict_of(w);
        }
    }
}

}  // namespace

// Whether `in` is well-formed: empty when it is, the check's line ("PATH:
// ...") when not. The file is read from its start and left at the end of
// its header.
std::string check(const std::string& path, input_file& in, std::uint32_t& original_size) {
    plat::error_code err = 0;
    std::uint8_t header[lzss::header_size];
    if (in.size < lzss::header_size)
        return path + ": too short";
    if (in.size - lzss::header_size > UINT32_MAX)
        return path + ": too large: " + std::to_string(in.size) + " bytes (at most 4294967299)";
    if (!plat::read_exact(in.f.get(), header, sizeof header, err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    original_size = read_be32(header);
    lzss::payload_verdict v = walk_file(path, in.f.get(), original_size, in.size - lzss::header_size);
    rewind_input(path, in.f.get());
    if (!plat::read_exact(in.f.get(), header, sizeof header, err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    return verdict_line(path, v, original_size);
}

// False when `in` is surely not compressed: its header's size is beyond
// what its payload could decode to (most files: their first four bytes make
// a large number). The file is left at its start.
bool may_be_compressed(const std::string& path, input_file& in) {
    std::uint8_t header[lzss::header_size];
    plat::error_code err = 0;
    if (in.size < lzss::header_size)
        return true;
    if (!plat::read_exact(in.f.get(), header, sizeof header, err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    rewind_input(path, in.f.get());
    return lzss::size_within_reach(read_be32(header), in.size - lzss::header_size);
}

namespace {

// Decodes the packed payload from `packed` and compares it with the input:
// a fault in the encoder, or a disk that gives back other bytes than it was
// given, never replaces a file.
void check_packed(const std::string& path, input_file& in, lzss::byte_source packed, std::uint64_t payload_size) {
    rewind_input(path, in.f.get());
    cli::file_source original{in.f.get()};
    bool same = packed_decodes_to(packed, payload_size, static_cast<std::uint32_t>(in.size), cli::source_of(original));
    if (original.failed)
        throw cli::failure{"error: can't read " + path + cli::why(original.err)};
    if (!same) {
        // Most likely of all: another program wrote to the input.
        check_unchanged(path, in);
        throw cli::failure{"error: " + path + ": the packed data does not decode to the file; nothing was written"};
    }
}

}  // namespace

[[noreturn]] void fail_to_write(const std::string& target, const safefile::replacement_file& out,
                                plat::error_code err) {
    if (out.target_changed)
        throw cli::failure{"error: " + target + " changed while it was read"};
    if (out.owner_differs)
        throw cli::failure{"error: " + target + " is another user's file (a new one in its place would be yours)"};
    throw cli::failure{"error: can't write " + target + cli::why(err)};
}

// Ends the flushes made while the new file was written (the disk empties
// its cache as the data comes, so that the flush at the commit finds little
// left). A failed one fails the file: it may have been the only one told of
// a lost write.
void ended_flushing(const std::string& target, const safefile::replacement_file& out, plat::flusher_ptr& flusher) {
    plat::error_code err = 0;
    if (!plat::end_flushing(flusher, err))
        fail_to_write(target, out, err);
}

// The new file for `d`, beside it, with the input's access: in place it
// replaces the input, elsewhere the file found there (-f) or nothing. A
// file system that cannot set the permissions leaves it narrower, and that
// is said even with -q: the file has lost access nobody asked it to lose.
void create_result(safefile::replacement_file& out, destination& d, input_file& in, report& r) {
    plat::error_code err = 0;
    if (!out.create(d.path, d.in_place ? in.f.get() : d.existing.get(), in.f.get(), err))
        fail_to_write(d.path, out, err);
    if (out.mode_not_set != 0)
        print_always(r, "warning: can't set the permissions of " + d.path + cli::why(out.mode_not_set) + "\n");
}

// Puts the result in place, then prints `tail`, its last lines. Once the
// rename has published the file nothing may fail (but the removal of the
// input, -d on NAME.SUF, which leaves both): the room for the lines is
// taken before.
void commit_result(const options& o, safefile::replacement_file& out, destination& d, const std::string& path,
                   input_file& in, report& r, std::string_view tail) {
    if (!o.quiet && !r.direct)
        r.lines.reserve(r.lines.size() + tail.size());
    plat::error_code err = 0;
    r.committed = true;
    if (!out.commit(d.in_place ? in.f : d.existing, err))
        fail_to_write(d.path, out, err);
    if (d.removes_input)
        remove_input(path, in.f, in.stamp);
    print(o, r, tail);
}

// The null device, where it is the stream, closed: a close that fails is a
// failure too.
void close_device(destination& d) {
    plat::error_code err = 0;
    if (!plat::close_file(d.device, err))
        throw cli::failure{"error: can't write " + d.stream_name + cli::why(err)};
}

namespace {

void write_to_stream(destination& d, const held_bytes& bytes) {
    plat::error_code err = 0;
    if (!write_held(d.stream, bytes, err))
        throw cli::failure{"error: can't write " + d.stream_name + cli::why(err)};
    close_device(d);
}

// Side by side, a file larger than this packs with the threads -T gives,
// one such file at a time, and a smaller one on its worker's thread alone:
// a few of the encoder's jobs of 128 KiB would leave most threads idle.
constexpr std::uint64_t large_file = 1024 * 1024;

}  // namespace

// The classic encoder's choices depend on all that came before them: it
// has no blocks to share out, and takes no threads.
lzss::encode_result encode(const options& o, std::uint64_t size, side_by_side* shared, lzss::byte_source in,
                           lzss::byte_sink out, lzss::progress_hook progress) {
    if (o.classic)
        return lzss::encode_classic(in, out, progress);
    if (shared == nullptr || o.threads == 1)
        return lzss::encode_stream(in, out, o.threads, progress);
    if (size <= large_file)
        return lzss::encode_stream(in, out, 1, progress);
    std::lock_guard<std::mutex> lock(shared->large);
    return lzss::encode_stream(in, out, o.threads, progress);
}

namespace {

// The input to pack, open and at its start, once it is known to be no
// larger than the format takes and (unless -f) not compressed already.
input_file open_to_pack(const options& o, const std::string& path, report& out) {
    input_file in = open_input(o, path);
    print(o, out, "filename: " + path + "\n");
    check_output_apart(o, path, in);
    if (in.size > UINT32_MAX)
        throw cli::failure{"error: " + path + " is too large: " + std::to_string(in.size) +
                           " bytes (at most 4294967295)"};
    std::uint32_t header_size_field = 0;
    if (!o.force && may_be_compressed(path, in) && check(path, in, header_size_field).empty())
        throw cli::failure{"error: " + path + " is already compressed (-f packs it again)"};
    rewind_input(path, in.f.get());
    print(o, out, cli::size_line("original size", static_cast<std::uint32_t>(in.size)));
    return in;
}

// The packed file's header: the input's size, taken before reading.
using header_bytes = std::array<std::uint8_t, lzss::header_size>;
header_bytes header_of(const input_file& in) {
    header_bytes header;
    write_be32(header.data(), static_cast<std::uint32_t>(in.size));
    return header;
}

}  // namespace

void check_budget(const options& o, const std::string& path, std::uint64_t payload) {
    std::uint64_t packed_size = lzss::header_size + payload;
    // The payload's size is the file's less the header, and the format
    // counts it in 32 bits: data that grows as it is packed can pass it.
    if (payload > UINT32_MAX)
        throw cli::failure{"error: " + path + " packs to " + std::to_string(packed_size) +
                           " bytes (at most 4294967299)"};
    if (o.limited && packed_size > o.max_size)
        throw cli::failure{"error: " + path + " packs to " + std::to_string(packed_size) + " bytes, over " +
                           std::to_string(o.max_size)};
}

namespace {

// The encoder read the whole input through `source`, and no more nor less
// than its size.
void check_read_whole(const std::string& path, const input_file& in, const cli::file_source& source,
                      const lzss::encode_result& r) {
    // The header holds the size taken before reading: a file that
    // changed size under us would not decode to what it holds now.
    if (source.failed)
        throw cli::failure{"error: can't read " + path + cli::why(source.err)};
    if (r.consumed != in.size)
        throw cli::failure{"error: " + path + " changed while it was read"};
}

// -o - (or the null device): the packed file is made in memory, and
// written out only once it is whole and checked: a file that fails writes
// nothing there.
void pack_to_stream(const options& o, const std::string& path, input_file& in, destination& d, side_by_side* shared,
                    report& out) {
    const header_bytes header = header_of(in);
    cli::file_source source{in.f.get()};
    held_bytes packed;
    lzss::byte_sink sink = held_sink(packed);
    sink.write(sink.context, header.data(), header.size());
    progress_line shown(o, out, path, in.size);
    lzss::encode_result r = encode(o, in.size, shared, cli::source_of(source), sink, shown.hook());
    shown.end();
    check_read_whole(path, in, source, r);
    check_budget(o, path, r.produced);
    held_reader back{&packed, lzss::header_size};
    check_packed(path, in, held_source(back), r.produced);
    check_unchanged(path, in);
    write_to_stream(d, packed);
    print(o, out, cli::size_line("compress size", static_cast<std::uint32_t>(r.produced)));
    print(o, out, "\ncomplete.\n");
}

// Reads the packed file back from the new file itself: what is checked is
// what will be renamed into place.
void check_written(const std::string& path, input_file& in, const destination& d,
                   const safefile::replacement_file& packed, const header_bytes& header, std::uint64_t payload_size) {
    plat::error_code err = 0;
    std::uint8_t written_header[lzss::header_size];
    if (!plat::rewind_file(packed.get(), err) ||
        !plat::read_exact(packed.get(), written_header, sizeof written_header, err))
        fail_to_write(d.path, packed, err);
    if (std::memcmp(written_header, header.data(), header.size()) != 0)
        throw cli::failure{"error: " + path + ": the packed data does not decode to the file; nothing was written"};
    cli::file_source back{packed.get()};
    try {
        check_packed(path, in, cli::source_of(back), payload_size);
    } catch (const cli::failure&) {
        if (back.failed)
            fail_to_write(d.path, packed, back.err);
        throw;
    }
}

// A new file beside the destination, written and flushed as the encoder
// goes, read back and checked, and renamed into place.
void pack_to_file(const options& o, const std::string& path, input_file& in, destination& d, side_by_side* shared,
                  report& out) {
    const header_bytes header = header_of(in);
    cli::file_source source{in.f.get()};
    plat::error_code err = 0;
    safefile::replacement_file packed;
    create_result(packed, d, in, out);
    if (!plat::write_all(packed.get(), header.data(), header.size(), err))
        fail_to_write(d.path, packed, err);
    plat::flusher_ptr flusher = plat::start_flushing(packed.get());
    cli::file_sink sink{packed.get()};
    sink.flush = flusher.get();
    progress_line shown(o, out, path, in.size);
    lzss::encode_result r = encode(o, in.size, shared, cli::source_of(source), cli::sink_of(sink), shown.hook());
    shown.end();
    // The encoder stops reading at a failed write: that comes first.
    if (r.write_failed)
        fail_to_write(d.path, packed, sink.err);
    ended_flushing(d.path, packed, flusher);
    check_read_whole(path, in, source, r);
    check_budget(o, path, r.produced);
    check_written(path, in, d, packed, header, r.produced);
    check_unchanged(path, in);
    commit_result(o, packed, d, path, in, out,
                  cli::size_line("compress size", static_cast<std::uint32_t>(r.produced)) + "\ncomplete.\n");
}

void pack_file(const options& o, const std::string& path, report& out, side_by_side* shared) {
    input_file in = open_to_pack(o, path, out);
    destination d = destination_of(o, path, in.f.get());
    if (d.stream != nullptr)
        pack_to_stream(o, path, in, d, shared, out);
    else
        pack_to_file(o, path, in, d, shared, out);
}

// -t: touches nothing. The file's own failures are its check line; a file
// that cannot be read at all is an error like any other.
void test_file(const options& o, const std::string& path, report& out) {
    input_file in = open_input(o, path);
    std::uint32_t original_size = 0;
    std::string verdict = check(path, in, original_size);
    if (!verdict.empty())
        throw cli::failure{verdict};
    print(o, out, path + ": ok (" + std::to_string(original_size) + " bytes)\n");
}

}  // namespace

bool failed(const report& r) { return !r.failure.empty() || r.out_of_memory; }

bool worth_again(const report& r) { return r.out_of_memory && !r.committed; }

bool do_file(const options& o, const std::string& path, report& out, side_by_side* shared) {
    try {
        if (path == standard_input_name) {
            do_standard_input(o, out, shared);
            return true;
        }
        switch (o.what) {
        case mode::pack:
            pack_file(o, path, out, shared);
            break;
        case mode::decompress:
            decompress_file(o, path, out);
            break;
        case mode::test:
            test_file(o, path, out);
            break;
        }
        return true;
    } catch (cli::failure& failure) {
        out.failure = std::move(failure.line);
    } catch (const std::bad_alloc&) {
        // No text put together: there may be no memory for it.
        out.out_of_memory = true;
    } catch (const std::length_error&) {
        // A buffer larger than a 32-bit address space can have (-o -).
        out.out_of_memory = true;
    }
    return false;
}

}  // namespace tavolpack
