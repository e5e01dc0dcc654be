#pragma once
// Who may do what with a file: its owner, group, permission bits, extended
// attributes and ACL, carried over to a file made to take its place.
#include "platform/files.h"

namespace plat {

// Gives the new file `to` the access of the file `from`, both open, never
// wider: on POSIX the owner and group where the system lets us give them
// away, the permission bits, and every extended attribute, the ACL
// (system.posix_acl_access) among them; an ACL that `to` has and `from`
// has not (one inherited from the folder) is taken away. Whatever of the
// access cannot be carried over exactly narrows `to` to the owner's bits
// alone: a group that stays ours, an ACL that cannot be set or taken away.
// Other attributes that `to` cannot take (security.* without the
// privilege, a file system that has none) are skipped. False when even the
// permission bits cannot be set or `from` cannot be looked at; `to` may
// then have wrong access and is to be removed.
//
// With `mode_err` given, a file system that refuses to set permission bits
// at all (ENOSYS, EOPNOTSUPP, EPERM: FUSE, CIFS) is no failure where the
// bits `to` has are no wider than those it was to get: `to` then keeps
// them, never open to more than it was to be, and `*mode_err` says why the
// bits were not set (it stays 0 otherwise). Where they are wider, false.
//
// On Windows `to` (opened with WRITE_DAC) is given the DACL of `from`
// (opened with READ_CONTROL), protected from what its folder would pass
// down: a file the folder gives wider access than the input is narrowed to
// the input's. Where ReplaceFileW then puts it in place, that keeps the
// replaced file's ACL. A file system without ACLs is left as it is;
// `mode_err` is not used there.
bool copy_access(file* from, file* to, error_code& err, error_code* mode_err = nullptr);

// Whether the two open files have one owner. A file put in another's place
// that is not its owner's any more is lost to that owner (copy_access
// leaves it to ours alone). On Windows always true: ReplaceFileW gives the
// new file the old one's owner and ACL.
bool same_owner(file* a, file* b);

}  // namespace plat
