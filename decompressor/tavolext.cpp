// tavolext: decompresses one compressed file in place. The payload is
// decoded into "@@TMP@@.DAT" in the current working directory, which then
// takes the compressed file's place.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "common/be.h"
#include "common/lzss_format.h"
#include "common/size_line.h"
#include "decompressor/decode.h"
#include "platform/access.h"
#include "platform/console.h"
#include "platform/file_streams.h"
#include "platform/files.h"
#include "platform/flusher.h"
#include "platform/signals.h"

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
    decoding_failed = -6,   // a read or a write failed: the input kept, the temporary file removed
    input_not_deleted = -7, // the decoded data stays in the temporary file
    temp_not_moved = -8,    // the decoded data stays in the temporary file
    temp_not_removed = -9,  // the decoded data stands at the input's name, copied there
    truncated = -10,        // the payload ended before the original size: the input kept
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

// The temporary file, created and held by this run.
struct temp_file {
    plat::file_ptr file;
    plat::file_ptr hold;  // kept until the run ends: see create_held_native
};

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
    print(size_line("compress size", in.payload_size));
    return done;
}

// Removes the temporary file this run holds, and takes it off the list of
// what a signal removes. In a folder others may write to, the name may lead
// to another file by now: that one is not this run's to remove.
void remove_temp(const temp_file& temp) {
    plat::signals_held held;
    plat::error_code err = 0;
    if (temp.hold && plat::name_relation_native(temp_name, temp.hold.get()) != plat::name_of::other)
        plat::remove_native(temp_name, err);
    plat::keep_on_signal_native(temp_name);
}

