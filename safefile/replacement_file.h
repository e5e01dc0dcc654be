#pragma once
// How tabjoin and tavolpack replace a file: the new contents go to a file
// of their own beside it, and take its name in one step only once they are
// whole on the disk. Under the target's name there is, at every moment, the
// old file or the whole new one.
#include <string>

#include "platform/files.h"
#include "safefile/registered_file.h"

namespace safefile {

// The new file, created beside the target; destroyed uncommitted, it is
// closed and removed again. From its creation until it is renamed or
// removed it is a registered_file, so that a signal that ends the program
// removes it too.
struct replacement_file {
    // `original` is the target as the caller opened it, to be replaced: the
    // new file takes its access (copy_access), and commit() replaces
    // nothing but that file, as it stood when create() was called. Null
    // when the target does not exist: commit() then puts the new file only
    // where nothing stands. False on failure; `target_changed` then tells
    // a target that is already not what the caller said.
    bool create(const std::string& target, plat::file* original, plat::error_code& err);
    // The same, with the new file given the access of `like` (an open file,
    // the one it is made from) instead of the original's: a copy written
    // elsewhere is never open to more than its source.
    bool create(const std::string& target, plat::file* original, plat::file* like, plat::error_code& err);

    plat::file* get() const { return file_.get(); }

    // Flushes the new file to the disk and closes it, checks that the
    // target's name still leads, with no link, to the file it led to at
    // create() with the same stamp (identity, size and modification time),
    // or still to nothing, and renames the new file into its place, the
    // folder flushed after. `original`, the caller's handle of the target
    // (empty when it has none), is closed here, after the check and before
    // the rename: while it is open no new file can take the original's
    // identity, and Windows renames nothing over an open file. False on any failure, with the new file removed
    // and the target as it was; `target_changed` then tells a target that
    // changed under us from a failing system (or one that cannot say what
    // the name leads to).
    bool commit(plat::file_ptr& original, plat::error_code& err);
    bool target_changed = false;
    // create() failed because the new file could not be given the
    // original's owner: put in its place it would be ours, and lost to
    // them. Nothing is made.
    bool owner_differs = false;
    // Set by a create() that succeeded on a file system that cannot set
    // permission bits (copy_access): the new file has narrower ones than
    // `like`, which the caller says; 0 otherwise.
    plat::error_code mode_not_set = 0;

    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file();

private:
    // Whether the target's name still leads where it did at create().
    enum class target_state { as_it_was, changed, unknown };
    target_state look_at_target() const;
    void discard();

    std::string target_;
    registered_file new_{name_kind::utf8};
    plat::file_ptr file_;
    bool target_existed_ = false;
    plat::file_stamp target_stamp_;
};

}  // namespace safefile
