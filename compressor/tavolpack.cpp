// tavolpack: packs files into the form tavolext decodes, decodes them again
// (-d), or checks them (-t). A result goes to a new file beside its target,
// is flushed to disk, and takes the target's name in one rename: under that
// name there is always the old file or the whole new one. Packing refuses a
// file that is compressed already and decodes its own output in memory
// before anything is replaced; decoding refuses a file that is not
// well-formed. Exit status 0 when every file was done, 1 when one failed
// (the others are still done), 2 for a command line it cannot take; a
// signal that ends the run removes the new file first.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/be.h"
#include "common/lzss_format.h"
#include "common/size_line.h"
#include "compressor/encode.h"
#include "compressor/encode_classic.h"
#include "decompressor/decode.h"
#include "decompressor/payload_check.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/file_streams.h"
#include "platform/files.h"
#include "platform/flusher.h"
#include "platform/signals.h"
#include "platform/system.h"
#include "platform/replacement_file.h"
#include "tavol_version.h"

namespace {

constexpr std::string_view usage_line =
    "usage: tavolpack [-d | -t] [-fkq] [-o OUT] [-T N] [--max-size N] [--classic] [--] FILE...";

constexpr std::string_view help_text =
    "Packs each FILE in place into the LZSS form that tavolext decodes.\n"
    "\n"
    "  -d, --decompress  decode each FILE in place instead (it must be well-formed)\n"
    "  -t, --test        check that each FILE is well-formed compressed data;\n"
    "                    nothing is written\n"
    "  -k, --keep        keep FILE, and write FILE.lz (or FILE.out with -d) beside it\n"
    "  -o, --output OUT  write the result to OUT and keep FILE (one FILE only);\n"
    "                    - is standard output\n"
    "  -f, --force       pack a FILE that is compressed already, decode one that is\n"
    "                    not well-formed, replace an existing OUT, FILE.lz or FILE.out\n"
    "      --max-size N  fail, replacing nothing, when a packed file would be larger\n"
    "                    than N bytes\n"
    "  -T, --threads N   pack with N threads, 1 to 64 (the same bytes whatever N);\n"
    "                    by default one a processor, at most 8; several FILEs\n"
    "                    are done side by side, up to N (at most 8) at once\n"
    "      --classic     pack exactly as the classic LZSS encoder of 1989 does, so\n"
    "                    that a file it made, decoded and packed again unchanged,\n"
    "                    comes back byte for byte; the output is 2 to 3.5 % larger,\n"
    "                    and packing takes one thread\n"
    "  -q, --quiet       print only errors\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "  --                end the options: every argument after it is a FILE\n"
    "\n"
    "A file is well-formed when its payload decodes to exactly the original size\n"
    "in its 4-byte header and ends right after the token that completes it.\n"
    "Exit status: 0 every FILE done, 1 a FILE failed (the others are still done),\n"
    "2 a command line that cannot be taken.\n";

enum class mode { pack, decompress, test };

struct options {
    mode what = mode::pack;
    bool force = false;
    bool keep = false;
    bool quiet = false;
    bool to_output = false;
    std::string output;  // "-": standard output
    bool limited = false;
    std::uint64_t max_size = 0;
    unsigned threads = 0;  // 0: not given
    bool classic = false;
    std::vector<std::string> files;
};

// Ends the work on one file with one line ("error: ..." or a check's).
struct file_failure {
    std::string line;
};

// Ends the run with status 2: a line, then the usage.
struct usage_error {
    std::string line;
};

// What one file's work prints, kept until the files given before it have
// printed theirs: files done side by side print in the order they were
// given, each file's lines together.
struct report {
    bool direct = false;  // files one after another: lines go out at once
    std::string lines;    // '\n' ends a line
    std::string failure;
    bool out_of_memory = false;
    // The result's rename was begun: from then on the file is not as it
    // was, and a failure is final.
    bool committed = false;
};

bool failed(const report& r) { return !r.failure.empty() || r.out_of_memory; }

// A file that ran out of memory on a worker before its result was put in
// place is as it was, and may fit when done alone.
bool worth_again(const report& r) { return r.out_of_memory && !r.committed; }

void print(const options& o, report& r, std::string_view text) {
    if (o.quiet)
        return;
    if (r.direct)
        plat::console_write(text);
    else
        r.lines += text;
}

// Side by side, a file larger than this packs with the threads -T gives,
// one such file at a time, and a smaller one on its worker's thread alone:
// a few of the encoder's jobs of 128 KiB would leave most threads idle.
constexpr std::uint64_t large_file = 1024 * 1024;

// Where files are done side by side: one large file's encoder at a time
// takes every thread.
struct side_by_side {
    std::mutex large;
};

// ": " and the system's text for `err`, for the end of an error line.
std::string why(plat::error_code err) {
    std::string text = plat::error_text(err);
    return text.empty() ? std::string() : ": " + text;
}

bool parse_size(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 19)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

enum class parsed { run, help, version };

// The options (plat::scan_command_line) and the FILEs, checked for
// options that cannot go together.
parsed parse(const std::vector<std::string>& args, options& o) {
    static const std::vector<plat::known_option> known = {
        {'d', "decompress", false}, {'t', "test", false}, {'k', "keep", false},   {'o', "output", true},
        {'f', "force", false},      {0, "max-size", true}, {'q', "quiet", false}, {'h', "help", false},
        {0, "version", false},      {'T', "threads", true}, {0, "classic", false},
    };
    std::vector<plat::given_option> given;
    std::vector<std::string> files;
    std::string error;
    bool scanned = plat::scan_command_line(args, known, given, files, error);
    // Where standard output is to carry data, even a usage error goes to
    // standard error: the output is first of all known.
    for (const plat::given_option& g : given) {
        if (g.name == "output") {
            o.to_output = true;
            o.output = g.value;
        }
    }
    if (!scanned)
        throw usage_error{error};
    for (const plat::given_option& g : given) {
        if (g.name == "help")
            return parsed::help;
        if (g.name == "version")
            return parsed::version;
        if (g.name == "decompress" || g.name == "test") {
            mode m = g.name == "test" ? mode::test : mode::decompress;
            if (o.what != mode::pack && o.what != m)
                throw usage_error{"error: -d and -t cannot be used together"};
            o.what = m;
        } else if (g.name == "keep") {
            o.keep = true;
        } else if (g.name == "force") {
            o.force = true;
        } else if (g.name == "quiet") {
            o.quiet = true;
        } else if (g.name == "classic") {
            o.classic = true;
        } else if (g.name == "max-size") {
            if (!parse_size(g.value, o.max_size))
                throw usage_error{"error: --max-size takes a number of bytes, not " + g.value};
            o.limited = true;
        } else if (g.name == "threads") {
            std::uint64_t n = 0;
            if (!parse_size(g.value, n) || n < 1 || n > 64)
                throw usage_error{"error: -T takes a number of threads from 1 to 64, not " + g.value};
            o.threads = static_cast<unsigned>(n);
        }
    }
    // Threads for the optimal parse, and workers for files side by side.
    if (o.threads == 0)
        o.threads = std::min(plat::processor_count(), 8u);
    o.files = plat::expand_wildcards_utf8(files);
    if (o.files.empty())
        throw usage_error{"error: no FILE given"};
    if (o.to_output && o.keep)
        throw usage_error{"error: -o and -k cannot be used together"};
    if (o.to_output && o.files.size() != 1)
        throw usage_error{"error: -o takes one FILE, not " + std::to_string(o.files.size())};
    if (o.to_output && o.output.empty())
        throw usage_error{"error: -o needs a file name"};
    if (o.what == mode::test && (o.to_output || o.keep || o.limited))
        throw usage_error{"error: -t writes nothing: no -o, -k or --max-size with it"};
    if (o.what == mode::decompress && o.limited)
        throw usage_error{"error: --max-size is for packing, not for -d"};
    if (o.what != mode::pack && o.classic)
        throw usage_error{"error: --classic is for packing, not for -d or -t"};
    return parsed::run;
}

// An input file, open, with its size.
struct input_file {
    plat::file_ptr f;
    std::uint64_t size = 0;
    plat::file_stamp stamp;  // as it was opened
};

// Only a regular file is read, and never through a symbolic link where it
// is to be replaced: the rename would put a file in the link's place and
// leave its target as it was. A name that leads nowhere, or that cannot be
// looked at, is for the open to report.
input_file open_input(const std::string& path, bool replaced) {
    if (replaced && plat::kind_of_path_utf8(path.c_str()) == plat::path_kind::other)
        throw file_failure{"error: " + path + " is not a regular file"};
    plat::error_code err = 0;
    input_file in;
    in.f = plat::open_read_deny_writers_utf8(path.c_str(), err);
    if (!in.f || !plat::size_of_file(in.f.get(), in.size, err) || !plat::stamp_of_file(in.f.get(), in.stamp, err))
        throw file_failure{"error: can't open " + path + why(err)};
    return in;
}

// A result made elsewhere (-k, -o) is checked against the input here: no
// rename over the input does it. Written to in place, the input read may
// mix old bytes and new.
void check_unchanged(const std::string& path, input_file& in) {
    plat::file_stamp now;
    plat::error_code err = 0;
    if (!plat::stamp_of_file(in.f.get(), now, err))
        throw file_failure{"error: can't read " + path + why(err)};
    if (now != in.stamp)
        throw file_failure{"error: " + path + " changed while it was read"};
}

void rewind_input(const std::string& path, plat::file* f) {
    plat::error_code err = 0;
    if (!plat::rewind_file(f, err))
        throw file_failure{"error: can't read " + path + why(err)};
}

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
            throw file_failure{"error: can't read " + path + why(err)};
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
        throw file_failure{"error: can't read " + path + why(err)};
    original_size = read_be32(header);
    lzss::payload_verdict v = walk_file(path, in.f.get(), original_size, in.size - lzss::header_size);
    rewind_input(path, in.f.get());
    if (!plat::read_exact(in.f.get(), header, sizeof header, err))
        throw file_failure{"error: can't read " + path + why(err)};
    switch (v.form) {
    case lzss::payload_form::well_formed:
        return {};
    case lzss::payload_form::decodes_short:
    case lzss::payload_form::decodes_long:
        return path + ": not compressed: decodes to " + std::to_string(v.produced) + " of " +
               std::to_string(original_size) + " bytes";
    case lzss::payload_form::bytes_after:
        return path + ": " + std::to_string(v.after) + " bytes after the end of the data";
    }
    return {};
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
        throw file_failure{"error: can't read " + path + why(err)};
    rewind_input(path, in.f.get());
    return lzss::size_within_reach(read_be32(header), in.size - lzss::header_size);
}

