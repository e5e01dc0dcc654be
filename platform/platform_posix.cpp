// The platform layer on POSIX systems: Linux first of all, and any other
// system with the POSIX calls, where renameat2 and fallocate give way to
// plainer calls (the build says which are there).
#include "platform/platform.h"

#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(TAVOL_HAVE_XATTR)
#include <sys/xattr.h>
#endif

struct plat::file {
    int fd;
};

namespace plat {
namespace {

file_ptr wrap(int fd, error_code& err) {
    if (fd < 0) {
        err = errno;
        return nullptr;
    }
    return file_ptr(new file{fd});
}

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

// Puts a rename in `path`'s folder on the disk. A folder this user may
// write and search but not read cannot be opened to be flushed: there the
// rename stays as the file system keeps it, and that is no failure.
bool sync_folder_of(const char* path, error_code& err) {
    const char* slash = std::strrchr(path, '/');
    std::string folder = slash == nullptr ? std::string(".")
                                          : std::string(path, slash == path ? 1 : static_cast<std::size_t>(slash - path));
    file_ptr f = wrap(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), err);
    if (!f)
        return err == EACCES;
    if (::fsync(f->fd) != 0) {
        err = errno;
        return false;
    }
    return true;
}

file_id id_of(const struct stat& st) {
    return file_id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Converts `text` from the locale's character set to UTF-8. Texts that are
// pure ASCII, or already UTF-8, come back unchanged.
std::string to_utf8(const char* text) {
    std::string in(text);
    bool ascii = true;
    for (char c : in)
        if (static_cast<unsigned char>(c) >= 0x80)
            ascii = false;
    const char* codeset = nl_langinfo(CODESET);
    if (ascii || codeset == nullptr || std::strcmp(codeset, "UTF-8") == 0)
        return in;
    iconv_t cd = iconv_open("UTF-8", codeset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return in;
    std::string out(in.size() * 4 + 4, '\0');
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    std::size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<std::size_t>(-1))
        return in;
    out.resize(out.size() - dst_left);
    return out;
}

}  // namespace

void file_closer::operator()(file* f) const {
    ::close(f->fd);
    delete f;
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::vector<std::string> expand_wildcards_utf8(const std::vector<std::string>& operands) { return operands; }

namespace {
std::FILE* console = stdout;
}  // namespace

void console_write(std::string_view text) {
    // The console is a text-mode stream: a line feed goes out as CR LF,
    // exactly as the Windows C runtime writes it, so output is the same
    // byte for byte on every system.
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::size_t n = lf == std::string_view::npos ? text.size() : lf;
        if (n != 0)
            std::fwrite(text.data(), 1, n, console);
        if (lf == std::string_view::npos)
            break;
        std::fwrite("\r\n", 1, 2, console);
        text.remove_prefix(lf + 1);
    }
}

void console_line(std::string_view line) {
    console_write(line);
    std::fwrite("\r\n", 1, 2, console);
}

void console_flush() { std::fflush(console); }

void console_to_standard_error() {
    std::fflush(console);
    console = stderr;
}

file* standard_output() {
    static file out{STDOUT_FILENO};
    return &out;
}

void prepare_error_texts() {
    // The user's language is picked only when a message is needed, so that
    // runs without a failure never pay for loading the locale.
    static const bool locale_ready = [] {
        std::setlocale(LC_CTYPE, "");
        std::setlocale(LC_MESSAGES, "");
        return true;
    }();
    (void)locale_ready;
}

std::string error_text(error_code code) {
    prepare_error_texts();
    // strerror's texts for the codes it knows are constant; an unknown code
    // gets a buffer of the calling thread's own.
    const char* text = std::strerror(code);
    return text ? to_utf8(text) : std::string();
}

file_ptr open_read_utf8(const char* path, error_code& err) {
    // POSIX has no share modes; advisory locks would keep out no writer
    // that does not ask for them, so the file is opened plainly.
    return open_regular_for_reading(path, err);
}

file_ptr open_read_native(const char* path, error_code& err) { return open_regular_for_reading(path, err); }

file_ptr create_or_empty_utf8(const char* path, error_code& err) {
    // Opened without blocking (a FIFO waits for a reader) and without
    // emptying: O_TRUNC would empty whatever the name leads to before it
    // could be looked at. Only a regular file is then emptied; O_NONBLOCK
    // means nothing to its reads and writes.
    // Never through a link: one planted at a piece's name in a shared
    // folder would have the piece written over whatever it leads to.
    file_ptr f =
        only_regular(wrap(::open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0666), err), err);
    std::uint64_t size = 0;
    if (!f || !size_of_file(f.get(), size, err))
        return nullptr;
    // An empty file is left alone: ext4 flushes a file emptied by
    // truncation at its close.
    if (size != 0 && ::ftruncate(f->fd, 0) != 0) {
        err = errno;
        return nullptr;
    }
    return f;
}

