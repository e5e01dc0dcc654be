#pragma once
// The files tavol reads and writes, whole, through the platform layer.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/files.h"

namespace tavolbank {

// `path` joined to `name` with a separator, unless `path` is empty.
std::string in_folder(const std::string& folder, const std::string& name);

// The folder that holds `path` (with its separator), "" for a name alone.
std::string folder_of(const std::string& path);

// The last part of `path`.
std::string file_name_of(const std::string& path);

// The whole of an open file from its start; a failure throws cli::failure
// "error: can't read PATH: ...".
std::vector<std::uint8_t> read_open_file(plat::file* f, const std::string& path);

// The whole of a regular file that no link leads to; a failure throws.
std::vector<std::uint8_t> read_plain_file(const std::string& path);

// A new file (one there emptied, never through a link) holding `data`, with
// no access that `like` lacks; a failure removes it again and throws.
void write_new_file(const std::string& path, const std::vector<std::uint8_t>& data, plat::file* like);

}  // namespace tavolbank
