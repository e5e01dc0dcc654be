// Open files on POSIX systems: opening, creating, closing, reading and
// writing. Linux's fallocate and sync_file_range where the build found
// them, nothing in their place elsewhere.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/access.h"
#include "platform/files.h"
#include "platform/posix/file_impl.h"

namespace plat {

using posix::id_of;
using posix::name_beside;
using posix::wrap;

namespace {

// `f` when it is a regular file; none otherwise (EISDIR for a folder, EINVAL
// for the rest).
file_ptr only_regular(file_ptr f, error_code& err) {
    if (!f)
        return nullptr;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        err = errno;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return nullptr;
    }
    return f;
}

// Opens an existing file for reading without ever blocking (a FIFO without a
// writer would), then insists on a regular file: nothing else has a size
// that says how much there is to read.
file_ptr open_regular_for_reading(const char* path, error_code& err) {
    return only_regular(wrap(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC), err), err);
}

// A new file beside `target` under a name from name_beside(), never through
// a link.
file_ptr create_beside(const char* target, mode_t mode, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        file_ptr f = wrap(fd, err);
        // Made, but without its wrapper: nothing would remove it.
        if (!f && fd >= 0)
            ::unlink(path.c_str());
        if (f || err != EEXIST)
            return f;
    }
    err = EEXIST;
    return nullptr;
}

}  // namespace

void file_closer::operator()(file* f) const {
    ::close(f->fd);
    delete f;
}

file_ptr open_read_deny_writers_utf8(const char* path, error_code& err) {
    // POSIX has no share modes; advisory locks would keep out no writer
    // that does not ask for them, so the file is opened plainly.
    return open_regular_for_reading(path, err);
}

file_ptr open_read_share_all_native(const char* path, error_code& err) { return open_regular_for_reading(path, err); }

file_ptr create_or_empty_utf8(const char* path, file* like, error_code& err) {
    mode_t mode = 0666;
    struct stat st;
    if (like != nullptr) {
        if (::fstat(like->fd, &st) != 0) {
            err = errno;
            return nullptr;
        }
        // The owner reads and writes its own new files whatever `like`
        // allows it: a piece of a read-only bank is still to be edited,
        // and split again over. Others get no more than `like` gives them.
        mode &= st.st_mode | S_IRUSR | S_IWUSR;
    }
    // Opened without blocking (a FIFO waits for a reader) and without
    // emptying: O_TRUNC would empty whatever the name leads to before it
    // could be looked at. Only a regular file is then emptied; O_NONBLOCK
    // means nothing to its reads and writes.
    // Never through a link: one planted at a piece's name in a shared
    // folder would have the piece written over whatever it leads to.
    file_ptr f = only_regular(
        wrap(::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, mode), err), err);
    if (!f)
        return nullptr;
    // Planted by another user in a shared folder, the file would stay
    // theirs, with whatever access they gave it, once written.
    if (::fstat(f->fd, &st) != 0) {
        err = errno;
        return nullptr;
    }
    if (st.st_uid != ::geteuid()) {
        err = EPERM;
        return nullptr;
    }
    // An empty file is left alone: ext4 flushes a file emptied by
    // truncation at its close.
    if (st.st_size != 0 && ::ftruncate(f->fd, 0) != 0) {
        err = errno;
        return nullptr;
    }
    return f;
}

file_ptr create_held_native(const char* path, const file_id& input, bool& is_input, file_ptr& hold, error_code& err) {
    is_input = false;
    // A file of that name is opened never through a link, locked and
    // checked: another run may be writing it, and it may have been planted
    // by someone else. One that is this user's own and nobody's else, left
    // by an earlier run, is then deleted rather than emptied, and the file
    // used is always a new one of this run's: descriptors that others kept
    // open on the old one, and its attributes, never reach the decoded
    // data. A run that moved the file away may still hold the lock on what
    // is now its result, so the name must still lead to the file that is
    // locked; if not, the name is taken afresh.
    for (int attempt = 0; attempt < 16; ++attempt) {
        bool created = false;
        int fd = ::open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST)
                continue;
        }
        file_ptr held = wrap(fd, err);
        if (!held) {
            // Made, but without its wrapper: nothing would remove it.
            if (created)
                ::unlink(path);
            return nullptr;
        }
        struct stat st, named;
        bool ours = created;  // made by this run, and not locked by another
        // What this run made, it removes again when a later step fails; a
        // file it found, or one another run took from it before the lock,
        // is left as it is.
        auto fail = [&](error_code why) {
            err = why;
            if (ours && ::fstat(held->fd, &st) == 0 && ::lstat(path, &named) == 0 && named.st_dev == st.st_dev &&
                named.st_ino == st.st_ino)
                ::unlink(path);
            return nullptr;
        };
        if (::flock(held->fd, LOCK_EX | LOCK_NB) != 0) {
            ours = ours && errno != EWOULDBLOCK;
            return fail(errno);
        }
        if (::fstat(held->fd, &st) != 0)
            return fail(errno);
        if (::lstat(path, &named) != 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
            continue;
        // Emptying it would lose the input before it was read.
        if (id_of(st) == input) {
            is_input = true;
            return fail(EINVAL);
        }
        // A FIFO of that name would block the run for good; a file of
        // another user's, or one with a second name, stays theirs to read
        // and write after the run.
        if (!S_ISREG(st.st_mode))
            return fail(EINVAL);
        if (st.st_uid != ::geteuid() || st.st_nlink != 1)
            return fail(EPERM);
        if (!created) {
            if (::unlink(path) != 0)
                return fail(errno);
            continue;
        }
        // The lock belongs to the open file, which both descriptors share:
        // it lasts until the second of them is closed.
        error_code dup_err = 0;
        file_ptr data = wrap(::dup(held->fd), dup_err);
        if (!data)
            return fail(dup_err);
        hold = std::move(held);
        return data;
    }
    err = EAGAIN;
    return nullptr;
}