file_ptr create_held_native(const char* path, const file_id& input, bool& is_input, file_ptr& hold,
                            error_code& err) {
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
        if (!held)
            return nullptr;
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

name_of is_name_of_native(const char* path, file* f) {
    struct stat named, held;
    if (::fstat(f->fd, &held) != 0)
        return name_of::unknown;
    if (::lstat(path, &named) != 0)
        return errno == ENOENT ? name_of::other : name_of::unknown;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino ? name_of::same : name_of::other;
}

bool rewind_file(file* f, error_code& err) {
    if (::lseek(f->fd, 0, SEEK_SET) != 0) {
        err = errno;
        return false;
    }
    return true;
}

// The folder part of `target` (up to its last '/') and a short name of this
// process's own in it, a new one each call: a name near the file system's
// limit leaves no room for a suffix.
std::string name_beside(const char* target) {
    static std::atomic<unsigned> counter{0};
    const char* slash = std::strrchr(target, '/');
    std::string path(target, slash == nullptr ? 0 : static_cast<std::size_t>(slash - target + 1));
    char name[48];
    std::snprintf(name, sizeof name, ".tavol-%lx-%u.tmp", static_cast<unsigned long>(::getpid()), counter++);
    return path + name;
}

// A new file beside `target` under a name from name_beside(), never through
// a link.
file_ptr create_beside(const char* target, mode_t mode, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        file_ptr f = wrap(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode), err);
        if (f || err != EEXIST)
            return f;
    }
    err = EEXIST;
    return nullptr;
}

file_ptr create_beside_native(const char* target, std::string& path, error_code& err) {
    return create_beside(target, 0600, path, err);
}

bool move_beside_native(const char* from, const char* target, std::string& path, error_code& err) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = name_beside(target);
        if (rename_noreplace_native(from, path.c_str(), err))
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

file_ptr create_beside_utf8(const char* target, file* like, std::string& path, error_code& err) {
    // Made 0600 where it replaces a file, so that nobody else can open it
    // before it has the access of the file it replaces.
    file_ptr f = create_beside(target, like ? 0600 : 0666, path, err);
    if (f && like != nullptr && !copy_access(like, f.get(), err)) {
        f.reset();
        ::unlink(path.c_str());
        return nullptr;
    }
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

// ---- Flushing while a file is written ----------------------------------------

namespace {

// The data and the size, not the times: what the final fsync adds to.
int flush_data(int fd) {
#if defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
    return ::fdatasync(fd);
#else
    return ::fsync(fd);
#endif
}

}  // namespace

struct flusher {
    // A descriptor of its own for the same open file: one closed too early
    // by the caller can never be reused under a flush.
    int fd = -1;
    std::mutex lock;
    std::condition_variable wake;
    bool wanted = false;  // a flush asked for and not begun
    bool ending = false;
    bool failed = false;
    error_code err = 0;  // of the first flush that failed
    bool started = false;
    bool broken = false;  // no thread could be started: requests do nothing
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            wake.wait(held, [this] { return wanted || ending; });
            if (!wanted)
                return;
            wanted = false;
            held.unlock();
            int r = flush_data(fd);
            error_code why = errno;
            held.lock();
            if (r != 0 && !failed) {
                failed = true;
                err = why;
            }
        }
    }
};