// Where a result goes: in place, beside the input (-k), to a file of its
// own (-o) or to standard output (-o -).
struct destination {
    bool in_place = false;
    bool to_stdout = false;
    std::string path;          // the name replaced or made
    plat::file_ptr existing;   // the file at `path` that is to be replaced, if any
};

// Where -k puts the result of `path`.
std::string kept_name(const options& o, const std::string& path) {
    return path + (o.what == mode::pack ? ".lz" : ".out");
}

destination destination_of(const options& o, const std::string& input_path, input_file& in) {
    destination d;
    if (!o.to_output && !o.keep) {
        d.in_place = true;
        d.path = input_path;
        return d;
    }
    if (o.to_output && o.output == "-") {
        d.to_stdout = true;
        return d;
    }
    d.path = o.to_output ? o.output : kept_name(o, input_path);
    plat::error_code err = 0;
    switch (plat::kind_of_path_utf8(d.path.c_str(), err)) {
    case plat::path_kind::missing:
        return d;
    case plat::path_kind::other:
        throw file_failure{"error: " + d.path + " is not a regular file"};
    case plat::path_kind::unknown:
        throw file_failure{"error: can't write " + d.path + why(err)};
    case plat::path_kind::regular:
        break;
    }
    if (!o.force)
        throw file_failure{"error: " + d.path + " exists (-f replaces it)"};
    d.existing = plat::open_read_deny_writers_utf8(d.path.c_str(), err);
    if (!d.existing)
        throw file_failure{"error: can't write " + d.path + why(err)};
    // The input is kept: a result written over it would lose it.
    plat::file_stamp a, b;
    if (plat::stamp_of_file(d.existing.get(), a, err) && plat::stamp_of_file(in.f.get(), b, err) && a.id == b.id)
        throw file_failure{"error: " + d.path + " is " + input_path + " itself"};
    return d;
}

