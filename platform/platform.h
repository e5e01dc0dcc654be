#pragma once
// The operating system, as both programs see it: files, the system's error
// texts and the console. Everything here is a plain function; each operating
// system has one implementation file, picked by the build.
//
// Functions that can fail return false (or nullptr) and leave the system's
// error code in `err`. Two kinds of path appear:
//   - utf8 paths (the splitter's): well-formed UTF-8, converted to whatever
//     the file system speaks;
//   - native paths (the decompressor's): bytes handed to the file system as
//     they came from the command line.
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
void console_flush();

// ---- Error texts ---------------------------------------------------------

// The system's own message for `code` in the user's language, as UTF-8 and
// without a trailing line break; empty when the system has none.
std::string error_text(error_code code);

// ---- Opening and closing -------------------------------------------------

// Releases the handle whatever happens; false when the system reports a
// failure on the way (a failed delayed write, for one).
bool close_file(file* f, error_code& err);

struct file_closer {
    void operator()(file* f) const {
        error_code ignored;
        close_file(f, ignored);
    }
};
// Closes on scope exit for the failure paths; a close whose result matters is
// made explicitly with close_file(handle.release(), err).
using file_ptr = std::unique_ptr<file, file_closer>;

// An existing regular file for reading; other readers are allowed, writers
// are not (where the system has share modes). Never blocks: a directory,
// FIFO, socket or device fails.
file* open_for_reading(const char* utf8_path, error_code& err);

// Created, or emptied when it exists, for writing only, with ordinary
// permissions and no sharing while it is open.
file* create_for_writing(const char* utf8_path, error_code& err);

// An existing regular file for binary reading ("rb"). Never blocks: a
// directory, FIFO, socket or device fails.
file* open_input(const char* native_path, error_code& err);

// Created, or emptied when it exists, for binary reading and writing
// ("wb+"), and held by this run alone: a run that finds it held by another
// fails, and empties nothing. The hold outlasts the returned handle: it is
// kept in `hold` and ends when that is closed, so that the file can be
// closed, checked, deleted or moved while still reserved (on POSIX a lock
// on the file; on Windows the one handle that denies other writers, whose
// stream the returned handle borrows: closing that only flushes it).
file* create_temp(const char* native_path, file_ptr& hold, error_code& err);

// A new file for writing; fails when anything of that name exists.
file* create_new(const char* native_path, error_code& err);

// ---- Sizes and identities --------------------------------------------------

bool path_size(const char* utf8_path, std::uint64_t& size, error_code& err);
bool file_size(file* f, std::uint64_t& size, error_code& err);
bool file_identity(file* f, file_id& id, error_code& err);

// The identity of whatever the path names; false when it names nothing that
// can be looked at.
bool path_identity(const char* utf8_path, file_id& id);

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
// cannot, or a disk without the room, is no error.
bool reserve_space(file* f, std::uint64_t size);

// Gives back what reserve_space set aside past the end of `f`.
bool release_reserved_space(file* f, error_code& err);

// ---- Names in the file system ----------------------------------------------

bool remove_file(const char* native_path, error_code& err);
bool remove_utf8(const char* utf8_path, error_code& err);

// A new file for writing in the folder of `utf8_path`, under a unique name
// made from it (returned in `temp_path`), created exclusively, with the
// permission bits of the open file `like`, or ordinary ones when `like` is
// null.
file* create_temp_beside(const char* utf8_path, file* like, std::string& temp_path, error_code& err);

// Gives `from` the name `to` in one step, replacing whatever file `to`
// names: at every moment `to` names the old file or the new one.
bool replace_file(const char* utf8_from, const char* utf8_to, error_code& err);

// Gives the file `from` the name `to` within one file system; never replaces
// an existing `to`. Fails (without touching anything) when the two names lie
// on different file systems.
bool rename_noreplace(const char* native_from, const char* native_to, error_code& err);

// True when the failure of rename_noreplace was that the names lie on
// different file systems.
bool is_cross_device(error_code err);

}  // namespace plat