namespace {

bool end_flusher(flusher* fl, error_code& err) {
    if (fl->thread.joinable()) {
        {
            std::lock_guard<std::mutex> held(fl->lock);
            fl->ending = true;
        }
        fl->wake.notify_one();
        fl->thread.join();
    }
    bool ok = !fl->failed;
    if (!ok)
        err = fl->err;
    // Not the file's last descriptor: its close reports nothing of the
    // data's fate, which the flushes and the caller's own sync_file() do.
    ::close(fl->fd);
    delete fl;
    return ok;
}

}  // namespace

void flusher_ender::operator()(flusher* fl) const {
    error_code ignored = 0;
    end_flusher(fl, ignored);
}

flusher_ptr start_flushing(file* f) {
    auto* fl = new (std::nothrow) flusher;
    if (fl == nullptr)
        return nullptr;
    fl->fd = ::fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (fl->fd < 0) {
        delete fl;
        return nullptr;
    }
    return flusher_ptr(fl);
}

void request_flush(flusher* fl) {
    if (fl == nullptr || fl->broken)
        return;
    if (!fl->started) {
        fl->started = true;
        // The thread takes no signal: the handler, and the holds that keep
        // it away from a rename and its bookkeeping, stay the caller's.
        sigset_t all, before;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, &before);
        try {
            fl->thread = std::thread([fl] { fl->run(); });
        } catch (...) {
            // No thread, no flushes alongside: the final sync_file() does
            // all of it, as without a flusher.
            fl->broken = true;
        }
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (fl->broken)
            return;
    }
    {
        std::lock_guard<std::mutex> held(fl->lock);
        fl->wanted = true;
    }
    fl->wake.notify_one();
}

bool end_flushing(flusher_ptr& fl, error_code& err) {
    if (!fl)
        return true;
    return end_flusher(fl.release(), err);
}