// A sink over a byte buffer, for a result that goes to standard output
// only once it is whole and checked.
bool append_to(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* buffer = static_cast<std::vector<std::uint8_t>*>(context);
    buffer->insert(buffer->end(), bytes, bytes + n);
    return true;
}

struct memory_source {
    const std::uint8_t* next;
    const std::uint8_t* end;
};
std::size_t read_memory(void* context, std::uint8_t* out, std::size_t n) {
    auto* m = static_cast<memory_source*>(context);
    std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(m->end - m->next));
    std::memcpy(out, m->next, k);
    m->next += k;
    return k;
}

// Compares what the decoder writes with the input, read again from its
// start.
struct comparing_sink {
    plat::file* input;
    std::vector<std::uint8_t> buffer;
    bool differs = false;
    bool read_failed = false;
    plat::error_code err = 0;
};
bool compare_with_input(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* c = static_cast<comparing_sink*>(context);
    // In pieces of 64 KiB, whatever the decoder hands over: the check
    // costs no memory that grows with what is checked.
    constexpr std::size_t piece = 64 * 1024;
    if (c->buffer.size() < piece)
        c->buffer.resize(piece);
    while (n != 0) {
        std::size_t want = std::min(n, piece);
        std::size_t got = 0;
        while (got < want) {
            std::size_t k = 0;
            if (!plat::read_some(c->input, c->buffer.data() + got, want - got, k, c->err)) {
                c->read_failed = true;
                return false;
            }
            if (k == 0)
                break;
            got += k;
        }
        if (got != want || std::memcmp(c->buffer.data(), bytes, want) != 0) {
            c->differs = true;
            return false;
        }
        bytes += want;
        n -= want;
    }
    return true;
}

