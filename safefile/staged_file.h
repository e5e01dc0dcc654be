#pragma once
// How tavolext puts a file it made in its working folder in the place of
// another (the target, its input): the held file's data goes first to a
// file of this run's own beside the target, the staged file, whole and on
// the disk, with the target's access; then, in one step, the staged file is
// renamed over the target. So at every moment, a power cut included, the
// target's name holds the target or the whole data, and the only copy of
// the data never stays in the held file, which the next run empties.
// Names are the command line's bytes (name_kind::native); what the files
// hold is the caller's.
#include <string>

#include "platform/files.h"
#include "safefile/registered_file.h"

namespace safefile {

// A file made at a fixed name and held by this run until its data has
// taken the target's place: runs in parallel in one folder would otherwise
// empty each other's files.
struct held_file {
    registered_file name{name_kind::native};
    plat::file_ptr file;  // open for reading and writing until the caller closes it
    plat::file_ptr hold;  // the hold: see plat::create_held_native
};

// Makes and registers the held file at `path` in one step, as
// plat::create_held_native (`input`, `is_input` and `err` as there).
bool create_held(held_file& f, const char* path, const plat::file_id& input, bool& is_input, plat::error_code& err);

// Removes the held file, and takes it off the list of what a signal
// removes. In a folder others may write to, the name may lead to another
// file by now: that one is not this run's to remove, and stays; so does
// everything once the hold has ended. True when it was removed.
bool remove_held(held_file& f);

// How replace_with_held() ended, for the caller's message and status.
enum class replace_end {
    // The data stands at the target's name, and nothing else is left.
    replaced,
    // The data could not be staged beside the target, or the staged name
    // led elsewhere: the target stands, and the data is back in the held
    // file (or where `data_left_at` says).
    not_staged,
    // The target was replaced or written to since it was stamped: it
    // stands, the staged data is removed, and so is the held file where it
    // was copied rather than moved.
    target_changed,
    // Closing the target failed (a delayed error of its reads): as above.
    target_not_closed,
    // The rename over the target failed with the target still there: it
    // stands, and the data is back in the held file (or where
    // `data_left_at` says).
    not_replaced,
    // The rename failed half way, with the target gone: the data stays at
    // `data_left_at`, its only copy.
    target_lost,
    // Replaced, from a copy; the held file could not be removed after.
    held_not_removed,
};

struct replace_result {
    replace_end end = replace_end::replaced;
    // Where the data stayed when it could not go back to the held file's
    // name (taken meanwhile: the hold ended with the move); empty otherwise.
    std::string data_left_at;
    // The data that took the target's place has narrower permission bits
    // than the target had: the file system cannot set them (copy_access).
    plat::error_code mode_not_set = 0;
};

// Puts the held file's data (complete, flushed and closed by the caller;
// the hold kept) at `target`'s name, in place of the target. `target_file`
// is the target as the caller opened it, `stamp` its stamp then: the
// staged file takes its access, the target is replaced only while its name
// still leads to that file unchanged, and `target_file` is closed before
// the rename (while it is open no new file can take the target's identity,
// and Windows renames nothing over an open file). The held file's data is
// moved beside the target, or, where the two lie on different file systems
// (or one file system under two mount points), copied there; a copy's
// held file is removed once the target is replaced.
replace_result replace_with_held(held_file& held, const char* target, plat::file_ptr& target_file,
                                 const plat::file_stamp& stamp);

}  // namespace safefile
