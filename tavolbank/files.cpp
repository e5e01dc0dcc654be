/*
 * Joins and splits paths, and moves whole files between disk and memory, turning platform errors
 * into a cli::failure whose text names the path. Reading by path ends in read_open_file, which
 * also serves a caller that has to keep its own handle open.
 */
#include "tavolbank/files.h"

#include "cli/program.h"

namespace tavolbank {

std::string in_folder(const std::string& folder, const std::string& name) {
    // An empty folder adds no separator, since "/" before the name would make it a path from the
    // root.
    if (folder.empty())
        return name;
    char last = folder.back();
    return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

std::string folder_of(const std::string& path) { return path.substr(0, plat::folder_length_utf8(path)); }

std::string file_name_of(const std::string& path) { return path.substr(plat::folder_length_utf8(path)); }

std::vector<std::uint8_t> read_open_file(plat::file* f, const std::string& path) {
    plat::error_code err = 0;
    std::uint64_t size = 0;
    if (!plat::size_of_file(f, size, err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    // Tested before the cast below, so a 64-bit size is never cut to fit a smaller size_t.
    if (size > SIZE_MAX / 2)
        throw cli::failure{"error: " + path + " is too large to be read whole"};
    std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
    // An empty file gives an empty vector without a read.
    if (!data.empty() && !plat::read_exact(f, data.data(), data.size(), err))
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    return data;
}

std::vector<std::uint8_t> read_plain_file(const std::string& path) {
    plat::error_code err = 0;
    plat::path_kind kind = plat::kind_of_path_utf8(path.c_str(), err);
    if (kind == plat::path_kind::missing)
        throw cli::failure{"error: " + path + " is missing"};
    if (kind == plat::path_kind::other)
        throw cli::failure{"error: " + path + " is not a regular file"};
    plat::file_ptr f = plat::open_read_deny_writers_utf8(path.c_str(), err);
    if (!f)
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    return read_open_file(f.get(), path);
}

void write_new_file(const std::string& path, const std::vector<std::uint8_t>& data, plat::file* like) {
    plat::error_code err = 0;
    plat::file_ptr f = plat::create_or_empty_utf8(path.c_str(), like, err);
    if (!f)
        throw cli::failure{"error: can't write " + path + cli::why(err)};
    // The close counts as part of the write, since some systems report a failed write only then.
    if (!plat::write_all(f.get(), data.data(), data.size(), err) || !plat::close_file(f, err)) {
        // Half a piece is no piece: what this call made goes again.
        f.reset();
        // A separate code, so that err still holds the first error for the message.
        plat::error_code ignored = 0;
        plat::remove_utf8(path.c_str(), ignored);
        throw cli::failure{"error: can't write " + path + cli::why(err)};
    }
}

}  // namespace tavolbank