// Feeds the payload to the decoder and to a walk of its tokens.
struct walked_source {
    lzss::byte_source inner;
    lzss::payload_walk walk;
};
std::size_t read_walked(void* context, std::uint8_t* out, std::size_t n) {
    auto* s = static_cast<walked_source*>(context);
    std::size_t got = s->inner.read(s->inner.context, out, n);
    lzss::walk_payload(s->walk, out, got);
    return got;
}

// Decodes the packed payload from `packed` and compares it with the input:
// a fault in the encoder, or a disk that gives back other bytes than it was
// given, never replaces a file.
void check_packed(const std::string& path, input_file& in, lzss::byte_source packed, std::uint64_t payload_size) {
    rewind_input(path, in.f.get());
    auto original_size = static_cast<std::uint32_t>(in.size);
    walked_source walked{packed, lzss::start_walk(original_size)};
    comparing_sink compare{in.f.get(), {}};
    std::uint64_t decoded = lzss::decode_stream(lzss::byte_source{read_walked, &walked},
                                                static_cast<std::uint32_t>(payload_size),
                                                lzss::byte_sink{compare_with_input, &compare}, original_size);
    if (compare.read_failed)
        throw file_failure{"error: can't read " + path + why(compare.err)};
    lzss::payload_verdict v = lzss::verdict_of(walked.walk);
    if (compare.differs || decoded != original_size || v.form != lzss::payload_form::well_formed ||
        walked.walk.end_of_data != payload_size) {
        // Most likely of all: another program wrote to the input.
        check_unchanged(path, in);
        throw file_failure{"error: " + path + ": the packed data does not decode to the file; nothing was written"};
    }
}

