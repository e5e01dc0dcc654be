/*
 * Applies the list changes of one step and removes files by name, the platform call chosen by the
 * name's kind; change_list runs inside in_one_step, while signals are held.
 */
#include "safefile/registered_file.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace safefile {

namespace detail {

void change_list(const list_change& change, bool succeeded) {
    if (!succeeded && !change.always)
        return;
    // Off goes before on: the slot it frees can take the new name, and equal paths end up
    // registered.
    if (registered_file* f = change.off) {
        if (f->kind == name_kind::utf8)
            plat::keep_on_signal_utf8(f->path.c_str());
        else
            plat::keep_on_signal_native(f->path.c_str());
        f->registered = false;
    }
    if (registered_file* f = change.on) {
        if (f->kind == name_kind::utf8)
            plat::remove_on_signal_utf8(f->path.c_str());
        else
            plat::remove_on_signal_native(f->path.c_str());
        f->registered = true;
    }
}

bool remove_name(const registered_file& f, plat::error_code& err) {
    if (f.kind == name_kind::utf8)
        return plat::remove_utf8(f.path.c_str(), err);
    return plat::remove_native(f.path.c_str(), err);
}

}  // namespace detail

bool remove_registered(registered_file& f, plat::error_code& err) {
    return detail::in_one_step([&] { return detail::remove_name(f, err); }, {.off = &f, .always = true});
}

void release(registered_file& f) {
    // The empty call reports success, so the name comes off without always.
    detail::in_one_step([] { return true; }, {.off = &f});
}

}  // namespace safefile
