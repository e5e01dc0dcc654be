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

// ---- Command line ---------------------------------------------------------

// The arguments after the program name, as UTF-8 text. Where the system's
// command line is UTF-16 (Windows) they come as its start-up code splits it,
// with no wildcard expansion; elsewhere they are argv as it is.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// The file operands of a program that expands wildcards as the system's
// programs do. On Windows, where the shell leaves "*" and "?" to the
// program, an operand holding either becomes the names of the files and
// folders its last part matches ("." and ".." aside), each spelled with the
// operand's folder part in front, in byte order of their UTF-8; one that
// matches nothing stays as it is (and fails to open, as a name). Elsewhere
// the shell has expanded them already, and they come back unchanged.
std::vector<std::string> expand_wildcards_utf8(const std::vector<std::string>& operands);

// ---- Console -------------------------------------------------------------

// Writes to standard output as a text-mode stream: every "\n" reaches the
// console as CR LF, on every system. Output is buffered until
// console_flush() or the end of the process.
void console_write(std::string_view text);
// `line` and its line end.
void console_line(std::string_view line);
void console_flush();
// From now on the console is standard error, in the same text mode: for a
// run whose standard output carries data (standard_output()).
void console_to_standard_error();

// Standard output for data, in binary mode, written with write_all() and
// never buffered. Owned by the platform: never closed.
file* standard_output();

// ---- Error texts ---------------------------------------------------------

// The system's own message for `code` in the user's language, as UTF-8 and
// without a trailing line break; empty when the system has none. Safe from
// several threads at once once prepare_error_texts() has run: it loads the
// user's language, which the first error_text() does otherwise, and is for
// a program to call before it starts threads that may need a text.
std::string error_text(error_code code);
void prepare_error_texts();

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
// permissions and no sharing while it is open. Never blocks, and never
// opens through a link: a name that is a link, or leads to anything but a
// regular file (a folder, FIFO, socket or device; on Windows any handle
// that is not a disk file, such as NUL or CON) fails, and what it leads to
// is neither emptied nor written.
file_ptr create_or_empty_utf8(const char* path, error_code& err);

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
file_ptr create_held_native(const char* path, const file_id& input, bool& is_input, file_ptr& hold,
                            error_code& err);

// Whether `path` (not followed if it is a link) names the open file `f`:
// `other` for another file or none, `unknown` when the system cannot say.
enum class name_of { same, other, unknown };
name_of is_name_of_native(const char* path, file* f);

// Puts the read and write position of `f` back at its start.
bool rewind_file(file* f, error_code& err);

// A new, empty file in the folder of `target`, under a short name of its
// own (returned in `path`), readable and writable by its owner alone.
file_ptr create_beside_native(const char* target, std::string& path, error_code& err);

// A new file for reading and writing in the folder of `target`, under a
// short name of its own (returned in `path`) that no other file has. With `like` (an open
// file) it is given that file's access by copy_access(), and never wider;
// with `like` null it has ordinary permissions.
file_ptr create_beside_utf8(const char* target, file* like, std::string& path, error_code& err);

// Releases the handle whatever happens, and empties `f`; false when the
// system reports a failure on the way (a failed delayed write, for one).
bool close_file(file_ptr& f, error_code& err);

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

// ---- Flushing while a file is written ----------------------------------------
// A disk with a cache of its own takes the longer to flush the more it
// holds: a file flushed once at its end waits for all of it. A flusher
// flushes the file again and again on a thread of its own while the caller
// goes on writing, so that the final sync_file() finds little left. It only
// adds flushes: what makes the file durable is still that sync_file().

struct flusher;
struct flusher_ender {
    void operator()(flusher* fl) const;  // as end_flushing, its result dropped
};
using flusher_ptr = std::unique_ptr<flusher, flusher_ender>;

// A flusher for `f`, a regular file open for writing; none (no error) where
// flushing alongside would only hold the writes up (Windows, where a flush
// and the writes on one handle wait for each other) or cannot be set up.
// Its thread starts at the first request and takes no signal (their
// handler and holds stay the caller's). `f` is not closed before the
// flusher ends.
flusher_ptr start_flushing(file* f);

// Asks for a flush of everything written to the file so far, and does not
// wait: it starts at once when none is under way, or when the one under
// way ends. Null: nothing.
void request_flush(flusher* fl);

// Waits for the flush under way and for the one asked for after it, if
// any, ends the thread and empties `fl`. False, with the system's code,
// when any of the flushes failed: the data may not be on the disk even
// where a later sync_file() succeeds, since a failed write-back is
// reported once. True for an empty `fl`.
bool end_flushing(flusher_ptr& fl, error_code& err);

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
bool replace_utf8(const char* from, const char* to, error_code& err);