[[noreturn]] void fail_to_write(const std::string& target, const plat::replacement_file& out, plat::error_code err) {
    if (out.target_changed)
        throw file_failure{"error: " + target + " changed while it was read"};
    if (out.owner_differs)
        throw file_failure{"error: " + target + " is another user's file (a new one in its place would be yours)"};
    throw file_failure{"error: can't write " + target + why(err)};
}

// Ends the flushes made while the new file was written (the disk empties
// its cache as the data comes, so that the flush at the commit finds little
// left). A failed one fails the file: it may have been the only one told of
// a lost write.
void ended_flushing(const std::string& target, const plat::replacement_file& out, plat::flusher_ptr& flusher) {
    plat::error_code err = 0;
    if (!plat::end_flushing(flusher, err))
        fail_to_write(target, out, err);
}

// The new file for `d`, beside it, with the input's access: in place it
// replaces the input, elsewhere the file found there (-f) or nothing.
void create_result(plat::replacement_file& out, destination& d, input_file& in) {
    plat::error_code err = 0;
    if (!out.create(d.path, d.in_place ? in.f.get() : d.existing.get(), in.f.get(), err))
        fail_to_write(d.path, out, err);
}

void commit_result(plat::replacement_file& out, destination& d, input_file& in) {
    plat::error_code err = 0;
    if (!out.commit(d.in_place ? in.f : d.existing, err))
        fail_to_write(d.path, out, err);
}

void write_stdout(const std::vector<std::uint8_t>& bytes) {
    plat::error_code err = 0;
    if (!plat::write_all(plat::standard_output(), bytes.data(), bytes.size(), err))
        throw file_failure{"error: can't write standard output" + why(err)};
}

// The payload of everything `in` gives, by the encoder the options name.
// The classic encoder's choices depend on all that came before them: it
// has no blocks to share out, and takes no threads.
lzss::encode_result encode(const options& o, std::uint64_t size, side_by_side* shared, lzss::byte_source in,
                           lzss::byte_sink out) {
    if (o.classic)
        return lzss::encode_classic(in, out);
    if (shared == nullptr || o.threads == 1)
        return lzss::encode_stream(in, out, o.threads);
    if (size <= large_file)
        return lzss::encode_stream(in, out, 1);
    std::lock_guard<std::mutex> lock(shared->large);
    return lzss::encode_stream(in, out, o.threads);
}

