#pragma once
// Runs the real programs in scratch folders and looks at everything they
// leave behind: console bytes, exit status and every file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

// Relative path -> contents. A folder appears as "name/" with no contents, a
// symbolic link as "-> target", a FIFO or device as "<special file>".
using tree = std::map<std::string, std::string>;

struct result {
    std::string out;  // standard output, byte for byte
    int status;       // exit status 0 to 255, or 128 + the signal that ended it
    std::string err;  // standard error, byte for byte
};

// What a run is expected to print: standard output and standard error. A
// text alone is standard output with nothing on standard error.
struct console {
    std::string out;
    std::string err;
    console() = default;
    console(std::string o) : out(std::move(o)) {}
    console(const char* o) : out(o) {}
    console(std::string o, std::string e) : out(std::move(o)), err(std::move(e)) {}
    bool operator==(const console&) const = default;
};

// Nothing on standard output and `err` on standard error.
console on_err(std::string err);

// Both streams of a run, to compare with what is expected at once.
console console_of(const result& r);

// Both streams, as a failure shows them.
void PrintTo(const console& c, std::ostream* os);

// The line end of the programs under test: CR LF for Windows programs, LF
// elsewhere.
const char* line_end();

// The path of the program under test: `name` in the folder that
// TAVOL_TEST_TOOLS names (the build sets it), with TAVOL_TEST_SUFFIX (".exe",
// say) appended. TAVOL_TEST_RUNNER, when set, is put in front of it by run().
std::string tool(const char* name);

// Whether the programs under test are Windows programs (TAVOL_TEST_SUFFIX is
// ".exe"), run through a runner such as wine.
bool testing_windows();

// The system's error text: the POSIX one, or the one of the Windows message
// table (as wine has it).
std::string system_text(const char* posix, const char* windows);

// An absolute path as the program under test spells it: unchanged on POSIX,
// on drive Z: (wine's view of the whole file system) for Windows programs.
std::string native_path(const fs::path& absolute);

result run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd);

// The same with `input` on standard input, a pipe the test writes to and
// closes; the program reads it as it comes, its size unknown.
result run_fed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
               std::string_view input);

// Runs `program` with standard input, output, error, or output and error
// both, a pseudo-terminal (posix_openpt), set raw: what the program writes
// there reaches the test byte for byte. What the terminal got is `out`
// where standard output is the terminal, else `err` where standard error
// is; a stream that is not the terminal is captured as by run(), and
// standard input that is not is /dev/null. The terminal as input is never
// typed into.
enum class terminal_stream { input, output, error, output_and_error };
result run_on_terminal(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                       terminal_stream which);

// Starts one run per argument list, all at once, and waits for them all.
std::vector<result> run_parallel(const std::string& program, const std::vector<std::vector<std::string>>& runs,
                                 const fs::path& cwd);

// Runs `program` under strace with its `nth` call of `call` (every one, for
// 0) held for `delay_us` on entry, and calls `meanwhile` with the process
// id of the program itself (strace's child) as soon as `ready` says the
// program got there (polled every 10 ms, ten seconds at most). POSIX
// programs only; `why` says why not when strace cannot be run here.
bool can_hold_calls(std::string& why);
result run_holding(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::string& call, int nth, int delay_us, const std::function<bool()>& ready,
                   const std::function<void(int pid)>& meanwhile);

// Runs `program` under strace with its `nth` call of `call` (counted over
// all its threads) failing with `error` (an errno name such as "EIO"),
// without being made. POSIX programs only, as run_holding.
result run_failing(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::string& call, int nth, const std::string& error);

// Runs `program` under strace with every call named in `failing` (call,
// errno name) failing, as a file system that lacks them would: FUSE and
// CIFS without fchmod, hard links or RENAME_NOREPLACE. POSIX programs only.
result run_without_calls(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                         const std::vector<std::pair<std::string, std::string>>& failing);

// Whether `folder` holds a non-empty file whose name ends in `suffix`.
bool new_file_ending_in(const fs::path& folder, const std::string& suffix);

// run_holding with every fsync held for a second, once a replacement file
// (a non-empty "*.tmp") stands in `watch`: written, and about to be
// flushed.
result run_holding_fsync(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                         const fs::path& watch, const std::function<void()>& meanwhile);
// The same, with `meanwhile` given the process id of the program itself
// (strace's child, not strace), to send it a signal while it is held.
result run_holding_fsync_of(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                            const fs::path& watch, const std::function<void(int pid)>& meanwhile);
// The same, with `meanwhile` called as soon as `ready()` says so (asked
// every 10 ms, for ten seconds at most).
result run_holding_fsync_until(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                               const std::function<bool()>& ready, const std::function<void(int pid)>& meanwhile);

// Runs `program` with its standard output a pipe that nobody reads any more
// (its reading end closed before the start): every write to the console
// fails, and raises SIGPIPE unless the program ignores it. `out` is empty.
result run_output_closed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd);

// Runs `program` with standard input, output and error closed, as the
// shell's `<&- >&- 2>&-` leaves them. `out` is empty.
result run_streams_closed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd);

// Runs `program` with standard output /dev/full, where every write fails
// with ENOSPC; `out` is then empty, `err` all of standard error.
result run_output_full(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd);

// Runs `program` with standard error /dev/full, where every write fails
// with ENOSPC, or a pipe nobody reads any more (every write fails, with
// SIGPIPE unless the program ignores it); `err` is then empty.
result run_error_full(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd);
result run_error_closed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd);

