#pragma once
// Files, as the programs see them: open files, and what names in the file
// system lead to. Like every header of the platform layer (files.h,
// flusher.h, access.h, signals.h, console.h, system.h), plain functions;
// each operating system has its own implementation of them, in posix/ or
// win32/ beside these headers, picked by the build, and no other file knows
// which system it runs on.
//
// Functions that can fail return false (or an empty file_ptr) and leave the
// system's error code in `err`. A name ends in the kind of path it takes:
//   - _utf8: well-formed UTF-8, converted to whatever the file system speaks
//     (the splitter's names, and those of tabjoin and tavolpack);
//   - _native: bytes as they came from the command line (tavolext's), handed
//     to the file system as they are (POSIX) or converted from the narrow
//     code page as the system's narrow calls convert them (Windows).
// On POSIX both are the same bytes. On Windows both take names of any
// length: one too long for MAX_PATH goes to the system in its "\\?\" form.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

using error_code = int;  // errno, or the value of GetLastError

// An open file. Its layout belongs to the implementation.
struct file;

struct file_closer {
    void operator()(file* f) const;
};
// Closed on scope exit, for the failure paths; a close whose result matters
// is made with close_file().
using file_ptr = std::unique_ptr<file, file_closer>;

// Which file an open handle or a path refers to: two names for the same file
// (hard links, ./x and x) give equal ids. `volume` alone says which file
// system the file lives on.
struct file_id {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    friend auto operator<=>(const file_id&, const file_id&) = default;
};

// ---- Opening and closing -------------------------------------------------
// Every open that reads insists on a regular file and never blocks: a
// folder, FIFO, socket or device fails.

// An existing file for reading; other readers are allowed, writers are not
// (where the system has share modes: POSIX has none, and keeps no writer
// out).
file_ptr open_read_deny_writers_utf8(const char* path, error_code& err);

// An existing file for reading; others may read, write and delete it
// meanwhile (tavolext reads its own held temporary file back this way).
file_ptr open_read_share_all_native(const char* path, error_code& err);

// Created, or emptied when it exists, for writing only, with no sharing
// while it is open. Never blocks, and never opens through a link: a name
// that is a link, or leads to anything but a regular file (a folder, FIFO,
// socket or device; on Windows any handle that is not a disk file, such as
// NUL or CON) fails, and what it leads to is neither emptied nor written.
// A file of another user's found there fails too (EPERM, or on Windows
// ERROR_ACCESS_DENIED) and is left as it is: it would stay theirs to read
// and change.
//
// A new file has ordinary permissions, and with `like` (an open file) none
// that `like` lacks: on POSIX 0666 less the umask and less the group's and
// others' bits `like` has not (the owner keeps reading and writing); on
// Windows the DACL of `like` (copy_access), failing which the new file is
// removed again. A file found there keeps its own access.
file_ptr create_or_empty_utf8(const char* path, file* like, error_code& err);

// A new file for reading and writing, made where a file of its name may
// stand, and held by this run alone: a run that finds that name held by
// another fails, and touches nothing. The hold outlasts the returned
// handle: it is kept in `hold` and ends when that is closed, so that the
// file can be closed, checked, deleted or moved while still reserved (on
// POSIX a lock on the file; on Windows the handle that denies other
// writers). The new file is readable and writable by its owner alone.
//
// A name that is a link, or names anything but a regular file, fails and is
// left alone; so does a file of another user's (on POSIX) or one with a
// second name. A file found there is compared with `input` once it is held:
// the same file fails with `is_input` set. One that passes is deleted, and
// the new file made in its place: nothing kept open on the old one reaches
// the new. A file this call made and cannot finish is removed again.
file_ptr create_held_native(const char* path, const file_id& input, bool& is_input, file_ptr& hold, error_code& err);

// Whether `path` (not followed if it is a link) names the open file `f`:
// `same`, `other` for another file or none, `unknown` when the system
// cannot say.
enum class name_of { same, other, unknown };
name_of name_relation_native(const char* path, file* f);

// Puts the read and write position of `f` back at its start.
bool rewind_file(file* f, error_code& err);

// A new, empty file in the folder of `target`, under a short name of its
// own (returned in `path`), readable and writable by its owner alone.
file_ptr create_beside_native(const char* target, std::string& path, error_code& err);