status create_temp(const input_file& in, temp_file& temp) {
    // Held by this run until its move is done: runs in parallel in one
    // folder would otherwise empty each other's decoded data. Creating it
    // empties it, so it is compared with the input first: under whatever
    // name, the input would be lost before it was read.
    plat::error_code err = 0;
    bool is_input = false;
    {
        // Made and registered in one step: a signal between the two would
        // leave it behind.
        plat::signals_held held;
        temp.file = plat::create_held_native(temp_name, in.stamp.id, is_input, temp.hold, err);
        if (temp.file)
            plat::remove_on_signal_native(temp_name);
    }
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

// Reads the header, decodes the payload into the temporary file, flushes
// it to the disk and closes both files. All of it is checked before
// "complete." is printed: a full disk may show only at the close, and an
// incomplete temporary file must never take the input's place.
status decode_into_temp(input_file& in, temp_file& temp) {
    plat::error_code err = 0;
    std::uint8_t header[lzss::header_size] = {0, 0, 0, 0};
    plat::file_source source{in.file.get()};
    if (!plat::read_exact(in.file.get(), header, sizeof header, err))
        source.failed = true;
    std::uint32_t original_size = read_be32(header);
    print(size_line("original size", original_size));

    // Room for the decoded data, asked for at once: writing into it costs
    // the file system less than finding room as the data comes. Never more
    // than the payload can decode to (under 9 bytes a byte), whatever the
    // header claims; a run that decodes less than that fails, and its
    // temporary file goes with what was set aside.
    if (!source.failed)
        plat::reserve_space(temp.file.get(), std::min<std::uint64_t>(original_size, 9ull * in.payload_size));
    // The disk flushes the data as it comes, on a thread of the flusher's,
    // rather than all of it in the flush below: a disk's flush takes the
    // longer the more its cache holds, and that wait is most of a large
    // run's. The flush below still decides whether the data is on the disk.
    plat::flusher_ptr flusher = plat::start_flushing(temp.file.get());
    plat::file_sink sink{temp.file.get()};
    sink.flush = flusher.get();
    std::uint64_t written = 0;
    try {
        if (!source.failed)
            written = lzss::decode_stream(plat::source_of(source), in.payload_size, plat::sink_of(sink), original_size);
    } catch (const std::bad_alloc&) {
        // The decoder's buffers are all it asks for.
        flusher.reset();
        temp.file.reset();
        remove_temp(temp);
        print("error: out of memory\n");
        return decoding_failed;
    }
    // The decoder asks for no more than the payload: an end before that is
    // a file that shrank under us, not the end of the data.
    if (source.ended)
        source.failed = true;
    // A flush alongside that failed may have been the only one told of a
    // lost write.
    if (!plat::end_flushing(flusher, err))
        sink.failed = true;
    if (!sink.failed && !plat::sync_file(temp.file.get(), err))
        sink.failed = true;

    // The input stays open until its delete: while it is, no new file can
    // take its identity, and the check that its name still leads to it
    // holds.
    if (!plat::close_file(temp.file, err))
        sink.failed = true;
    if (source.failed || sink.failed || written < original_size) {
        remove_temp(temp);
        if (source.failed || sink.failed) {
            print(source.failed ? std::string("error: can't read ") + in.path + "\n"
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

// Copies the held temporary file into `to`, flushed to disk; `from` is read
// through the hold, never by its name, which others may have changed.
bool copy_into(plat::file* from, plat::file* to) {
    plat::error_code err = 0;
    if (!plat::rewind_file(from, err))
        return false;
    // On the stack: a copy must not fail for want of memory.
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        if (!plat::read_some(from, buffer, sizeof buffer, got, err))
            return false;
        if (got == 0)
            break;
        if (!plat::write_all(to, buffer, got, err))
            return false;
    }
    return plat::sync_file(to, err);
}

status cannot_delete(const char* path) {
    print(std::string("error: can't delete ") + path + "\n");
    return input_not_deleted;
}

status cannot_move(const char* path) {
    print(std::string("error: can't move tempfile to ") + path + "\n");
    return temp_not_moved;
}

// The decoded data, whole and flushed, in a file of this run's own beside
// the input, on the input's file system, with the input's access.
struct staged_file {
    std::string path;
    bool moved = false;    // the temporary file itself, renamed; else a copy of it
    plat::file_ptr copy;   // the copy, open until it takes the input's place
};

// Removes the staged file, and takes it off the list of what a signal
// removes.
void drop_staged(staged_file& staged) {
    plat::signals_held held;
    plat::error_code err = 0;
    staged.copy.reset();
    plat::remove_native(staged.path.c_str(), err);
    plat::keep_on_signal_native(staged.path.c_str());
}

// The file of this run's that the staged name must still lead to.
plat::file* staged_handle(const temp_file& temp, const staged_file& staged) {
    return staged.moved ? temp.hold.get() : staged.copy.get();
}

// Moves the temporary file beside the input, or, where the two lie on
// different file systems (or one file system under two mount points),
// copies it there. Either way the file there then takes the input's access:
// its permission bits, owner and group, ACL and extended attributes, never
// wider; in the working folder it was its owner's alone. The temporary file
// stays whole until its data stands there. What a signal removes follows
// the data: the staged file, while the input still stands.
bool stage_beside(const input_file& in, const temp_file& temp, staged_file& staged) {
    plat::error_code err = 0;
    bool moved = false;
    {
        plat::signals_held held;
        moved = plat::move_beside_native(temp_name, in.path, staged.path, err);
        if (moved) {
            plat::keep_on_signal_native(temp_name);
            plat::remove_on_signal_native(staged.path.c_str());
        }
    }
    if (moved) {
        staged.moved = true;
        // In a folder others may write to, the name could have been given
        // to another file before the move: what was moved must be the file
        // this run holds (if not, it goes back to where it came from).
        if (plat::name_relation_native(staged.path.c_str(), temp.hold.get()) != plat::name_of::same)
            return false;
        if (!plat::copy_access(in.file.get(), temp.hold.get(), err) || !plat::sync_file(temp.hold.get(), err))
            return false;
    } else {
        if (!plat::is_cross_device(err))
            return false;
        {
            plat::signals_held held;
            staged.copy = plat::create_beside_native(in.path, staged.path, err);
            if (staged.copy)
                plat::remove_on_signal_native(staged.path.c_str());
        }
        if (!staged.copy)
            return false;
        if (!plat::copy_access(in.file.get(), staged.copy.get(), err) ||
            !copy_into(temp.hold.get(), staged.copy.get()) || !plat::sync_folder_of_native(staged.path.c_str(), err)) {
            drop_staged(staged);
            return false;
        }
        return true;
    }
    return plat::sync_folder_of_native(staged.path.c_str(), err);
}

// Gives the temporary file's data back to the temporary file's name when
// the input could not be replaced, so that the run ends as it began: the
// input whole, the decoded data in the temporary file. Where that name is
// taken meanwhile (the hold ended with the move), the data stays where it
// is, and the line says where.
void unstage(staged_file& staged) {
    if (!staged.moved) {
        drop_staged(staged);
        return;
    }
    plat::signals_held held;
    plat::error_code err = 0;
    // Off the list either way: the data is what -7 and -8 leave behind.
    plat::keep_on_signal_native(staged.path.c_str());
    if (!plat::rename_noreplace_folder_unsynced_native(staged.path.c_str(), temp_name, err))
        print("the decoded data is in " + staged.path + "\n");
}

// Puts the decoded data in the temporary file at the input's name, in place
// of the input. The input goes only once the decoded data stands, whole and
// on the disk, beside it under a name of this run's own, and then in one
// step: the staged file renamed over it. So at every moment, a power cut
// included, the input's name holds the input or the whole decoded data, and
// the only copy never stays in the temporary file, which the next run
// empties.
status replace_input(input_file& in, temp_file& temp) {
    const char* path = in.path;
    plat::error_code err = 0;
    staged_file staged;
    if (!stage_beside(in, temp, staged)) {
        if (staged.moved) {
            status s = cannot_move(path);
            unstage(staged);
            return s;
        }
        return cannot_move(path);
    }
    // Replacing a file put at the input's name since it was read, or
    // written to since, would lose it, and leave the old decoded data in its
    // place; and the staged name must still lead to this run's file.
    plat::file_stamp now;
    bool same = plat::stamp_of_path_native(path, now) && now == in.stamp;
    plat::name_of staged_is = plat::name_relation_native(staged.path.c_str(), staged_handle(temp, staged));
    // Closed first: Windows renames nothing over a file that is open, and
    // replaces nothing with a file another handle holds for writing (the
    // hold's work is done once the temporary file is moved away).
    bool closed = plat::close_file(in.file, err);
    closed = plat::close_file(staged.copy, err) && closed;
    if (staged_is != plat::name_of::same) {
        // The staged name leads elsewhere (or the system cannot say): the
        // data goes back, and the input stays.
        status s = cannot_move(path);
        if (staged.moved)
            unstage(staged);
        return s;
    }
    if (!same || !closed) {
        drop_staged(staged);
        if (!staged.moved)
            remove_temp(temp);
        print(!same ? std::string("error: ") + path + " changed while it was read\n"
                    : std::string("error: can't read ") + path + "\n");
        return decoding_failed;
    }
    if (staged.moved)
        temp.hold.reset();
    bool replaced = false;
    {
        plat::signals_held held;
        replaced = plat::replace_folder_unsynced_native(staged.path.c_str(), path, err);
        if (replaced)
            plat::keep_on_signal_native(staged.path.c_str());
    }
    if (!replaced) {
        // Where the input is gone all the same (a replace that failed half
        // way), the decoded data is its only copy and stays where it is.
        plat::file_stamp after;
        if (!plat::stamp_of_path_native(path, after)) {
            status s = cannot_move(path);
            plat::signals_held held;
            plat::keep_on_signal_native(staged.path.c_str());
            print("the decoded data is in " + staged.path + "\n");
            return s;
        }
        status s = cannot_delete(path);
        unstage(staged);
        return s;
    }
    // Its failure is not the run's: the decoded data is on the disk already,
    // and a power cut before the folder is flushed leaves the input or the
    // whole decoded data at its name.
    plat::sync_folder_of_native(path, err);
    if (staged.moved)
        return done;
    // A copy: the temporary file goes last, and status 0 promises that
    // nothing is left behind.
    plat::signals_held held;
    bool removed = plat::name_relation_native(temp_name, temp.hold.get()) != plat::name_of::other &&
                   plat::remove_native(temp_name, err);
    plat::keep_on_signal_native(temp_name);
    if (removed)
        return done;
    print("error: can't delete tempfile\n");
    return temp_not_removed;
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
        remove_temp(temp);
        print("error: out of memory\n");
        return decoding_failed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    plat::start_program();
    print("Tavol decompress tool (Jan 19 2010)\n");
    int exit_status = run(argc, argv);
    plat::console_flush();
    return exit_status;
}