bool remove_native(const char* path, error_code& err) {
    if (::unlink(path) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool remove_utf8(const char* path, error_code& err) { return remove_native(path, err); }

bool replace_utf8(const char* from, const char* to, error_code& err) {
    if (!replace_native(from, to, err))
        return false;
    // Once renamed, the replacement is done: a power cut before the folder
    // is on the disk leaves the old file or the whole new one, both flushed.
    error_code ignored = 0;
    sync_folder_of(to, ignored);
    return true;
}

bool replace_native(const char* from, const char* to, error_code& err) {
    if (::rename(from, to) != 0) {
        err = errno;
        return false;
    }
    return true;
}

bool rename_noreplace_utf8(const char* from, const char* to, error_code& err) {
    if (!rename_noreplace_native(from, to, err))
        return false;
    error_code ignored = 0;
    sync_folder_of(to, ignored);
    return true;
}

bool rename_noreplace_native(const char* from, const char* to, error_code& err) {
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
        return false;
    }
    if (::unlink(from) != 0) {
        err = errno;
        ::unlink(to);
        return false;
    }
    return true;
}

bool is_cross_device(error_code err) { return err == EXDEV; }

// ---- Stamps and kinds ------------------------------------------------------------

namespace {

file_stamp stamp_of(const struct stat& st) {
    return file_stamp{id_of(st), static_cast<std::uint64_t>(st.st_size),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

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

// ---- Access ------------------------------------------------------------------------

namespace {

#if defined(TAVOL_HAVE_XATTR)
constexpr const char* acl_attribute = "system.posix_acl_access";

// Calls `get` (a list or a read of an attribute, asked first for the size)
// until the whole answer fits: it may grow between the two calls.
template <typename Get>
bool whole_answer(Get get, std::vector<char>& out) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t n = get(nullptr, 0);
        if (n < 0)
            return false;
        out.resize(static_cast<std::size_t>(n));
        n = get(out.data(), out.size());
        if (n >= 0) {
            out.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

// Copies every extended attribute of `from` that `to` can take. Returns
// false when the attributes of `from` cannot be listed (`err` set), and
// says in `acl_exact` whether `to` now has exactly the ACL of `from`, or
// none where `from` has none. The ACL is copied only with `acl_allowed`:
// its group entry means the file's group, which `to` may not share.
bool copy_attributes(int from, int to, bool acl_allowed, bool& acl_exact, error_code& err) {
    acl_exact = false;
    std::vector<char> names;
    if (!whole_answer([&](char* buf, std::size_t n) { return ::flistxattr(from, buf, n); }, names)) {
        if (errno != ENOTSUP && errno != ENOSYS) {
            err = errno;
            return false;
        }
        // A file system without attributes: `from` has no ACL.
        names.clear();
    }
    bool has_acl = false;
    bool acl_set = false;
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
        const char* name = names.data() + at;
        bool is_acl = std::strcmp(name, acl_attribute) == 0;
        has_acl = has_acl || is_acl;
        if (is_acl && !acl_allowed)
            continue;
        // One that vanished meanwhile, or that `to` cannot take, is
        // skipped; for the ACL that leaves acl_set false.
        if (!whole_answer([&](char* buf, std::size_t n) { return ::fgetxattr(from, name, buf, n); }, value))
            continue;
        if (::fsetxattr(to, name, value.data(), value.size(), 0) == 0 && is_acl)
            acl_set = true;
    }
    if (has_acl) {
        acl_exact = acl_set;
        return true;
    }
    // An ACL of the folder's, given to `to` at its creation, goes.
    acl_exact = ::fremovexattr(to, acl_attribute) == 0 || errno == ENODATA || errno == ENOTSUP || errno == ENOSYS;
    return true;
}
#else
// No extended attributes here: no ACL to copy, and none to take away.
bool copy_attributes(int, int, bool, bool& acl_exact, error_code&) {
    acl_exact = true;
    return true;
}
#endif

bool copy_access_of(int from, int to, error_code& err) {
    struct stat old, now;
    if (::fstat(from, &old) != 0) {
        err = errno;
        return false;
    }
    // The owner and the group where we may give them away (root), or at
    // least the group (one we are a member of). Otherwise the new file is
    // ours, and its group one of ours.
    if (::fchown(to, old.st_uid, old.st_gid) != 0 && ::fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not ours to give away: what follows narrows the bits.
    }
    if (::fstat(to, &now) != 0) {
        err = errno;
        return false;
    }
    mode_t mode = old.st_mode & 07777;
    if (now.st_uid != old.st_uid)
        mode &= static_cast<mode_t>(~S_ISUID);
    if (now.st_gid != old.st_gid)
        mode &= static_cast<mode_t>(~S_ISGID);
    // The ACL before the bits: until it is set, `to` keeps the 0600 it was
    // created with, and never has the bits of `from` together with an ACL
    // the folder gave it. Whoever opens a file keeps what the open gave.
    bool same_group = now.st_gid == old.st_gid;
    bool acl_exact = false;
    if (!copy_attributes(from, to, same_group, acl_exact, err))
        return false;
    // What could not be carried over exactly (the group's bits and the ACL
    // would go to another group, or the ACL was not set) leaves the
    // owner's bits alone.
    if (!same_group || !acl_exact)
        mode &= S_IRWXU;
    if (::fchmod(to, mode) != 0) {
        err = errno;
        return false;
    }
    return true;
}

}  // namespace

bool same_owner(file* a, file* b) {
    struct stat sa, sb;
    return ::fstat(a->fd, &sa) == 0 && ::fstat(b->fd, &sb) == 0 && sa.st_uid == sb.st_uid;
}

bool copy_access(file* from, file* to, error_code& err) {
    try {
        return copy_access_of(from->fd, to->fd, err);
    } catch (const std::bad_alloc&) {
        // The attributes' buffers: the caller is in the middle of making a
        // file, which it must remove again rather than lose track of.
        err = ENOMEM;
        return false;
    }
}

// ---- Signals -----------------------------------------------------------------------

namespace {

constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// The files to remove, as the handler sees them: a slot's name is written
// only while `used` is 0, and `used` set only once the name is whole. The
// list changes only within a hold, one thread at a time (`slots_lock`), and
// the handler reads it only once no hold is left.
struct signal_slot {
    std::atomic<int> used;
    char path[4096];
};
signal_slot signal_slots[16];
std::mutex slots_lock;

// A hold is two things. The holding thread blocks the signals, so that no
// handler runs on it; and it counts itself in `holds`. A handler that comes
// while another thread holds notes its signal in `ending` and returns: the
// last hold to end removes the files and ends the process, and no new hold
// starts. The handler never waits, since the thread it interrupted may hold
// a lock (malloc's, say) that the holding thread needs to go on. Lock-free
// atomics, which a handler may use; each side writes its own and then reads
// the other's, so one of them, or both, sees the other and ends the run.
std::atomic<int> holds{0};
std::atomic<int> ending{0};  // the signal that ends the run, or 0
static_assert(std::atomic<int>::is_always_lock_free);
thread_local int hold_depth = 0;
thread_local sigset_t mask_before_hold;

sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_signals)
        sigaddset(&set, sig);
    return set;
}

// Removes the files and ends the process by `sig`. Only async-signal-safe
// calls: it runs in the handler, or where the last hold ends. The signal is
// raised again with its default action rather than the program ending with
// _exit(128 + sig): the parent then sees the program killed by the signal,
// and a shell that runs it in a loop stops on Ctrl-C as it would for any
// program.
[[noreturn]] void remove_and_end(int sig) {
    for (signal_slot& slot : signal_slots)
        if (slot.used.load() != 0)
            ::unlink(slot.path);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

void remove_and_raise_again(int sig) {
    int none = 0;
    ending.compare_exchange_strong(none, sig);
    if (holds.load() == 0)
        remove_and_end(ending.load());
}

// Leaves a hold, and ends the run if a signal came meanwhile and this was
// the last one.
void leave_hold() {
    if (holds.fetch_sub(1) == 1 && ending.load() != 0)
        remove_and_end(ending.load());
}

void register_path(const char* path) {
    std::size_t n = std::strlen(path);
    if (n >= sizeof signal_slots[0].path)
        return;
    signals_held held;
    std::lock_guard<std::mutex> lock(slots_lock);
    signal_slot* free_slot = nullptr;
    for (signal_slot& slot : signal_slots) {
        if (slot.used.load() != 0 && std::strcmp(slot.path, path) == 0)
            return;
        if (slot.used.load() == 0 && free_slot == nullptr)
            free_slot = &slot;
    }
    if (free_slot == nullptr)
        return;
    std::memcpy(free_slot->path, path, n + 1);
    free_slot->used.store(1);
}

void unregister_path(const char* path) {
    signals_held held;
    std::lock_guard<std::mutex> lock(slots_lock);
    for (signal_slot& slot : signal_slots)
        if (slot.used.load() != 0 && std::strcmp(slot.path, path) == 0)
            slot.used.store(0);
}

}  // namespace

void start_program() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);

    struct sigaction handler {};
    handler.sa_handler = remove_and_raise_again;
    handler.sa_mask = ending_set();  // one clean-up at a time
    handler.sa_flags = SA_RESTART;
    for (int sig : ending_signals) {
        // A signal ignored from the start (nohup, a background job) stays
        // ignored, as the one who started us asked.
        struct sigaction before {};
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &handler, nullptr);
    }
}

void remove_on_signal_utf8(const char* path) { register_path(path); }
void remove_on_signal_native(const char* path) { register_path(path); }
void keep_on_signal_utf8(const char* path) { unregister_path(path); }
void keep_on_signal_native(const char* path) { unregister_path(path); }

std::uint64_t address_space_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

unsigned processor_count() {
#if defined(CPU_COUNT)
    // Linux's affinity: taskset, or a container's share of the machine.
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

void hold_signals() {
    if (hold_depth++ == 0) {
        sigset_t set = ending_set();
        ::pthread_sigmask(SIG_BLOCK, &set, &mask_before_hold);
        holds.fetch_add(1);
        if (ending.load() != 0) {
            // A signal is ending the run: nothing it may miss starts now.
            // The last hold under way ends it.
            leave_hold();
            for (;;)
                ::pause();
        }
    }
}

void release_signals() {
    if (hold_depth > 0 && --hold_depth == 0) {
        leave_hold();
        ::pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
    }
}

}  // namespace plat
