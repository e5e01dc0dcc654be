#pragma once
// What the POSIX implementation files share: the layout of an open file,
// and the helpers more than one of them needs.
#include <cerrno>
#include <new>
#include <string>

#include <unistd.h>

#include <sys/stat.h>

#include "platform/files.h"

struct plat::file {
    int fd;
};

namespace plat::posix {

// The descriptor `fd`, or the failure of the call that gave it. Never
// throws: where the wrapper cannot be allocated the descriptor is closed
// and the failure is ENOMEM (a file the call made is the caller's to
// remove).
inline file_ptr wrap(int fd, error_code& err) {
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    file* f = new (std::nothrow) file{fd};
    if (f == nullptr) {
        ::close(fd);
        err = ENOMEM;
    }
    return file_ptr(f);
}

inline file_id id_of(const struct stat& st) {
    return file_id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The folder part of `target` (up to its last '/') and a short name of this
// process's own in it, a new one each call: a name near the file system's
// limit leaves no room for a suffix.
std::string name_beside(const char* target);

}  // namespace plat::posix