// A new file for reading and writing in the folder of `target`, under a
// short name of its own (returned in `path`) that no other file has. With `like` (an open
// file) it is given that file's access by copy_access(), and never wider;
// with `like` null it has ordinary permissions. `mode_err` as for
// copy_access(): given, a file system that cannot set permission bits
// leaves the file with the narrower ones it has, and `*mode_err` says why.
file_ptr create_beside_utf8(const char* target, file* like, std::string& path, error_code& err,
                            error_code* mode_err = nullptr);

// A new, empty file for reading and writing in the system's folder for
// temporary files ($TMPDIR, else /tmp; on Windows GetTempPath), readable
// and writable by its owner alone, that goes when its handle is closed,
// however the run ends: on POSIX it has no name (O_TMPFILE, or a name
// removed at once), on Windows it is deleted on close.
file_ptr create_temporary(error_code& err);

// Releases the handle whatever happens, and empties `f`; false when the
// system reports a failure on the way (a failed delayed write, for one).
bool close_file(file_ptr& f, error_code& err);

// The null device, open for writing, where `path` names it: /dev/null or
// any other name of that device (the name itself, not a symbolic link to
// it), on Windows NUL (with any extension or
// folder in front, as Windows takes it). Whatever is written there is
// dropped, and nothing is made or replaced. Empty, `err` 0, for any other
// name; empty with the system's code where it is the device and cannot be
// opened.
file_ptr open_null_device_utf8(const char* path, error_code& err);

// ---- Sizes ---------------------------------------------------------------

bool size_of_path_utf8(const char* path, std::uint64_t& size, error_code& err);
bool size_of_file(file* f, std::uint64_t& size, error_code& err);

// ---- Reading and writing -------------------------------------------------

// Reads exactly n bytes; an end of file before that is a failure.
bool read_exact(file* f, void* buf, std::size_t n, error_code& err);

// Reads up to n bytes into buf; got == 0 with true means the end of the file.
bool read_some(file* f, void* buf, std::size_t n, std::size_t& got, error_code& err);

// Hands all n bytes to the system, again and again for what a short write
// left; a request that writes nothing fails.
bool write_all(file* f, const void* buf, std::size_t n, error_code& err);

// Flushes what the system holds for the file to the disk.
bool sync_file(file* f, error_code& err);

// Asks the system to start writing `length` bytes of `f` from `offset` to
// the disk, without waiting for it: the sync_file() at the end then has
// little left to wait for. Only a request, for a file that is being
// written: where the system has no such call (Windows), or the file is no
// disk file (a pipe), nothing happens.
void start_write_back(file* f, std::uint64_t offset, std::uint64_t length);

// Asks the file system to set aside disk space for the first `size` bytes
// of `f`, its length unchanged, so that writing them later costs it less.
// Only a request: returns whether the space was set aside. A system that
// cannot, or a disk without the room, is no error. Space set aside past
// the file's end when it is closed stays taken until it is deleted.
bool reserve_space(file* f, std::uint64_t size);

// ---- Names in the file system ----------------------------------------------

// Every name in the folder of `path` ("." and ".." aside, in no particular
// order), each spelled as `path`'s folder part followed by the name, so
// that it can be opened as it stands. False when the folder cannot be read.
bool names_beside_utf8(const char* path, std::vector<std::string>& names, error_code& err);

bool remove_native(const char* path, error_code& err);
bool remove_utf8(const char* path, error_code& err);

// Gives `from` the name `to` in one step, replacing whatever file `to`
// names: at every moment `to` names the old file or the new one. The folder
// is flushed after the rename (or the move written through), as far as the
// system lets this user; once renamed, the call has succeeded.
bool replace_folder_synced_utf8(const char* from, const char* to, error_code& err);

// Gives `from` the name `to` in one step, replacing the file `to` names:
// at every moment `to` names the old file or the new one. Written through
// where the system can (Windows); the folder is the caller's to flush
// after (sync_folder_of_native). On Windows a read-only `to` is refused
// (ERROR_ACCESS_DENIED) before anything is tried.
bool replace_folder_unsynced_native(const char* from, const char* to, error_code& err);

