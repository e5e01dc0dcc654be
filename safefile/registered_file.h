#pragma once
// A file this run made, and its place on the list of what a signal removes
// (plat::remove_on_signal_*). Between the system call that makes, renames
// or removes such a file and the change to the list that goes with it, a
// signal would leave a file behind or remove one that is no longer ours:
// each function here makes the call and the change in one step, with
// signals held, and no other code holds signals for a file.
#include <string>

#include "platform/files.h"
#include "platform/signals.h"

namespace safefile {

// The kind of name a file has, and so which of the platform's calls it is
// given to: UTF-8 (tabjoin's and tavolpack's names) or the command line's
// bytes as they came (tavolext's). On POSIX the same bytes.
enum class name_kind { utf8, native };

// The file, by its name. `registered` says whether the name is on the list
// now; the functions below keep it.
struct registered_file {
    explicit registered_file(name_kind k) : kind(k) {}
    name_kind kind;
    std::string path;
    bool registered = false;
};

namespace detail {

// What one step changes on the list: `off` taken off and `on` put on, once
// the call has succeeded, or whatever its outcome with `always`.
struct list_change {
    registered_file* off = nullptr;
    registered_file* on = nullptr;
    bool always = false;
};
void change_list(const list_change& change, bool succeeded);

// The platform's remove for the file's kind of name; the list unchanged.
bool remove_name(const registered_file& f, plat::error_code& err);

// The one step: `call` (true on success) with signals held, and the list
// changed before they come again.
template <class Call>
bool in_one_step(Call&& call, const list_change& change) {
    plat::signals_held held;
    bool succeeded = call();
    change_list(change, succeeded);
    return succeeded;
}

}  // namespace detail

// Makes the file with `make(path)`, which returns it (null on failure)
// under the name in `path`, given beforehand or set by `make`; a file made
// is registered.
template <class Make>
plat::file_ptr create_registered(registered_file& f, Make&& make) {
    plat::file_ptr made;
    detail::in_one_step([&] { return (made = make(f.path)) != nullptr; }, {.on = &f});
    return made;
}

// Gives the file another name with `rename()`: once renamed, the name it
// had is no longer ours to remove and is taken off the list.
template <class Rename>
bool rename_registered(registered_file& f, Rename&& rename) {
    return detail::in_one_step(rename, {.off = &f});
}

// Moves the file to a name `move(to.path)` leaves in `to.path`: once moved,
// the registration follows it from `from` to `to`.
template <class Move>
bool move_registered(registered_file& from, registered_file& to, Move&& move) {
    return detail::in_one_step([&] { return move(to.path); }, {.off = &from, .on = &to});
}

// Takes the file off the list and gives it another name with `rename()`:
// off the list whatever the rename's outcome, for a file that is to stay
// where the rename leaves it.
template <class Rename>
bool release_and_rename(registered_file& f, Rename&& rename) {
    return detail::in_one_step(rename, {.off = &f, .always = true});
}

// Removes the file by its name and takes the name off the list, off it
// even where the remove fails.
bool remove_registered(registered_file& f, plat::error_code& err);

// The same, for a name that may lead elsewhere by now: removed only when
// `still_ours()`, asked in the same step, says it is this run's.
template <class Check>
bool remove_registered_if(registered_file& f, Check&& still_ours, plat::error_code& err) {
    return detail::in_one_step([&] { return still_ours() && detail::remove_name(f, err); },
                               {.off = &f, .always = true});
}

// Takes the file off the list and leaves it where it is: a signal no
// longer removes it.
void release(registered_file& f);

}  // namespace safefile
