#include "platform/replacement_file.h"

#include "platform/access.h"
#include "platform/signals.h"

namespace plat {

bool replacement_file::create(const std::string& target, file* original, error_code& err) {
    return create(target, original, original, err);
}

bool replacement_file::create(const std::string& target, file* original, file* like, error_code& err) {
    target_ = target;
    target_changed = false;
    owner_differs = false;
    target_existed_ = original != nullptr;
    if (original != nullptr && !stamp_of_file(original, target_stamp_, err))
        return false;
    if (original == nullptr) {
        path_kind kind = kind_of_path_utf8(target.c_str(), err);
        // Nothing is made on a guess.
        if (kind == path_kind::unknown)
            return false;
        // Something came to stand there that the caller never opened: its
        // access could not be given to the new file.
        if (kind != path_kind::missing) {
            target_changed = true;
            return false;
        }
    }
    // Made and registered in one step: a signal in between would leave it.
    signals_held held;
    file_ = create_beside_utf8(target.c_str(), like, path_, err);
    if (!file_) {
        path_.clear();
        return false;
    }
    remove_on_signal_utf8(path_.c_str());
    if (original != nullptr && !same_owner(original, file_.get())) {
        owner_differs = true;
        discard();
        return false;
    }
    return true;
}

replacement_file::target_state replacement_file::look_at_target() const {
    path_kind kind = kind_of_path_utf8(target_.c_str());
    file_stamp now;
    if (kind == path_kind::unknown || (kind == path_kind::regular && !stamp_of_path_utf8(target_.c_str(), now)))
        return target_state::unknown;
    bool same = target_existed_ ? kind == path_kind::regular && now == target_stamp_ : kind == path_kind::missing;
    return same ? target_state::as_it_was : target_state::changed;
}

bool replacement_file::commit(file_ptr& original, error_code& err) {
    if (!sync_file(file_.get(), err) || !close_file(file_, err)) {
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
    if (!close_file(original, err)) {
        discard();
        return false;
    }
    bool replaced = false;
    {
        // Renamed and taken off the signal list in one step: after the
        // rename the name is no longer ours to remove.
        signals_held held;
        // Where nothing stood, nothing may be replaced: a file made there
        // since stays.
        replaced = target_existed_ ? replace_folder_synced_utf8(path_.c_str(), target_.c_str(), err)
                                   : rename_noreplace_folder_synced_utf8(path_.c_str(), target_.c_str(), err);
        if (replaced) {
            keep_on_signal_utf8(path_.c_str());
            path_.clear();
        }
    }
    if (!replaced) {
        file_stamp now;
        bool stands = stamp_of_path_utf8(target_.c_str(), now);
        // A replace that failed half way (Windows can leave the old file
        // gone): the new file is then the only copy, and stays.
        if (target_existed_ && !stands) {
            signals_held held;
            keep_on_signal_utf8(path_.c_str());
            file_.reset();
            path_.clear();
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
    if (!path_.empty()) {
        signals_held held;
        error_code ignored = 0;
        remove_utf8(path_.c_str(), ignored);
        keep_on_signal_utf8(path_.c_str());
        path_.clear();
    }
}

replacement_file::~replacement_file() { discard(); }

}  // namespace plat
