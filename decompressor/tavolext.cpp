// tavolext: decompresses one compressed file in place. The payload is
// decoded into "@@TMP@@.DAT" in the current working directory, which then
// takes the compressed file's place.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "cli/file_streams.h"
#include "cli/size_line.h"
#include "common/be.h"
#include "common/lzss_format.h"
#include "common/payload_check.h"
#include "decompressor/decode.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/flusher.h"
#include "platform/signals.h"
#include "safefile/staged_file.h"

namespace {

// The exit statuses, negative as the C runtime returns them (the shell sees
// 256 less each).
enum status : int {
    done = 0,
    no_argument = -1,
    input_not_opened = -2,  // missing, unreadable, not a regular file
    temp_not_opened = -3,   // cannot be created, or another run holds it
    bad_size = -4,          // shorter than the header, or too large for the format
    input_is_temp = -5,
    decoding_failed = -6,    // a read or a write failed: the input kept, the temporary file removed
    input_not_deleted = -7,  // the decoded data stays in the temporary file
    temp_not_moved = -8,     // the decoded data stays in the temporary file
    temp_not_removed = -9,   // the decoded data stands at the input's name, copied there
    truncated = -10,         // the payload ended before the original size, or no payload of its
                             // size reaches it: the input kept
};

constexpr const char* temp_name = "@@TMP@@.DAT";

void print(std::string_view text) { plat::console_write(text); }

// The input, open and checked, with what the run needs to know of it.
struct input_file {
    const char* path;
    plat::file_ptr file;
    plat::file_stamp stamp;  // as it was when opened: what its name must still lead to
    std::uint32_t payload_size;
};

// The temporary file, created and held by this run until its data has
// taken the input's place.
using temp_file = safefile::held_file;

status open_input(const char* path, input_file& in) {
    plat::error_code err = 0;
    in.path = path;
    in.file = plat::open_read_share_all_native(path, err);
    if (!in.file) {
        print(std::string("error: can't open ") + path + "\n");
        return input_not_opened;
    }
    print(std::string("filename: ") + path + "\n");

    std::uint64_t file_size = 0;
    if (!plat::size_of_file(in.file.get(), file_size, err) || !plat::stamp_of_file(in.file.get(), in.stamp, err)) {
        print(std::string("error: can't read ") + path + "\n");
        return decoding_failed;
    }
    if (file_size < lzss::header_size) {
        print(std::string("error: ") + path + " is too short\n");
        return bad_size;
    }
    if (file_size - lzss::header_size > UINT32_MAX) {
        print(std::string("error: ") + path + " is too large\n");
        return bad_size;
    }
    in.payload_size = static_cast<std::uint32_t>(file_size - lzss::header_size);
    print(cli::size_line("compress size", in.payload_size));
    return done;
}

status create_temp(const input_file& in, temp_file& temp) {
    // Held by this run until its move is done: runs in parallel in one
    // folder would otherwise empty each other's decoded data. Creating it
    // empties it, so it is compared with the input first: under whatever
    // name, the input would be lost before it was read.
    plat::error_code err = 0;
    bool is_input = false;
    safefile::create_held(temp, temp_name, in.stamp.id, is_input, err);
    if (is_input) {
        print("error: can't use tempfile as input\n");
        return input_is_temp;
    }
    if (!temp.file) {
        print("error: can't open tempfile\n");
        return temp_not_opened;
    }
    return done;
}

// One decoding's two ends, and how far it went.
struct decoding {
    cli::file_source source;
    cli::file_sink sink;
    std::uint32_t original_size = 0;  // as the header gives it
    std::uint64_t written = 0;
};

// Reads the header and prints the original size it gives. A header that
// cannot be read fails the source: nothing is decoded then.
std::uint32_t read_original_size(const input_file& in, cli::file_source& source) {
    plat::error_code err = 0;
    std::uint8_t header[lzss::header_size] = {0, 0, 0, 0};
    if (!plat::read_exact(in.file.get(), header, sizeof header, err))
        source.failed = true;
    std::uint32_t original_size = read_be32(header);
    print(cli::size_line("original size", original_size));
    return original_size;
}

// Decodes the payload into the temporary file; a read or a write that
// failed is left in the decoding's ends. Out of memory, the temporary file
// is removed and the run fails.
status decode_payload(const input_file& in, temp_file& temp, decoding& d) {
    plat::error_code err = 0;
    // Room for the decoded data, asked for at once: writing into it costs
    // the file system less than finding room as the data comes. Never more
    // than the payload can decode to, whatever the header claims; a run
    // that decodes less than that fails, and its temporary file goes with
    // what was set aside.
    if (!d.source.failed)
        plat::reserve_space(temp.file.get(),
                            std::min<std::uint64_t>(d.original_size, lzss::max_decoded_size(in.payload_size)));
    // The disk flushes the data as it comes, on a thread of the flusher's,
    // rather than all of it in the flush at the close: a disk's flush takes
    // the longer the more its cache holds, and that wait is most of a large
    // run's. The flush at the close still decides whether the data is on
    // the disk.
    plat::flusher_ptr flusher = plat::start_flushing(temp.file.get());
    d.sink.flush = flusher.get();
    try {
        if (!d.source.failed)
            d.written =
                lzss::decode_stream(cli::source_of(d.source), in.payload_size, cli::sink_of(d.sink), d.original_size);
    } catch (const std::bad_alloc&) {
        // The decoder's buffers are all it asks for.
        flusher.reset();
        temp.file.reset();
        safefile::remove_held(temp);
        print("error: out of memory\n");
        return decoding_failed;
    }
    // The decoder asks for no more than the payload: an end before that is
    // a file that shrank under us, not the end of the data.
    if (d.source.ended)
        d.source.failed = true;
    // A flush alongside that failed may have been the only one told of a
    // lost write.
    if (!plat::end_flushing(flusher, err))
        d.sink.failed = true;
    return done;
}

// Flushes the temporary file to the disk and closes it, a failure the
// sink's. The input stays open until its delete: while it is, no new file
// can take its identity, and the check that its name still leads to it
// holds.
void close_temp(temp_file& temp, cli::file_sink& sink) {
    plat::error_code err = 0;
    if (!sink.failed && !plat::sync_file(temp.file.get(), err))
        sink.failed = true;
    if (!plat::close_file(temp.file, err))
        sink.failed = true;
}

// Keeps the temporary file only when all of the data is in it, and tells
// how the decoding ended.
status check_decoded(const input_file& in, temp_file& temp, const decoding& d) {
    if (d.source.failed || d.sink.failed || d.written < d.original_size) {
        safefile::remove_held(temp);
        if (d.source.failed || d.sink.failed) {
            print(d.source.failed ? std::string("error: can't read ") + in.path + "\n"
                                  : std::string("error: can't write tempfile\n"));
            return decoding_failed;
        }
        // The payload ran out first: data known to be incomplete never
        // takes the input's place.
        print(std::string("error: ") + in.path + " is truncated\n");
        return truncated;
    }
    print("\ncomplete.\n");
    return done;
}

// Reads the header, decodes the payload into the temporary file, flushes
// it to the disk and closes it. All of it is checked before
// "complete." is printed: a full disk may show only at the close, and an
// incomplete temporary file must never take the input's place.
status decode_into_temp(input_file& in, temp_file& temp) {
    decoding d{{in.file.get()}, {temp.file.get()}};
    d.original_size = read_original_size(in, d.source);
    // A header asking for more than any payload of this size decodes to is
    // no compressed file, whole or cut (a text's first four bytes, most
    // often): said as such, and with nothing decoded into the temporary
    // file first.
    if (!d.source.failed && !lzss::size_within_reach(d.original_size, in.payload_size)) {
        temp.file.reset();
        safefile::remove_held(temp);
        print(std::string("error: ") + in.path + " is not a compressed file\n");
        return truncated;
    }
    status s = decode_payload(in, temp, d);
    if (s != done)
        return s;
    close_temp(temp, d.sink);
    return check_decoded(in, temp, d);
}

// Puts the decoded data in the temporary file at the input's name, in place
// of the input (safefile/staged_file.h says how), and tells how it ended.
status replace_input(input_file& in, temp_file& temp) {
    const char* path = in.path;
    safefile::replace_result r = safefile::replace_with_held(temp, path, in.file, in.stamp);
    status s = done;
    // The file is in place all the same, never more open than the input.
    if (r.mode_not_set != 0 &&
        (r.end == safefile::replace_end::replaced || r.end == safefile::replace_end::held_not_removed))
        print(std::string("warning: can't set the permissions of ") + path + "\n");
    switch (r.end) {
    case safefile::replace_end::replaced:
        return done;
    case safefile::replace_end::target_changed:
        print(std::string("error: ") + path + " changed while it was read\n");
        return decoding_failed;
    case safefile::replace_end::target_not_closed:
        print(std::string("error: can't read ") + path + "\n");
        return decoding_failed;
    case safefile::replace_end::held_not_removed:
        print("error: can't delete tempfile\n");
        return temp_not_removed;
    case safefile::replace_end::not_replaced:
        print(std::string("error: can't delete ") + path + "\n");
        s = input_not_deleted;
        break;
    case safefile::replace_end::not_staged:
    case safefile::replace_end::target_lost:
        print(std::string("error: can't move tempfile to ") + path + "\n");
        s = temp_not_moved;
        break;
    }
    // The decoded data could not go back to the temporary file's name.
    if (!r.data_left_at.empty())
        print("the decoded data is in " + r.data_left_at + "\n");
    return s;
}

status run_steps(int argc, char** argv, input_file& in, temp_file& temp) {
    if (argc < 2) {
        print("usage: tavolext <filename>\n");
        return no_argument;
    }
    status s = open_input(argv[1], in);
    if (s == done)
        s = create_temp(in, temp);
    if (s == done)
        s = decode_into_temp(in, temp);
    if (s == done)
        s = replace_input(in, temp);
    return s;
}

status run(int argc, char** argv) {
    input_file in;
    temp_file temp;
    try {
        return run_steps(argc, argv, in, temp);
    } catch (const std::bad_alloc&) {
        // Only a few bytes of text are asked for outside the decoder. The
        // temporary file goes while it is still this run's under its name;
        // after the move, what the run made is where the line before this
        // one left it.
        safefile::remove_held(temp);
        print("error: out of memory\n");
        return decoding_failed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    plat::start_program();
    print("Tavol decompress tool (Jan 19 2010)\n");
    int exit_status = run(argc, argv);
    // Every status is one of the file's states (the manual's list): a
    // console that failed changes neither the file nor the status.
    (void)plat::console_finish();
    return exit_status;
}