// rename_noreplace_folder_unsynced_native for UTF-8 names, the folder
// flushed after.
bool rename_noreplace_folder_synced_utf8(const char* from, const char* to, error_code& err);

// Gives the file `from` the name `to` within one file system; never replaces
// an existing `to`. Fails (without touching anything) when the two names lie
// on different file systems. Written through where the system can
// (Windows); the folder is the caller's to flush after.
//
// On POSIX: renameat2's RENAME_NOREPLACE, or else a hard link and the
// removal of `from`, both of which refuse an existing `to` in one step. A
// file system that has neither (FUSE, CIFS: EINVAL or ENOSYS, then EPERM,
// ENOSYS or EOPNOTSUPP from link) gets a look that nothing stands at `to`
// (EEXIST otherwise) and a plain rename: a file made at `to` by another
// program in the instant between the two is replaced. The callers' names
// make that rare: a hidden name of the run's own beside a file it holds
// (tavolext, under its hold of @@TMP@@.DAT), or a name it found free.
bool rename_noreplace_folder_unsynced_native(const char* from, const char* to, error_code& err);

// Renames `from` into the folder of `target`, under a short name of its own
// (returned in `path`) that no other file has, as
// rename_noreplace_folder_unsynced_native.
bool move_beside_native(const char* from, const char* target, std::string& path, error_code& err);

// Puts the renames and deletions made in the folder of `path` on the disk.
bool sync_folder_of_native(const char* path, error_code& err);

// True when the failure of rename_noreplace_folder_unsynced_native was that
// the names lie on different file systems.
bool is_cross_device(error_code err);

// ---- Stamps: has a file changed? ----------------------------------------------

// A file as it stands: which file it is, its size and when its contents last
// changed. Two stamps of one file differ once it has been written to or
// resized in place (to the file system's clock: a write of the same size
// within one tick of it may go unseen); a name that now leads to another
// file gives another identity.
struct file_stamp {
    file_id id;
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;  // the last modification, in ns since 1970
    friend bool operator==(const file_stamp&, const file_stamp&) = default;
};

bool stamp_of_file(file* f, file_stamp& s, error_code& err);

// The stamp of whatever the path leads to (links followed); false when it
// leads to nothing that can be looked at. On Windows the file is opened
// with no access rights and every sharing mode, so that looking never
// stands in anyone's way.
bool stamp_of_path_utf8(const char* path, file_stamp& s);
bool stamp_of_path_native(const char* path, file_stamp& s);

// ---- What a name stands for -------------------------------------------------

// What `path` itself names, its last part not followed when it is a link:
//   missing  nothing: no such file (or a file where the path needs a
//            folder);
//   regular  a regular file, reached by no link at the end;
//   other    anything else: a folder, a FIFO, a socket, a device (on
//            Windows also a device name such as NUL, CON or COM1, with any
//            extension), and any symbolic link (a Windows reparse point),
//            even one that leads to a regular file or to nothing;
//   unknown  the system cannot say (a folder on the way that may not be
//            searched, a failing disk): neither missing nor a file.
enum class path_kind { missing, regular, other, unknown };
path_kind kind_of_path_utf8(const char* path);
// The same, with the system's code for `unknown` in `err`.
path_kind kind_of_path_utf8(const char* path, error_code& err);

// What `path` leads to, a link followed to its end: `missing` also for a
// link that leads nowhere, `other` for a folder, FIFO, socket or device
// (on Windows also a device name), never for a link. Tells why an open
// that insists on a regular file failed.
path_kind kind_of_target_utf8(const char* path);

// Whether `path` itself is a folder: a link to one is not (tavol unpack
// writes into a folder of its own only, never through a link).
bool is_folder_utf8(const char* path);

// Makes the folder `path`, with ordinary permissions; fails where anything
// stands under that name.
bool make_folder_utf8(const char* path, error_code& err);

// How many names (hard links) the open file `f` has in its file system, 1
// for a file with no other.
bool link_count_of_file(file* f, std::uint64_t& links, error_code& err);

// How many leading bytes of `path` name its folder: up to its last
// separator, and on Windows a drive ("C:") too; 0 for a name alone.
std::size_t folder_length_utf8(std::string_view path);

}  // namespace plat
