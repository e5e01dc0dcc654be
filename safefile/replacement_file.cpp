#include "safefile/replacement_file.h"
#include "platform/access.h"
#include "platform/files.h"

namespace safefile {

bool replacement_file::create(const std::string& target, plat::file* original, plat::error_code& err) {
    return create(target, original, original, err);
}

bool replacement_file::create(const std::string& target, plat::file* original, plat::file* like,
                              plat::error_code& err) {
    target_ = target;
    target_changed = false;
    owner_differs = false;
    target_existed_ = original != nullptr;
    if (original != nullptr && !plat::stamp_of_file(original, target_stamp_, err))
        return false;
    if (original == nullptr) {
        plat::path_kind kind = plat::kind_of_path_utf8(target.c_str(), err);
        // Nothing is made on a guess.
        if (kind == plat::path_kind::unknown)
            return false;
        // Something came to stand there that the caller never opened: its
        // access could not be given to the new file.
        if (kind != plat::path_kind::missing) {
            target_changed = true;
            return false;
        }
    }
    file_ = create_registered(new_, [&](std::string& path) {
        return plat::create_beside_utf8(target.c_str(), like, path, err, &mode_not_set);
    });
    if (!file_)
        return false;
    if (original != nullptr && !plat::same_owner(original, file_.get())) {
        owner_differs = true;
        discard();
        return false;
    }
    return true;
}

replacement_file::target_state replacement_file::look_at_target() const {
    plat::path_kind kind = plat::kind_of_path_utf8(target_.c_str());
    plat::file_stamp now;
    if (kind == plat::path_kind::unknown ||
        (kind == plat::path_kind::regular && !plat::stamp_of_path_utf8(target_.c_str(), now)))
        return target_state::unknown;
    bool same =
        target_existed_ ? kind == plat::path_kind::regular && now == target_stamp_ : kind == plat::path_kind::missing;
    return same ? target_state::as_it_was : target_state::changed;
}

bool replacement_file::commit(plat::file_ptr& original, plat::error_code& err) {
    if (!plat::sync_file(file_.get(), err) || !plat::close_file(file_, err)) {
        discard();
        return false;
    }
    // Another program may have replaced the target, or written to it in
    // place: what we would put there was made from what it held before. A
    // system that cannot say gets no rename on a guess either.
    target_state state = look_at_target();
    if (state != target_state::as_it_was) {
        target_changed = state == target_state::changed;
        discard();
        return false;
    }
    if (!plat::close_file(original, err)) {
        discard();
        return false;
    }
    // Where nothing stood, nothing may be replaced: a file made there since
    // stays. After the rename the name is no longer ours to remove.
    bool replaced = rename_registered(new_, [&] {
        return target_existed_ ? plat::replace_folder_synced_utf8(new_.path.c_str(), target_.c_str(), err)
                               : plat::rename_noreplace_folder_synced_utf8(new_.path.c_str(), target_.c_str(), err);
    });
    if (!replaced) {
        plat::file_stamp now;
        bool stands = plat::stamp_of_path_utf8(target_.c_str(), now);
        // A replace that failed half way (Windows can leave the old file
        // gone): the new file is then the only copy, and stays.
        if (target_existed_ && !stands) {
            release(new_);
            file_.reset();
            return false;
        }
        // A file made at the name between the look and the rename.
        target_changed = !target_existed_ && stands;
        discard();
        return false;
    }
    return true;
}

void replacement_file::discard() {
    file_.reset();
    if (new_.registered) {
        plat::error_code ignored = 0;
        remove_registered(new_, ignored);
    }
}

replacement_file::~replacement_file() { discard(); }

}  // namespace safefile
