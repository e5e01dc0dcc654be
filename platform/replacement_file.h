#pragma once
// How tabjoin and tavolpack replace a file: the new contents go to a file
// of their own beside it, and take its name in one step only once they are
// whole on the disk. Under the target's name there is, at every moment, the
// old file or the whole new one.
#include <string>

#include "platform/platform.h"

namespace plat {

// The new file, created beside the target; destroyed uncommitted, it is
// closed and removed again.
struct replacement_file {
    // `original` is the target as the caller opened it (null when it has
    // none open): the new file takes its permission bits, and commit()
    // replaces nothing but that file. Without it, the target must still be
    // what its name led to now (or nothing) when commit() comes.
    bool create(const std::string& target, file* original, error_code& err);

    file* get() const { return file_.get(); }

    // Flushes the new file to the disk and closes it, checks that the
    // target's name still leads to the file it led to at create(), and
    // renames the new file into its place, the folder flushed after.
    // False on any failure, with the new file removed and the target as it
    // was; `target_changed` then tells a target that changed under us from a
    // failing system.
    bool commit(error_code& err);
    bool target_changed = false;

    replacement_file() = default;
    replacement_file(const replacement_file&) = delete;
    replacement_file& operator=(const replacement_file&) = delete;
    ~replacement_file();

private:
    void discard();

    std::string target_;
    std::string path_;
    file_ptr file_;
    bool target_existed_ = false;
    file_id target_id_;
};

}  // namespace plat