// Runs `program` under a limit of the shell's `ulimit` ("-v 3000": address
// space in KiB, "-f 8": file size in blocks). POSIX programs only: the
// limit applies to whatever runs, and a runner such as wine needs more.
result run_limited(const std::string& limit, const std::string& program, const std::vector<std::string>& args,
                   const fs::path& cwd);

// Runs a shell command of the test's own (setfacl, getfacl, useradd), its
// errors thrown away; returns its exit status, and its output in `out`.
int shell(const std::string& command, std::string* out = nullptr);

// A user of the machine made for one test and removed after it, with its
// own group: a second party with no rights of its own.
struct test_user {
    std::string name;
    // Needs root and useradd; on refusal returns false and says why.
    bool make(std::string& why);
    ~test_user();
};

// A fresh folder, removed with all it holds at the end; what was mounted or
// made immutable inside it is undone first.
struct scratch {
    fs::path dir;

    // Under the system's folder for temporary files, or under `base`.
    scratch();
    explicit scratch(const fs::path& base);
    ~scratch();
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    void write(const std::string& rel, std::string_view contents) const;
    // Makes every entry of `t` as files() would show it: folders, files,
    // symbolic links ("-> target") and FIFOs ("<special file>").
    void lay_out(const tree& t) const;
    std::string read(const std::string& rel) const;
    void mkdir(const std::string& rel) const;
    tree files() const;
    tree files(const std::string& rel) const;

    // Both need root; on refusal they return false and say why. For Windows
    // programs an immutable file is a read-only one.
    bool mount_tmpfs(const std::string& rel, const std::string& size, std::string& why);
    // The folder `from` seen again at `rel`: one file system under two
    // mount points, across which a rename fails.
    bool bind_mount(const std::string& from, const std::string& rel, std::string& why);
    bool make_immutable(const std::string& rel, std::string& why);

private:
    std::vector<fs::path> mounts_;
    std::vector<fs::path> immutable_;
};

// A copy of the program under test that any user may run, in `bin`, for
// the runs as another user: the build's own folder may lie where only its
// owner may go (a home folder of mode 0700).
std::string tool_for_anyone(const char* name, const scratch& bin);

// One run of one program in a fresh scratch folder.
struct e2e_case {
    const char* name;     // told with every failure, after the program
    const char* program;  // for tool(): "tabsplit", "tavolext", "tabjoin" or "tavolpack"
    tree before;          // as lay_out() makes it: "d/" a folder, "-> t" a link, "<special file>" a FIFO
    std::vector<std::string> args;
    console out;  // all of standard output and standard error, byte for byte
    int status;
    tree after;  // all there is in the folder afterwards, nothing more
    // Not run for Windows programs: FIFOs and /dev/null, command lines that
    // are not UTF-8, and links deleted through (wine deletes a link's
    // target, which Windows programs never meet with their own links).
    bool posix_only = false;
    // Run for Windows programs only: what only Windows has (device names,
    // wildcards the program expands itself).
    bool windows_only = false;
};

// How a case is named in a test's listing and its failures.
void PrintTo(const e2e_case& c, std::ostream* os);

// Lays out c.before, runs c.program with c.args there and expects c.out,
// c.status and c.after. Returns what the run gave, for checks of a case's
// own; a posix_only case under Windows programs, or a windows_only one
// under POSIX programs, is not run and gives {"", -1}.
result run_case(const e2e_case& c);

// Whether run_case() runs `c` for the programs under test.
bool runs_here(const e2e_case& c);

// Expects a help text by the lines that matter, not by a copy of it: its
// first line is `usage`; each of `options` (its spellings, such as
// "-o, --output OUT") begins a line of its own, after blanks; where
// `exit_statuses` is not empty, the sentence from "Exit status:" to the end
// reads so, its line breaks taken as blanks; and every line ends in
// line_end().
void expect_help(const std::string& out, const std::string& usage, const std::vector<std::string>& options,
                 const std::string& exit_statuses);

// Runs `program` in a folder of `files` with each of `asks`, command lines
// that ask for its help, and expects each time the help by expect_help(),
// the same bytes as the first time, status 0 and the files as they were.
void expect_help_for(const char* program, const tree& files, const std::vector<std::vector<std::string>>& asks,
                     const std::string& usage, const std::vector<std::string>& options,
                     const std::string& exit_statuses);

// Expects the files of a folder (as scratch::files() gives them) to be
// `want`; on a difference it names the files that differ, rather than
// printing every byte of every file.
void expect_files(const tree& got, const tree& want);

// Mounts a tmpfs of `size` at `rel` in scratch `s`, or skips the test with
// the reason. Only in a test's body: GTEST_SKIP returns from it.
#define E2E_MOUNT_TMPFS_OR_SKIP(s, rel, size)      \
    do {                                           \
        std::string why_;                          \
        if (!(s).mount_tmpfs((rel), (size), why_)) \
            GTEST_SKIP() << why_;                  \
    } while (0)

// Makes `rel` in scratch `s` immutable, or skips the test with the reason.
#define E2E_MAKE_IMMUTABLE_OR_SKIP(s, rel)    \
    do {                                      \
        std::string why_;                     \
        if (!(s).make_immutable((rel), why_)) \
            GTEST_SKIP() << why_;             \
    } while (0)

// Each line followed by line_end(), as the programs end their console
// lines.
std::string lines(std::initializer_list<std::string_view> each);

// "<label>: %lu(0x%04lX)" and line_end(): the decompressor family's size
// lines.
std::string size_line(const char* label, unsigned long value);

// Bytes from a list of values 0 to 255.
std::string bytes(std::initializer_list<int> values);

}  // namespace e2e
