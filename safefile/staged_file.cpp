#include "safefile/staged_file.h"
#include "platform/access.h"
#include "platform/files.h"

#include <cstddef>
#include <cstdint>

namespace safefile {

bool create_held(held_file& f, const char* path, const plat::file_id& input, bool& is_input, plat::error_code& err) {
    f.name.path = path;
    f.file = create_registered(f.name, [&](const std::string& name) {
        return plat::create_held_native(name.c_str(), input, is_input, f.hold, err);
    });
    return f.file != nullptr;
}

bool remove_held(held_file& f) {
    plat::error_code err = 0;
    return remove_registered_if(
        f.name,
        [&] { return f.hold && plat::name_relation_native(f.name.path.c_str(), f.hold.get()) != plat::name_of::other; },
        err);
}

namespace {

// The held file's data, whole and flushed, in a file of this run's own
// beside the target, on the target's file system, with the target's access.
struct staged_file {
    registered_file name{name_kind::native};
    bool moved = false;   // the held file itself, renamed; else a copy of it
    plat::file_ptr copy;  // the copy, open until it takes the target's place
    // Its permission bits could not be set, and are narrower (copy_access).
    plat::error_code mode_not_set = 0;
};

// Copies the held file into `to`, flushed to disk; `from` is read through
// the hold, never by its name, which others may have changed.
bool copy_into(plat::file* from, plat::file* to) {
    plat::error_code err = 0;
    if (!plat::rewind_file(from, err))
        return false;
    // On the stack: a copy must not fail for want of memory.
    std::uint8_t buffer[64 * 1024];
    for (;;) {
        std::size_t got = 0;
        if (!plat::read_some(from, buffer, sizeof buffer, got, err))
            return false;
        if (got == 0)
            break;
        if (!plat::write_all(to, buffer, got, err))
            return false;
    }
    return plat::sync_file(to, err);
}

// Removes the staged file (a copy closed first), and takes it off the list
// of what a signal removes.
void drop_staged(staged_file& staged) {
    plat::error_code err = 0;
    staged.copy.reset();
    remove_registered(staged.name, err);
}

// The file of this run's that the staged name must still lead to.
plat::file* staged_handle(const held_file& held, const staged_file& staged) {
    return staged.moved ? held.hold.get() : staged.copy.get();
}

// The held file renamed beside the target; its registration follows it.
// False on any failure, with `err` telling one of the rename itself.
bool move_beside(held_file& held, const char* target, plat::file* target_file, staged_file& staged,
                 plat::error_code& err) {
    staged.moved = move_registered(held.name, staged.name, [&](std::string& path) {
        return plat::move_beside_native(held.name.path.c_str(), target, path, err);
    });
    if (!staged.moved)
        return false;
    // In a folder others may write to, the name could have been given to
    // another file before the move: what was moved must be the file this
    // run holds (if not, it goes back to where it came from).
    plat::error_code ignored = 0;
    if (plat::name_relation_native(staged.name.path.c_str(), held.hold.get()) != plat::name_of::same)
        return false;
    if (!plat::copy_access(target_file, held.hold.get(), ignored, &staged.mode_not_set) ||
        !plat::sync_file(held.hold.get(), ignored))
        return false;
    return plat::sync_folder_of_native(staged.name.path.c_str(), ignored);
}

// A copy of the held file made beside the target, registered while it
// stands; on failure removed again.
bool copy_beside(const held_file& held, const char* target, plat::file* target_file, staged_file& staged) {
    plat::error_code err = 0;
    staged.copy = create_registered(staged.name,
                                    [&](std::string& path) { return plat::create_beside_native(target, path, err); });
    if (!staged.copy)
        return false;
    if (!plat::copy_access(target_file, staged.copy.get(), err, &staged.mode_not_set) ||
        !copy_into(held.hold.get(), staged.copy.get()) || !plat::sync_folder_of_native(staged.name.path.c_str(), err)) {
        drop_staged(staged);
        return false;
    }
    return true;
}

// Moves the held file beside the target, or, where the two lie on
// different file systems, copies it there. Either way the file there then
// takes the target's access: its permission bits, owner and group, ACL and
// extended attributes, never wider; in the working folder it was its
// owner's alone. The held file stays whole until its data stands there.
// What a signal removes follows the data: the staged file, while the
// target still stands.
bool stage_beside(held_file& held, const char* target, plat::file* target_file, staged_file& staged) {
    plat::error_code err = 0;
    if (move_beside(held, target, target_file, staged, err))
        return true;
    if (staged.moved || !plat::is_cross_device(err))
        return false;
    return copy_beside(held, target, target_file, staged);
}

// Gives the data back to the held file's name when the target could not be
// replaced, so that the run ends as it began: the target whole, the data
// in the held file. Where that name is taken meanwhile (the hold ended
// with the move), the data stays where it is; its name is returned then,
// and nothing otherwise.
std::string unstage(held_file& held, staged_file& staged) {
    if (!staged.moved) {
        drop_staged(staged);
        return {};
    }
    // Off the list either way: the data is what the run leaves behind.
    plat::error_code err = 0;
    if (release_and_rename(staged.name, [&] {
            return plat::rename_noreplace_folder_unsynced_native(staged.name.path.c_str(), held.name.path.c_str(), err);
        }))
        return {};
    return staged.name.path;
}

// The staged file renamed over the target, whose checks have passed.
replace_result put_in_place(held_file& held, const char* target, staged_file& staged) {
    // The hold's work is done once the held file is moved away, and Windows
    // replaces nothing with a file another handle holds for writing.
    if (staged.moved)
        held.hold.reset();
    plat::error_code err = 0;
    bool replaced = rename_registered(
        staged.name, [&] { return plat::replace_folder_unsynced_native(staged.name.path.c_str(), target, err); });
    if (!replaced) {
        // Where the target is gone all the same (a replace that failed half
        // way), the data is its only copy and stays where it is.
        plat::file_stamp after;
        if (!plat::stamp_of_path_native(target, after)) {
            release(staged.name);
            return {replace_end::target_lost, staged.name.path};
        }
        return {replace_end::not_replaced, unstage(held, staged)};
    }
    // Its failure is not the run's: the data is on the disk already, and a
    // power cut before the folder is flushed leaves the target or the whole
    // data at its name.
    plat::sync_folder_of_native(target, err);
    // A copy: the held file goes last, and `replaced` promises that nothing
    // is left behind.
    if (staged.moved || remove_held(held))
        return {replace_end::replaced, {}};
    return {replace_end::held_not_removed, {}};
}

}  // namespace

replace_result replace_with_held(held_file& held, const char* target, plat::file_ptr& target_file,
                                 const plat::file_stamp& stamp) {
    staged_file staged;
    if (!stage_beside(held, target, target_file.get(), staged))
        return {replace_end::not_staged, staged.moved ? unstage(held, staged) : std::string()};
    // Replacing a file put at the target's name since it was read, or
    // written to since, would lose it, and leave the old data in its place;
    // and the staged name must still lead to this run's file.
    plat::file_stamp now;
    bool same = plat::stamp_of_path_native(target, now) && now == stamp;
    plat::name_of staged_is = plat::name_relation_native(staged.name.path.c_str(), staged_handle(held, staged));
    // Closed first: Windows renames nothing over a file that is open.
    plat::error_code err = 0;
    bool closed = plat::close_file(target_file, err);
    closed = plat::close_file(staged.copy, err) && closed;
    // The staged name leads elsewhere (or the system cannot say): the data
    // goes back, and the target stays.
    if (staged_is != plat::name_of::same)
        return {replace_end::not_staged, staged.moved ? unstage(held, staged) : std::string()};
    if (!same || !closed) {
        drop_staged(staged);
        if (!staged.moved)
            remove_held(held);
        return {same ? replace_end::target_not_closed : replace_end::target_changed, {}};
    }
    replace_result r = put_in_place(held, target, staged);
    r.mode_not_set = staged.mode_not_set;
    return r;
}

}  // namespace safefile
