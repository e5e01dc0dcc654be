#pragma once
// What of a FILE tavolpack's work touches, and where its result goes: in
// place, beside it (-k: FILE.SUF, or FILE.out with -d), NAME for -d on
// NAME.SUF (which then goes), elsewhere (-o), to standard output (-o -) or
// to the null device (-o /dev/null, -o NUL on Windows), where nothing is
// replaced.
// A FILE that is replaced or removed is a regular file reached by no link,
// and with other hard links only with -f.
#include <string>

#include "platform/files.h"
#include "tavolpack/file_work.h"

namespace tavolpack {

struct destination {
    bool in_place = false;
    // Standard output or the null device: the data is written there, and
    // nothing is replaced. Null for a file.
    plat::file* stream = nullptr;
    std::string stream_name;  // for its error lines
    plat::file_ptr device;    // the null device, open, where it is the stream
    // -d on NAME.SUF: the input is removed once its result is in place.
    bool removes_input = false;
    std::string path;         // the name replaced or made
    plat::file_ptr existing;  // the file at `path` that is to be replaced, if any
};

// Whether the work replaces or removes the FILE itself.
bool touches_input(const options& o);

// Where the result of the FILE `input_path`, open as `input`, goes; a name
// that is taken (unless -f, for a regular file) or that is the input
// itself is refused.
destination destination_of(const options& o, const std::string& input_path, plat::file* input);

// Why the open of a FILE failed: "is not a regular file" for a folder, a
// FIFO, a socket or a device, whatever the mode; the system's text else.
[[noreturn]] void fail_to_open(const std::string& path, plat::error_code err);

// A FILE the work replaces or removes, refused when it has other names
// (hard links), unless -f: the new file would take this name alone, and
// the others keep the old data.
void check_links(const options& o, const std::string& path, plat::file* input);

// -d on NAME.SUF, once NAME is in place: closes the input and removes it,
// if its name still leads to the file that was read as `stamp`.
void remove_input(const std::string& path, plat::file_ptr& input, const plat::file_stamp& stamp);

}  // namespace tavolpack
