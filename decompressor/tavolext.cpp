// tavolext: decompresses one compressed file in place. The payload is
// decoded into "@@TMP@@.DAT" in the current working directory, which then
// takes the compressed file's place.
//
// Exit statuses: 0 done; -1 no argument; -2 input not opened; -3 temporary
// file not opened; -4 input too short or too large; -5 the input is the
// temporary file; -6 a read or write failed while decoding (the input is
// kept, the temporary file removed); -7 the input could not be deleted (the
// decoded data stays in the temporary file); -8 the temporary file could
// not be moved to the input's name (the decoded data stays in it); -9 the
// decoded data stands at the input's name, copied there from another file
// system, but the temporary file could not be removed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/be.h"
#include "decompressor/decode.h"
#include "decompressor/file_streams.h"
#include "platform/platform.h"

namespace {

constexpr const char* temp_name = "@@TMP@@.DAT";

void print(std::string_view text) { plat::console_write(text); }

// Copies `from` into a new file `to`, flushed to disk and closed before it
// counts as done. On failure `to` is removed again; `from` is never touched.
bool copy_to_new_file(const char* from, const char* to) {
    plat::error_code err = 0;
    plat::file_ptr src(plat::open_input(from, err));
    if (!src)
        return false;
    plat::file_ptr dst(plat::create_new(to, err));
    if (!dst)
        return false;
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(64 * 1024);
    bool ok = true;
    for (;;) {
        std::size_t got = 0;
        if (!plat::read_some(src.get(), buffer.get(), 64 * 1024, got, err)) {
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
    ok = plat::close_file(dst.release(), err) && ok;
    if (!ok)
        plat::remove_file(to, err);
    return ok;
}

// The decoded data stands at the input's name, copied there: the temporary
// file goes last. Status 0 promises that nothing is left behind, so a
// temporary file that cannot be removed is reported.
int remove_temp_after_copy() {
    plat::error_code err = 0;
    if (plat::remove_file(temp_name, err))
        return 0;
    print("error: can't delete tempfile\n");
    return -9;
}

// Puts the decoded data in the temporary file at `path`, in place of the
// input. At every moment either the input or a whole copy of the decoded
// data exists; the temporary file goes only once its data stands at `path`.
int replace_input(const char* path, bool same_volume) {
    plat::error_code err = 0;
    if (same_volume) {
        if (!plat::remove_file(path, err)) {
            print(std::string("error: can't delete ") + path + "\n");
            return -7;
        }
        if (plat::rename_noreplace(temp_name, path, err))
            return 0;
        // One device under two mount points still refuses a rename across
        // them; the input is gone already, so copy straight to its name.
        if (plat::is_cross_device(err) && copy_to_new_file(temp_name, path))
            return remove_temp_after_copy();
        print(std::string("error: can't move tempfile to ") + path + "\n");
        return -8;
    }

    // Another file system: the decoded data must be whole on the input's own
    // file system before the input may go, or a full disk there would cost
    // both. So copy beside the input first, then delete, then rename.
    std::string staged = std::string(path) + ".@@TMP@@";
    if (!copy_to_new_file(temp_name, staged.c_str())) {
        print(std::string("error: can't move tempfile to ") + path + "\n");
        return -8;
    }
    if (!plat::remove_file(path, err)) {
        plat::remove_file(staged.c_str(), err);
        print(std::string("error: can't delete ") + path + "\n");
        return -7;
    }
    if (!plat::rename_noreplace(staged.c_str(), path, err)) {
        plat::remove_file(staged.c_str(), err);
        print(std::string("error: can't move tempfile to ") + path + "\n");
        return -8;
    }
    return remove_temp_after_copy();
}

int run(int argc, char** argv) {
    if (argc < 2) {
        print("usage: tavolext <filename>\n");
        return -1;
    }
    const char* path = argv[1];
    plat::error_code err = 0;
    plat::file_ptr input(plat::open_input(path, err));
    if (!input) {
        print(std::string("error: can't open ") + path + "\n");
        return -2;
    }
    print(std::string("filename: ") + path + "\n");

    std::uint64_t file_size = 0;
    plat::file_id input_id;
    if (!plat::file_size(input.get(), file_size, err) ||
        !plat::file_identity(input.get(), input_id, err)) {
        print(std::string("error: can't read ") + path + "\n");
        return -6;
    }
    if (file_size < 4) {
        print(std::string("error: ") + path + " is too short\n");
        return -4;
    }
    if (file_size - 4 > UINT32_MAX) {
        print(std::string("error: ") + path + " is too large\n");
        return -4;
    }
    auto payload_size = static_cast<std::uint32_t>(file_size - 4);
    print(size_line("compress size", payload_size));

    // Creating the temporary file empties it: if it is the input, under
    // whatever name, the input would be lost before it was read.
    plat::file_id temp_id;
    if (plat::path_identity(temp_name, temp_id) && temp_id == input_id) {
        print("error: can't use tempfile as input\n");
        return -5;
    }
    // Held by this run until its move is done: runs in parallel in one
    // folder would otherwise empty each other's decoded data.
    plat::file_ptr hold;
    plat::file_ptr temp(plat::create_temp(temp_name, hold, err));
    if (!temp) {
        print("error: can't open tempfile\n");
        return -3;
    }
    bool same_volume = plat::file_identity(temp.get(), temp_id, err) && temp_id.volume == input_id.volume;

    std::uint8_t header[4] = {0, 0, 0, 0};
    file_source source{input.get()};
    if (!plat::read_exact(input.get(), header, sizeof header, err))
        source.failed = true;
    std::uint32_t original_size = read_be32(header);
    print(size_line("original size", original_size));

    // Room for the decoded data, asked for at once: writing into it costs
    // the file system less than finding room as the data comes. Never more
    // than the payload can decode to (under 9 bytes a byte), whatever the
    // header claims; what is left unused is given back before the close.
    bool reserved = !source.failed &&
                    plat::reserve_space(temp.get(), std::min<std::uint64_t>(original_size, 9ull * payload_size));

    file_sink sink{temp.get()};
    if (!source.failed)
        decode_stream(source_of(source), payload_size, sink_of(sink), original_size);
    if (reserved && !sink.failed && !plat::release_reserved_space(temp.get(), err))
        sink.failed = true;

    // Both files are closed, and the closes checked, before "complete." is
    // printed: a full disk may show only at the close, and an incomplete
    // temporary file must never take the input's place.
    if (!plat::close_file(input.release(), err))
        source.failed = true;
    if (!plat::close_file(temp.release(), err))
        sink.failed = true;
    if (source.failed || sink.failed) {
        plat::remove_file(temp_name, err);
        print(source.failed ? std::string("error: can't read ") + path + "\n"
                            : std::string("error: can't write tempfile\n"));
        return -6;
    }
    print("\ncomplete.\n");
    return replace_input(path, same_volume);
}

}  // namespace

int main(int argc, char** argv) {
    print("Tavol decompress tool (Jan 19 2010)\n");
    int status = run(argc, argv);
    plat::console_flush();
    return status;
}