bool rewind_file(file* f, error_code& err) {
    if (::lseek(f->fd, 0, SEEK_SET) != 0) {
        err = errno;
        return false;
    }
    return true;
}

file_ptr create_beside_native(const char* target, std::string& path, error_code& err) {
    return create_beside(target, 0600, path, err);
}

file_ptr create_beside_utf8(const char* target, file* like, std::string& path, error_code& err, error_code* mode_err) {
    // Made 0600 where it replaces a file, so that nobody else can open it
    // before it has the access of the file it replaces.
    file_ptr f = create_beside(target, like ? 0600 : 0666, path, err);
    if (f && like != nullptr && !copy_access(like, f.get(), err, mode_err)) {
        f.reset();
        ::unlink(path.c_str());
        return nullptr;
    }
    return f;
}

file_ptr create_temporary(error_code& err) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return wrap(fd, err);
        // A file system without unnamed files gets a name, removed at once.
#endif
    std::string path = dir + "/.tavol-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    file_ptr f = wrap(fd, err);
    if (fd >= 0)
        ::unlink(path.c_str());
    return f;
}

bool close_file(file_ptr& f, error_code& err) {
    if (!f)
        return true;
    file* raw = f.release();
    int r = ::close(raw->fd);
    if (r != 0)
        err = errno;
    delete raw;
    return r == 0;
}

bool size_of_path_utf8(const char* path, std::uint64_t& size, error_code& err) {
    struct stat st;
    if (::stat(path, &st) != 0) {
        err = errno;
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool size_of_file(file* f, std::uint64_t& size, error_code& err) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) {
        err = errno;
        return false;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool read_exact(file* f, void* buf, std::size_t n, error_code& err) {
    // One request from the caller's side; the kernel may hand a large file
    // over in several reads.
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t r = ::read(f->fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            err = errno;
            return false;
        }
        if (r == 0) {
            // The file ended before the size it reported: it shrank under us.
            err = EIO;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool read_some(file* f, void* buf, std::size_t n, std::size_t& got, error_code& err) {
    for (;;) {
        ssize_t r = ::read(f->fd, buf, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            err = errno;
            got = 0;
            return false;
        }
        got = static_cast<std::size_t>(r);
        return true;
    }
}

bool write_all(file* f, const void* buf, std::size_t n, error_code& err) {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        ssize_t r = ::write(f->fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            err = r < 0 ? errno : ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool sync_file(file* f, error_code& err) {
    if (::fsync(f->fd) != 0) {
        err = errno;
        return false;
    }
    return true;
}

void start_write_back(file* f, std::uint64_t offset, std::uint64_t length) {
#if defined(TAVOL_HAVE_SYNC_FILE_RANGE)
    // Dirty pages only, no wait for them: the final fsync still does what
    // makes the file durable (its metadata, the disk's cache).
    if (offset <= static_cast<std::uint64_t>(INT64_MAX) && length <= static_cast<std::uint64_t>(INT64_MAX))
        ::sync_file_range(f->fd, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)f;
    (void)offset;
    (void)length;
#endif
}

bool reserve_space(file* f, std::uint64_t size) {
#if defined(TAVOL_HAVE_FALLOCATE)
    // Written into space set aside, a file needs no delayed allocation block
    // by block; elsewhere the request is not made at all.
    if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    return ::fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0;
#else
    (void)f;
    (void)size;
    return false;
#endif
}

namespace {

bool null_device(const struct stat& st) {
    struct stat null_st;
    return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null_st) == 0 && S_ISCHR(null_st.st_mode) &&
           st.st_rdev == null_st.st_rdev;
}

}  // namespace

file_ptr open_null_device_utf8(const char* path, error_code& err) {
    err = 0;
    // The name itself, not a link to the device: a link planted where the
    // result should go would throw it away, and the run would say it was
    // written. Nothing is opened that could block, nor through a link.
    struct stat st;
    if (::lstat(path, &st) != 0 || !null_device(st))
        return nullptr;
    file_ptr f = wrap(::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC), err);
    // What was opened is looked at again: the name may lead elsewhere now.
    if (f && (::fstat(f->fd, &st) != 0 || !null_device(st))) {
        err = 0;
        return nullptr;
    }
    return f;
}

}  // namespace plat
