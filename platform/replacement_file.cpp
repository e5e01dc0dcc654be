#include "platform/replacement_file.h"

namespace plat {

bool replacement_file::create(const std::string& target, file* original, error_code& err) {
    target_ = target;
    target_existed_ = original != nullptr ? identity_of_file(original, target_id_, err)
                                          : identity_of_path_utf8(target.c_str(), target_id_);
    if (original != nullptr && !target_existed_)
        return false;
    file_ = create_beside_utf8(target.c_str(), original, path_, err);
    if (!file_)
        path_.clear();
    return static_cast<bool>(file_);
}

bool replacement_file::commit(error_code& err) {
    if (!sync_file(file_.get(), err) || !close_file(file_, err)) {
        discard();
        return false;
    }
    file_id now;
    bool exists = identity_of_path_utf8(target_.c_str(), now);
    if (exists != target_existed_ || (exists && now != target_id_)) {
        target_changed = true;
        discard();
        return false;
    }
    if (!replace_utf8(path_.c_str(), target_.c_str(), err)) {
        discard();
        return false;
    }
    path_.clear();
    return true;
}

void replacement_file::discard() {
    file_.reset();
    if (!path_.empty()) {
        error_code ignored = 0;
        remove_utf8(path_.c_str(), ignored);
        path_.clear();
    }
}

replacement_file::~replacement_file() { discard(); }

}  // namespace plat
