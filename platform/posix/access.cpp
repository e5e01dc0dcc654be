// Access on POSIX systems: owner, group, permission bits and extended
// attributes (the ACL among them, with Linux's calls where the build found
// them).
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#if defined(TAVOL_HAVE_XATTR)
#include <sys/xattr.h>
#endif

#include "platform/access.h"
#include "platform/posix/file_impl.h"

namespace plat {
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

// A file system with no permission bits of its own (FUSE, CIFS) refuses
// fchmod. The new file then has what it was made with, never wider than
// 0600, or what that file system gives every file. That is no failure of
// the file's safety where those bits are no wider than `wanted`: nobody
// gets access the file was not to give; it says so in `mode_err` and goes
// on. Bits wider than `wanted` (a file system that opens every file to
// all) fail the file, as does any other error.
bool mode_not_set(int to, mode_t wanted, error_code* mode_err, error_code& err) {
    err = errno;
    if (mode_err == nullptr || (err != ENOSYS && err != EOPNOTSUPP && err != ENOTSUP && err != EPERM))
        return false;
    struct stat now;
    if (::fstat(to, &now) != 0) {
        err = errno;
        return false;
    }
    if ((now.st_mode & 07777 & ~wanted) != 0)
        return false;
    *mode_err = err;
    return true;
}

bool copy_access_of(int from, int to, error_code* mode_err, error_code& err) {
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
    if (::fchmod(to, mode) != 0)
        return mode_not_set(to, mode, mode_err, err);
    return true;
}

}  // namespace

bool same_owner(file* a, file* b) {
    struct stat sa, sb;
    return ::fstat(a->fd, &sa) == 0 && ::fstat(b->fd, &sb) == 0 && sa.st_uid == sb.st_uid;
}

bool copy_access(file* from, file* to, error_code& err, error_code* mode_err) {
    try {
        return copy_access_of(from->fd, to->fd, mode_err, err);
    } catch (const std::bad_alloc&) {
        // The attributes' buffers: the caller is in the middle of making a
        // file, which it must remove again rather than lose track of.
        err = ENOMEM;
        return false;
    }
}

}  // namespace plat
