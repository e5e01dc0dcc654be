#pragma once
// The operating system, as the programs see it: the command line, the
// console, the system's error texts and files. Everything here is a plain
// function; each operating system has one implementation file, picked by the
// build, and no other file knows which system it runs on.
//
// Functions that can fail return false (or an empty file_ptr) and leave the
// system's error code in `err`. A name ends in the kind of path it takes:
//   - _utf8: well-formed UTF-8, converted to whatever the file system speaks
//     (the splitter's names, and those of tabjoin and tavolpack);
//   - _native: bytes handed to the file system as they came from the command
//     line (tavolext's).
// On POSIX both are the same bytes.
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
    friend bool operator==(const file_id&, const file_id&) = default;
};

// ---- Command line ---------------------------------------------------------

// The arguments after the program name, as UTF-8 text. Where the system's
// command line is UTF-16 (Windows) they come as its start-up code splits it,
// with no wildcard expansion; elsewhere they are argv as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// ---- Console -------------------------------------------------------------

// Writes to standard output as a text-mode stream: every "\n" reaches the
// console as CR LF, on every system. Output is buffered until
// console_flush() or the end of the process.
void console_write(std::string_view text);
// `line` and its line end.
void console_line(std::string_view line);
void console_flush();

// ---- Error texts ---------------------------------------------------------

// The system's own message for `code` in the user's language, as UTF-8 and
// without a trailing line break; empty when the system has none.
std::string error_text(error_code code);

// ---- Opening and closing -------------------------------------------------
// Every open that reads insists on a regular file and never blocks: a
// folder, FIFO, socket or device fails.

// An existing file for reading; other readers are allowed, writers are not
// (where the system has share modes).
file_ptr open_read_utf8(const char* path, error_code& err);

// An existing file for reading; others may read, write and delete it
// meanwhile (tavolext reads its own held temporary file back this way).
file_ptr open_read_native(const char* path, error_code& err);

// Created, or emptied when it exists, for writing only, with ordinary
// permissions and no sharing while it is open.
file_ptr create_or_empty_utf8(const char* path, error_code& err);

// A new file for writing; fails when anything of that name exists.
file_ptr create_new_native(const char* path, error_code& err);

// Created, or emptied when it exists, for reading and writing, and held by
// this run alone: a run that finds it held by another fails, and empties
// nothing. The hold outlasts the returned handle: it is kept in `hold` and
// ends when that is closed, so that the file can be closed, checked,
// deleted or moved while still reserved (on POSIX a lock on the file; on
// Windows the handle that denies other writers).
//
// A name that is a link, or names anything but a regular file, fails and is
// left alone; so does a file of another user's or one with a second name
// (where the system says). The file is compared with `input` once it is
// held and before it is emptied: the same file fails with `is_input` set.
// A file this call made and cannot finish is removed again.
file_ptr create_held_native(const char* path, const file_id& input, bool& is_input, file_ptr& hold,
                            error_code& err);

// A new, empty file in the folder of `target`, under a short name of its
// own (returned in `path`), readable and writable by its owner alone.
file_ptr create_beside_native(const char* target, std::string& path, error_code& err);

// A new file for writing in the folder of `target`, under a short name of
// its own (returned in `path`) that no other file has, with the permission
// bits of the open file `like`, or ordinary ones when `like` is null.
file_ptr create_beside_utf8(const char* target, file* like, std::string& path, error_code& err);

// Releases the handle whatever happens, and empties `f`; false when the
// system reports a failure on the way (a failed delayed write, for one).
bool close_file(file_ptr& f, error_code& err);

// ---- Sizes and identities --------------------------------------------------

bool size_of_path_utf8(const char* path, std::uint64_t& size, error_code& err);
bool size_of_file(file* f, std::uint64_t& size, error_code& err);
bool identity_of_file(file* f, file_id& id, error_code& err);

// The identity of whatever the path names; false when it names nothing that
// can be looked at.
bool identity_of_path_utf8(const char* path, file_id& id);
bool identity_of_path_native(const char* path, file_id& id);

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

// Asks the file system to set aside disk space for the first `size` bytes
// of `f`, its length unchanged, so that writing them later costs it less.
// Only a request: returns whether the space was set aside. A system that
// cannot, or a disk without the room, is no error. Space set aside past
// the file's end when it is closed stays taken until it is deleted.
bool reserve_space(file* f, std::uint64_t size);

// ---- Names in the file system ----------------------------------------------

bool remove_native(const char* path, error_code& err);
bool remove_utf8(const char* path, error_code& err);

// Gives `from` the name `to` in one step, replacing whatever file `to`
// names: at every moment `to` names the old file or the new one. The folder
// is flushed after the rename (or the move written through), as far as the
// system lets this user; once renamed, the call has succeeded.
bool replace_utf8(const char* from, const char* to, error_code& err);

// Gives `from` the name `to` in one step, replacing the file `to` names:
// at every moment `to` names the old file or the new one. Written through
// where the system can (Windows); POSIX callers flush the folder after.
bool replace_native(const char* from, const char* to, error_code& err);

// Gives the file `from` the name `to` within one file system; never replaces
// an existing `to`. Fails (without touching anything) when the two names lie
// on different file systems.
bool rename_noreplace_native(const char* from, const char* to, error_code& err);

// Renames `from` into the folder of `target`, under a short name of its own
// (returned in `path`) that no other file has, as rename_noreplace_native.
bool move_beside_native(const char* from, const char* target, std::string& path, error_code& err);

// Puts the renames and deletions made in the folder of `path` on the disk.
bool sync_folder_of_native(const char* path, error_code& err);

// True when the failure of rename_noreplace_native was that the names lie on
// different file systems.
bool is_cross_device(error_code err);

}  // namespace plat
