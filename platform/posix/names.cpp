// Names in the file system on POSIX systems: folders listed and flushed,
// renames, removals, stamps and what a name stands for. Linux's renameat2
// where the build found it, a hard link and an unlink elsewhere, and a
// look and a rename where the file system has neither.
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/posix/file_impl.h"

namespace plat {

using posix::id_of;
using posix::name_beside;
using posix::wrap;

namespace {

// Puts a rename in `path`'s folder on the disk. A folder this user may
// write and search but not read cannot be opened to be flushed: there the
// rename stays as the file system keeps it, and that is no failure. Made
// after a rename has published a file, it allocates nothing: a failed
// allocation could not be told from a failed flush.
bool sync_folder_of(const char* path, error_code& err) {
    const char* slash = std::strrchr(path, '/');
    // A path longer than the system's limit could not have been renamed.
    char folder[PATH_MAX];
    std::size_t n = slash == nullptr ? 0 : slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (n >= sizeof folder) {
        err = ENAMETOOLONG;
        return false;
    }
    std::memcpy(folder, n == 0 ? "." : path, n == 0 ? 1 : n);
    folder[n == 0 ? 1 : n] = '\0';
    int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        return err == EACCES;
    }
    bool synced = ::fsync(fd) == 0;
    if (!synced)
        err = errno;
    ::close(fd);
    return synced;
}

// A file system without hard links (FUSE, CIFS, FAT) says so with one of
// these.
bool refuses_links(error_code err) { return err == EPERM || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP; }

// The third way, where neither RENAME_NOREPLACE nor a hard link is to be
// had: a look that nothing stands at `to`, then a plain rename. A file made
// at `to` in the instant between the two is replaced (see platform/files.h).
bool rename_where_nothing_stands(const char* from, const char* to, error_code& err) {
    struct stat st;
    if (::lstat(to, &st) == 0) {
        err = EEXIST;
        return false;
    }
    if (errno != ENOENT) {
        err = errno;
        return false;
    }
    if (::rename(from, to) != 0) {
        err = errno;
        return false;
    }
    return true;
}

file_stamp stamp_of(const struct stat& st) {
    return file_stamp{id_of(st), static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

std::string posix::name_beside(const char* target) {
    static std::atomic<unsigned> counter{0};
    const char* slash = std::strrchr(target, '/');
    std::string path(target, slash == nullptr ? 0 : static_cast<std::size_t>(slash - target + 1));
    char name[48];
    std::snprintf(name, sizeof name, ".tavol-%lx-%u.tmp", static_cast<unsigned long>(::getpid()), counter++);
    return path + name;
}

name_of name_relation_native(const char* path, file* f) {
    struct stat named, held;
    if (::fstat(f->fd, &held) != 0)
        return name_of::unknown;
    if (::lstat(path, &named) != 0)
        return errno == ENOENT ? name_of::other : name_of::unknown;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? name_of::same : name_of::other;
}

bool move_beside_native(const char* from, const char* target, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        if (rename_noreplace_folder_unsynced_native(from, path.c_str(), err))
            return true;
        if (err != EEXIST)
            return false;
    }
    err = EEXIST;
    return false;
}

bool sync_folder_of_native(const char* path, error_code& err) { return sync_folder_of(path, err); }

bool names_beside_utf8(const char* path, std::vector<std::string>& names, error_code& err) {
    const char* slash = std::strrchr(path, '/');
    std::string folder(path, slash == nullptr ? 0 : static_cast<std::size_t>(slash - path + 1));
    DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
    if (d == nullptr) {
        err = errno;
        return false;
    }
    names.clear();
    errno = 0;
    while (const struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(folder + e->d_name);
        errno = 0;
    }
    bool ok = errno == 0;
    if (!ok)
        err = errno;
    ::closedir(d);
    return ok;
}

bool remove_native(const char* path, error_code& err) {
    if (::unlink(path) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool remove_utf8(const char* path, error_code& err) { return remove_native(path, err); }

bool replace_folder_synced_utf8(const char* from, const char* to, error_code& err) {
    if (!replace_folder_unsynced_native(from, to, err))
        return false;
    // Once renamed, the replacement is done: a power cut before the folder
    // is on the disk leaves the old file or the whole new one, both flushed.
    error_code ignored = 0;
    sync_folder_of(to, ignored);
    return true;
}

bool replace_folder_unsynced_native(const char* from, const char* to, error_code& err) {
    if (::rename(from, to) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool rename_noreplace_folder_synced_utf8(const char* from, const char* to, error_code& err) {
    if (!rename_noreplace_folder_unsynced_native(from, to, err))
        return false;
    error_code ignored = 0;
    sync_folder_of(to, ignored);
    return true;
}

bool rename_noreplace_folder_unsynced_native(const char* from, const char* to, error_code& err) {
#if defined(TAVOL_HAVE_RENAMEAT2)
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return true;
    err = errno;
    if (err != EINVAL && err != ENOSYS)
        return false;
#endif
    // No RENAME_NOREPLACE here: a hard link refuses an existing name just
    // the same, and the old name goes only once the new one stands.
    if (::link(from, to) != 0) {
        err = errno;
        return refuses_links(err) && rename_where_nothing_stands(from, to, err);
    }
    if (::unlink(from) != 0) {
        err = errno;
        ::unlink(to);
        return false;
    }
    return true;
}

bool is_cross_device(error_code err) { return err == EXDEV; }

bool stamp_of_file(file* f, file_stamp& s, error_code& err) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        err = errno;
        return false;
    }
    s = stamp_of(st);
    return true;
}

bool stamp_of_path_utf8(const char* path, file_stamp& s) {
    struct stat st;
    if (::stat(path, &st) != 0)
        return false;
    s = stamp_of(st);
    return true;
}

bool stamp_of_path_native(const char* path, file_stamp& s) { return stamp_of_path_utf8(path, s); }

path_kind kind_of_path_utf8(const char* path, error_code& err) {
    struct stat st;
    if (::lstat(path, &st) != 0) {
        err = errno;
        return errno == ENOENT || errno == ENOTDIR ? path_kind::missing : path_kind::unknown;
    }
    return S_ISREG(st.st_mode) ? path_kind::regular : path_kind::other;
}

path_kind kind_of_path_utf8(const char* path) {
    error_code ignored = 0;
    return kind_of_path_utf8(path, ignored);
}

path_kind kind_of_target_utf8(const char* path) {
    struct stat st;
    if (::stat(path, &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? path_kind::missing : path_kind::unknown;
    return S_ISREG(st.st_mode) ? path_kind::regular : path_kind::other;
}

bool link_count_of_file(file* f, std::uint64_t& links, error_code& err) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        err = errno;
        return false;
    }
    links = static_cast<std::uint64_t>(st.st_nlink);
    return true;
}

std::size_t folder_length_utf8(std::string_view path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace plat