// Gives `from` the name `to` in one step, replacing the file `to` names:
// at every moment `to` names the old file or the new one. Written through
// where the system can (Windows); POSIX callers flush the folder after.
bool replace_native(const char* from, const char* to, error_code& err);

// rename_noreplace_native for UTF-8 names, the folder flushed after.
bool rename_noreplace_utf8(const char* from, const char* to, error_code& err);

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

// ---- Access ------------------------------------------------------------------

// Gives the new file `to` the access of the file `from`, both open, never
// wider: on POSIX the owner and group where the system lets us give them
// away, the permission bits, and every extended attribute, the ACL
// (system.posix_acl_access) among them; an ACL that `to` has and `from`
// has not (one inherited from the folder) is taken away. Whatever of the
// access cannot be carried over exactly narrows `to` to the owner's bits
// alone: a group that stays ours, an ACL that cannot be set or taken away.
// Other attributes that `to` cannot take (security.* without the
// privilege, a file system that has none) are skipped. False when even the
// permission bits cannot be set or `from` cannot be looked at; `to` may
// then have wrong access and is to be removed.
//
// On Windows this does nothing and returns true: the replacement takes the
// old file's access when replace_utf8 puts it in place with ReplaceFileW,
// which keeps the replaced file's ACL and attributes, and a file that is
// not put in place by a replacement is the folder's own, with the access
// the folder gives its new files.
bool copy_access(file* from, file* to, error_code& err);

// Whether the two open files have one owner. A file put in another's place
// that is not its owner's any more is lost to that owner (copy_access
// leaves it to ours alone). On Windows always true: ReplaceFileW gives the
// new file the old one's owner and ACL.
bool same_owner(file* a, file* b);

// ---- Processors ------------------------------------------------------------------

// How many processors this process may run on (those its affinity allows,
// where the system has affinity), at least 1.
unsigned processor_count();

// How much address space this process may take in all, in bytes: the limit
// set on it (ulimit -v), or what the system gives a process; UINT64_MAX
// when nothing says. Every thread reserves some of it for its stack and its
// own heap.
std::uint64_t address_space_limit();

// ---- Signals -------------------------------------------------------------------

// Every program's main() calls this first. On POSIX: SIGPIPE is ignored (a
// closed standard output fails the console's writes, which the programs
// never check, and never stops the work on files), and SIGINT, SIGTERM,
// SIGHUP and SIGXFSZ, unless they were ignored when the program started
// (nohup, a background job), remove every file registered below and then
// end the program by the same signal with its default action, so that its
// parent sees it killed by the signal (a shell reports 128 + the number).
// On Windows, Ctrl-C, Ctrl-Break and closing the console (or logging off,
// or shutting down) remove the registered files as far as they can and end
// the program with 128 + 2, 128 + 21 or 128 + 1 (SIGINT, SIGBREAK, SIGHUP);
// Windows has no SIGPIPE. Best effort there: the handler runs on a thread
// of its own, and a registered file that is open without FILE_SHARE_DELETE
// (by this run or another program) cannot be deleted and stays; one that
// is open with it goes when the program's handles close at its end.
void start_program();

// Registers a file this run has created, and only such a file, to be
// removed if a signal ends the run: from just after it is created until it
// is removed or takes another name, when keep_on_signal_*() takes it out
// again. A relative name is taken from the current folder, which the
// programs never change. Up to 16 names of up to 4095 bytes at once; a name
// beyond that is not covered (a file's work holds two at most, tavolpack's
// one, and tavolpack does at most 8 files at once). Registering a
// name again changes nothing. The name as given is the one the handler
// removes, so after a rename the old name must be taken out, and never
// replaced by the target's: make the create and the register, and the
// rename (or remove) and the keep, each one step with signals_held.
void remove_on_signal_utf8(const char* path);
void remove_on_signal_native(const char* path);
void keep_on_signal_utf8(const char* path);
void keep_on_signal_native(const char* path);

// While one lives, the signals above wait (on Windows, the console's
// handler waits): what is done meanwhile is never cut in two by them. They
// come as soon as the last one ends. Meant for a few system calls only.
// Holds and the list above may be used from several threads at once: a
// signal then waits for every thread's hold to end, and no new hold starts.
void hold_signals();
void release_signals();
struct signals_held {
    signals_held() { hold_signals(); }
    ~signals_held() { release_signals(); }
    signals_held(const signals_held&) = delete;
    signals_held& operator=(const signals_held&) = delete;
};

}  // namespace plat