void pack_file(const options& o, const std::string& path, report& out, side_by_side* shared) {
    input_file in = open_input(path, !o.to_output && !o.keep);
    print(o, out, "filename: " + path + "\n");
    if (in.size > UINT32_MAX)
        throw file_failure{"error: " + path + " is too large: " + std::to_string(in.size) +
                           " bytes (at most 4294967295)"};
    std::uint32_t header_size_field = 0;
    if (!o.force && may_be_compressed(path, in) && check(path, in, header_size_field).empty())
        throw file_failure{"error: " + path + " is already compressed (-f packs it again)"};
    rewind_input(path, in.f.get());
    print(o, out, size_line("original size", static_cast<std::uint32_t>(in.size)));
    destination d = destination_of(o, path, in);

    std::uint8_t header[lzss::header_size];
    write_be32(header, static_cast<std::uint32_t>(in.size));
    plat::file_source source{in.f.get()};
    auto over_budget = [&](std::uint64_t payload) {
        std::uint64_t packed_size = lzss::header_size + payload;
        // The payload's size is the file's less the header, and the format
        // counts it in 32 bits: data that grows as it is packed can pass it.
        if (payload > UINT32_MAX)
            throw file_failure{"error: " + path + " packs to " + std::to_string(packed_size) +
                               " bytes (at most 4294967299)"};
        if (o.limited && packed_size > o.max_size)
            throw file_failure{"error: " + path + " packs to " + std::to_string(packed_size) + " bytes, over " +
                               std::to_string(o.max_size)};
    };
    auto read_all = [&](const lzss::encode_result& r) {
        // The header holds the size taken before reading: a file that
        // changed size under us would not decode to what it holds now.
        if (source.failed)
            throw file_failure{"error: can't read " + path + why(source.err)};
        if (r.consumed != in.size)
            throw file_failure{"error: " + path + " changed while it was read"};
    };

    if (d.to_stdout) {
        std::vector<std::uint8_t> packed(header, header + sizeof header);
        lzss::encode_result r = encode(o, in.size, shared, plat::source_of(source), lzss::byte_sink{append_to, &packed});
        read_all(r);
        over_budget(r.produced);
        memory_source m{packed.data() + lzss::header_size, packed.data() + packed.size()};
        check_packed(path, in, lzss::byte_source{read_memory, &m}, r.produced);
        check_unchanged(path, in);
        write_stdout(packed);
        print(o, out, size_line("compress size", static_cast<std::uint32_t>(r.produced)));
        print(o, out, "\ncomplete.\n");
        return;
    }

    plat::error_code err = 0;
    plat::replacement_file packed;
    create_result(packed, d, in);
    if (!plat::write_all(packed.get(), header, sizeof header, err))
        fail_to_write(d.path, packed, err);
    plat::flusher_ptr flusher = plat::start_flushing(packed.get());
    plat::file_sink sink{packed.get()};
    sink.flush = flusher.get();
    lzss::encode_result r = encode(o, in.size, shared, plat::source_of(source), plat::sink_of(sink));
    // The encoder stops reading at a failed write: that comes first.
    if (r.write_failed)
        fail_to_write(d.path, packed, sink.err);
    ended_flushing(d.path, packed, flusher);
    read_all(r);
    over_budget(r.produced);
    // Read back from the new file itself: what is checked is what will be
    // renamed into place.
    std::uint8_t written_header[lzss::header_size];
    if (!plat::rewind_file(packed.get(), err) ||
        !plat::read_exact(packed.get(), written_header, sizeof written_header, err))
        fail_to_write(d.path, packed, err);
    if (std::memcmp(written_header, header, sizeof header) != 0)
        throw file_failure{"error: " + path + ": the packed data does not decode to the file; nothing was written"};
    plat::file_source back{packed.get()};
    try {
        check_packed(path, in, plat::source_of(back), r.produced);
    } catch (const file_failure&) {
        if (back.failed)
            fail_to_write(d.path, packed, back.err);
        throw;
    }
    check_unchanged(path, in);
    out.committed = true;
    commit_result(packed, d, in);
    print(o, out, size_line("compress size", static_cast<std::uint32_t>(r.produced)));
    print(o, out, "\ncomplete.\n");
}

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

