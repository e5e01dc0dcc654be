// tavolext: decompresses one compressed file in place. The payload is
// decoded into "@@TMP@@.DAT" in the current working directory, which then
// takes the compressed file's place.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/be.h"
#include "common/lzss_format.h"
#include "common/size_line.h"
#include "decompressor/decode.h"
#include "platform/file_streams.h"
#include "platform/platform.h"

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
};

constexpr const char* temp_name = "@@TMP@@.DAT";

void print(std::string_view text) { plat::console_write(text); }

// The input, open and checked, with what the run needs to know of it.
struct input_file {
    const char* path;
    plat::file_ptr file;
    plat::file_id id;
    std::uint32_t payload_size;
};

// The temporary file, created and held by this run.
struct temp_file {
    plat::file_ptr file;
    plat::file_ptr hold;  // kept until the run ends: see create_held_native
    bool same_volume;     // as the input
};

status open_input(const char* path, input_file& in) {
    plat::error_code err = 0;
    in.path = path;
    in.file = plat::open_read_native(path, err);
    if (!in.file) {
        print(std::string("error: can't open ") + path + "\n");
        return input_not_opened;
    }
    print(std::string("filename: ") + path + "\n");

    std::uint64_t file_size = 0;
    if (!plat::size_of_file(in.file.get(), file_size, err) || !plat::identity_of_file(in.file.get(), in.id, err)) {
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

status create_temp(const input_file& in, temp_file& temp) {
    // Creating the temporary file empties it: if it is the input, under
    // whatever name, the input would be lost before it was read.
    plat::file_id temp_id;
    if (plat::identity_of_path_native(temp_name, temp_id) && temp_id == in.id) {
        print("error: can't use tempfile as input\n");
        return input_is_temp;
    }
    // Held by this run until its move is done: runs in parallel in one
    // folder would otherwise empty each other's decoded data.
    plat::error_code err = 0;
    temp.file = plat::create_held_native(temp_name, temp.hold, err);
    if (!temp.file) {
        print("error: can't open tempfile\n");
        return temp_not_opened;
    }
    temp.same_volume = plat::identity_of_file(temp.file.get(), temp_id, err) && temp_id.volume == in.id.volume;
    return done;
}

// Reads the header, decodes the payload into the temporary file and closes
// both files. Both closes are checked before "complete." is printed: a full
// disk may show only at the close, and an incomplete temporary file must
// never take the input's place.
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
    // header claims; what is left unused is given back before the close.
    bool reserved = !source.failed && plat::reserve_space(temp.file.get(), std::min<std::uint64_t>(
                                                                               original_size, 9ull * in.payload_size));
    plat::file_sink sink{temp.file.get()};
    if (!source.failed)
        lzss::decode_stream(plat::source_of(source), in.payload_size, plat::sink_of(sink), original_size);
    if (reserved && !sink.failed && !plat::release_reserved_space(temp.file.get(), err))
        sink.failed = true;

    if (!plat::close_file(in.file, err))
        source.failed = true;
    if (!plat::close_file(temp.file, err))
        sink.failed = true;
    if (source.failed || sink.failed) {
        plat::remove_native(temp_name, err);
        print(source.failed ? std::string("error: can't read ") + in.path + "\n"
                            : std::string("error: can't write tempfile\n"));
        return decoding_failed;
    }
    print("\ncomplete.\n");
    return done;
}

// Copies `from` into a new file `to`, flushed to disk and closed before it
// counts as done. On failure `to` is removed again; `from` is never touched.
bool copy_to_new_file(const char* from, const char* to) {
    plat::error_code err = 0;
    plat::file_ptr src = plat::open_read_native(from, err);
    if (!src)
        return false;
    plat::file_ptr dst = plat::create_new_native(to, err);
    if (!dst)
        return false;
    constexpr std::size_t chunk = 64 * 1024;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(chunk);
    bool ok = true;
    for (;;) {
        std::size_t got = 0;
        if (!plat::read_some(src.get(), buffer.get(), chunk, got, err)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        if (!plat::write_all(dst.get(), buffer.get(), got, err)) {
            ok = false;
            break;
        }
    }
    ok = ok && plat::sync_file(dst.get(), err);
    ok = plat::close_file(dst, err) && ok;
    if (!ok)
        plat::remove_native(to, err);
    return ok;
}

// The decoded data stands at the input's name, copied there: the temporary
// file goes last. Status 0 promises that nothing is left behind, so a
// temporary file that cannot be removed is reported.
status remove_temp_after_copy() {
    plat::error_code err = 0;
    if (plat::remove_native(temp_name, err))
        return done;
    print("error: can't delete tempfile\n");
    return temp_not_removed;
}

status cannot_delete(const char* path) {
    print(std::string("error: can't delete ") + path + "\n");
    return input_not_deleted;
}

status cannot_move(const char* path) {
    print(std::string("error: can't move tempfile to ") + path + "\n");
    return temp_not_moved;
}

// Puts the decoded data in the temporary file at `path`, in place of the
// input. At every moment either the input or a whole copy of the decoded
// data exists; the temporary file goes only once its data stands at `path`.
status replace_input(const char* path, bool same_volume) {
    plat::error_code err = 0;
    if (same_volume) {
        if (!plat::remove_native(path, err))
            return cannot_delete(path);
        if (plat::rename_noreplace_native(temp_name, path, err))
            return done;
        // One device under two mount points still refuses a rename across
        // them; the input is gone already, so copy straight to its name.
        if (plat::is_cross_device(err) && copy_to_new_file(temp_name, path))
            return remove_temp_after_copy();
        return cannot_move(path);
    }

    // Another file system: the decoded data must be whole on the input's own
    // file system before the input may go, or a full disk there would cost
    // both. So copy beside the input first, then delete, then rename.
    std::string staged = std::string(path) + ".@@TMP@@";
    if (!copy_to_new_file(temp_name, staged.c_str()))
        return cannot_move(path);
    if (!plat::remove_native(path, err)) {
        plat::remove_native(staged.c_str(), err);
        return cannot_delete(path);
    }
    if (!plat::rename_noreplace_native(staged.c_str(), path, err)) {
        plat::remove_native(staged.c_str(), err);
        return cannot_move(path);
    }
    return remove_temp_after_copy();
}

status run(int argc, char** argv) {
    if (argc < 2) {
        print("usage: tavolext <filename>\n");
        return no_argument;
    }
    input_file in;
    temp_file temp;
    status s = open_input(argv[1], in);
    if (s == done)
        s = create_temp(in, temp);
    if (s == done)
        s = decode_into_temp(in, temp);
    if (s == done)
        s = replace_input(in.path, temp.same_volume);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    print("Tavol decompress tool (Jan 19 2010)\n");
    int exit_status = run(argc, argv);
    plat::console_flush();
    return exit_status;
}