void decompress_file(const options& o, const std::string& path, report& out) {
    input_file in = open_input(path, !o.to_output && !o.keep);
    print(o, out, "filename: " + path + "\n");
    if (in.size < lzss::header_size)
        throw file_failure{"error: " + path + ": too short"};
    if (in.size - lzss::header_size > UINT32_MAX)
        throw file_failure{"error: " + path + " is too large: " + std::to_string(in.size) + " bytes (at most " +
                           std::to_string(std::uint64_t{UINT32_MAX} + lzss::header_size) + ")"};
    std::uint32_t original_size = 0;
    std::string verdict = check(path, in, original_size);
    if (!verdict.empty() && !o.force)
        throw file_failure{"error: " + verdict + " (-f decodes it anyway)"};
    auto payload_size = static_cast<std::uint32_t>(in.size - lzss::header_size);
    print(o, out, size_line("compress size", payload_size));
    print(o, out, size_line("original size", original_size));
    destination d = destination_of(o, path, in);

    plat::file_source source{in.f.get()};
    auto decode_into = [&](plat::file_sink& sink) {
        capped_sink capped{plat::sink_of(sink), original_size};
        std::uint64_t decoded = lzss::decode_stream(plat::source_of(source), payload_size,
                                                    lzss::byte_sink{write_capped, &capped}, original_size);
        if (source.failed)
            throw file_failure{"error: can't read " + path + why(source.err)};
        // A well-formed file that decodes short now was cut meanwhile.
        if (!sink.failed && verdict.empty() && decoded < original_size)
            throw file_failure{"error: " + path + " changed while it was read"};
        check_unchanged(path, in);
    };

    if (d.to_stdout) {
        plat::file_sink sink{plat::standard_output()};
        decode_into(sink);
        if (sink.failed)
            throw file_failure{"error: can't write standard output" + why(sink.err)};
        print(o, out, "\ncomplete.\n");
        return;
    }
    plat::replacement_file decoded;
    create_result(decoded, d, in);
    // Room for what a well-formed file decodes to; a header read by force
    // from a file that is not compressed says nothing of the sort.
    if (verdict.empty() && original_size != 0)
        plat::reserve_space(decoded.get(), original_size);
    plat::flusher_ptr flusher = plat::start_flushing(decoded.get());
    plat::file_sink sink{decoded.get()};
    sink.flush = flusher.get();
    decode_into(sink);
    if (sink.failed)
        fail_to_write(d.path, decoded, sink.err);
    ended_flushing(d.path, decoded, flusher);
    // The header said nothing of what the file holds now: a file written
    // to meanwhile is caught by the stamp at the commit.
    out.committed = true;
    commit_result(decoded, d, in);
    print(o, out, "\ncomplete.\n");
}

// -t: touches nothing. The file's own failures are its check line; a file
// that cannot be read at all is an error like any other.
void test_file(const options& o, const std::string& path, report& out) {
    input_file in = open_input(path, false);
    std::uint32_t original_size = 0;
    std::string verdict = check(path, in, original_size);
    if (!verdict.empty())
        throw file_failure{verdict};
    print(o, out, path + ": ok (" + std::to_string(original_size) + " bytes)\n");
}

// One file, with a failure to get memory as one more failure: the codec's
// buffers are taken anew for each file, and a replacement, dropped on the
// way out, removes itself. `shared` is null where files are done one after
// another.
bool do_file(const options& o, const std::string& path, report& out, side_by_side* shared) {
    try {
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
    } catch (file_failure& failure) {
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

void print_report(report& r) {
    plat::console_write(r.lines);
    if (!r.failure.empty())
        plat::console_line(r.failure);
    if (r.out_of_memory)
        plat::console_line("error: out of memory");
    r = report{};
}

// Whether the files may go side by side: no FILE may be another FILE, or
// the file -k makes of one, under another name (or the same), since its
// turn must see what the other's made of it.
bool files_apart(const options& o) {
    std::vector<plat::file_id> ids;
    ids.reserve(2 * o.files.size());
    for (const std::string& path : o.files) {
        plat::file_stamp stamp;
        if (plat::stamp_of_path_utf8(path.c_str(), stamp))
            ids.push_back(stamp.id);
        if (o.keep && plat::stamp_of_path_utf8(kept_name(o, path).c_str(), stamp))
            ids.push_back(stamp.id);
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        return false;
    std::vector<std::string_view> names(o.files.begin(), o.files.end());
    std::sort(names.begin(), names.end());
    if (std::adjacent_find(names.begin(), names.end()) != names.end())
        return false;
    // A FILE.lz that is not there yet, but is given too.
    if (o.keep)
        for (const std::string& path : o.files)
            if (std::binary_search(names.begin(), names.end(), kept_name(o, path)))
                return false;
    return true;
}

// How many files go side by side: with -T above 1 and several FILEs, up to
// that many, at most 8; none where the address space is limited to less
// than workers take (a thread's stack and heap reserve tens of MiB of it,
// and a finished thread's stack stays reserved), so that files which fit
// one at a time are done.
constexpr std::uint64_t address_space_for_workers = std::uint64_t{1} << 30;
unsigned workers_for(const options& o) {
    try {
        if (o.threads <= 1 || o.files.size() <= 1 || plat::address_space_limit() < address_space_for_workers ||
            !files_apart(o))
            return 1;
    } catch (const std::bad_alloc&) {
        return 1;
    }
    return static_cast<unsigned>(std::min<std::size_t>({o.threads, o.files.size(), 8}));
}

// One FILE, its lines out as they come: whether it was done.
bool do_file_in_turn(const options& o, const std::string& path) {
    report r;
    r.direct = true;
    bool ok = do_file(o, path, r, nullptr);
    print_report(r);
    return ok;
}

// FILEs side by side on `wanted` workers, which take them in order and
// leave each one's report; this thread prints the reports in that order as
// they come. A file that ran out of memory there (a thread's own arena, or
// its stack, under a limit of the address space) before its result was put
// in place, and so is as it was, is done again once the workers have
// stopped, with the rest, one after another: alone it may fit.
// -1 when there was no memory to begin with, and no file was touched.
int do_files_side_by_side(const options& o, unsigned wanted) {
    const std::size_t n = o.files.size();
    std::vector<report> reports;
    std::vector<char> done;
    std::vector<std::thread> workers;
    try {
        reports.resize(n);
        done.resize(n);
        workers.reserve(wanted);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    std::mutex m;
    std::condition_variable finished;
    std::size_t next = 0;
    side_by_side shared;
    plat::prepare_error_texts();
    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard<std::mutex> lock(m);
                if (next >= n)
                    return;
                i = next++;
            }
            do_file(o, o.files[i], reports[i], &shared);
            {
                std::lock_guard<std::mutex> lock(m);
                done[i] = 1;
            }
            finished.notify_all();
        }
    };
    for (unsigned k = 0; k < wanted; ++k) {
        try {
            workers.emplace_back(work);
        } catch (const std::exception&) {
            break;  // those started do the work
        }
    }
    int status = 0;
    std::size_t i = 0;
    for (; i < n && !workers.empty(); ++i) {
        {
            std::unique_lock<std::mutex> lock(m);
            finished.wait(lock, [&] { return done[i] != 0; });
            if (worth_again(reports[i])) {
                // No more files for the workers; those under way finish.
                next = n;
                break;
            }
        }
        if (failed(reports[i]))
            status = 1;
        print_report(reports[i]);
    }
    for (std::thread& t : workers)
        t.join();
    // What the workers did not do, or ran out of memory for, goes in turn;
    // a file they finished meanwhile is only printed.
    for (; i < n; ++i) {
        if (done[i] && !worth_again(reports[i])) {
            if (failed(reports[i]))
                status = 1;
            print_report(reports[i]);
            continue;
        }
        if (!do_file_in_turn(o, o.files[i]))
            status = 1;
    }
    return status;
}

// Every FILE: 0 when all were done, 1 when one failed.
int do_files(const options& o) {
    const unsigned wanted = workers_for(o);
    if (wanted > 1) {
        int status = do_files_side_by_side(o, wanted);
        if (status >= 0)
            return status;
    }
    int status = 0;
    for (const std::string& path : o.files)
        if (!do_file_in_turn(o, path))
            status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    plat::start_program();
    options o;
    int status = 0;
    try {
        switch (parse(plat::utf8_arguments(argc, argv), o)) {
        case parsed::help:
            plat::console_line(usage_line);
            plat::console_write(help_text);
            break;
        case parsed::version:
            plat::console_line("tavolpack " TAVOL_VERSION);
            break;
        case parsed::run:
            // Standard output carries the data: the lines go elsewhere.
            if (o.to_output && o.output == "-")
                plat::console_to_standard_error();
            status = do_files(o);
            break;
        }
    } catch (const usage_error& e) {
        if (o.to_output && o.output == "-")
            plat::console_to_standard_error();
        plat::console_line(e.line);
        plat::console_line(usage_line);
        status = 2;
    } catch (const std::bad_alloc&) {
        plat::console_line("error: out of memory");
        status = 1;
    }
    plat::console_flush();
    return status;
}
