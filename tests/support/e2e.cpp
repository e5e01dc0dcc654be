/*
 * Runs the programs under test as child processes and compares what they print, return and leave
 * on disk. Most runs go through start, which forks with pipes for the standard streams, and then
 * through finish, which reads the outputs, feeds any input and waits for the child; the two belong
 * together. Delayed or failing system calls come from strace, resource limits from sh. A scratch
 * folder holds a test's files and undoes its mounts and immutable flags when destroyed.
 * Environment variables say where the programs are, and the suffix .exe switches paths, line ends
 * and expectations to Windows.
 */
#include "tests/support/e2e.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace e2e {

// The folder is required, and an unset or empty variable throws; the suffix may be missing.
// Whether the program exists is not looked at here: started directly, a missing one shows as exit
// status 127.
std::string tool(const char* name) {
    const char* dir = std::getenv("TAVOL_TEST_TOOLS");
    if (dir == nullptr || *dir == '\0')
        throw std::runtime_error("TAVOL_TEST_TOOLS names no folder");
    const char* suffix = std::getenv("TAVOL_TEST_SUFFIX");
    return (fs::path(dir) / name).string() + (suffix ? suffix : "");
}

bool testing_windows() {
    const char* suffix = std::getenv("TAVOL_TEST_SUFFIX");
    return suffix != nullptr && std::string(suffix) == ".exe";
}

std::string system_text(const char* posix, const char* windows) { return testing_windows() ? windows : posix; }

// Wine shows the root folder as drive Z:, so /tmp/a becomes Z:\tmp\a.
std::string native_path(const fs::path& absolute) {
    if (!testing_windows())
        return absolute.string();
    std::string p = "Z:" + absolute.string();
    for (char& c : p)
        if (c == '/')
            c = '\\';
    return p;
}

namespace {

// A started process and our ends of its pipes. Copying or dropping it closes nothing: finish
// closes the descriptors and reaps the process, so each child has to go through it exactly once.
struct child {
    pid_t pid;
    int out_fd;
    int err_fd;
    int in_fd = -1;  // the writing end of standard input, for run_fed
};

// How a child's standard streams are set up: standard output captured, a
// pipe nobody reads, all three closed, or standard output the device that
// is always full; or standard error the full device, or a pipe nobody
// reads. Standard error is captured apart in every other case but the
// closed ones; standard input is /dev/null, or a pipe where `fed`.
enum class output { captured, closed, all_closed, full, error_full, error_closed };

// Close-on-exec keeps these ends out of other programs. A writing end left open in another child
// would keep the reader from seeing the end of the output.
void pipe_or_throw(int fds[2]) {
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
}

// The command line of a run: TAVOL_TEST_RUNNER first where `with_runner`
// and it is set, then the program and its arguments.
std::vector<std::string> command_of(const std::string& program, const std::vector<std::string>& args,
                                    bool with_runner) {
    std::vector<std::string> command;
    // The variable becomes one word of the command and is not split at spaces; an empty one counts
    // as unset.
    if (const char* runner = std::getenv("TAVOL_TEST_RUNNER"); with_runner && runner && *runner)
        command.push_back(runner);
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// In the child, its standard streams set: runs `command` in `cwd`.
[[noreturn]] void exec_in(const fs::path& cwd, std::vector<std::string>& command) {
    // The pointers lead into the strings of `command`, which must stay unchanged until the exec;
    // the null at the end marks the end of the arguments.
    std::vector<char*> argv;
    for (auto& a : command)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Every program starts with the signals as a shell gives them to a
    // command in the foreground, whatever the test runner inherited:
    // the tests of signals depend on it.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
        signal(sig, SIG_DFL);
    // The signal mask survives exec, so a signal blocked in the test runner would stay blocked in
    // the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The statuses are a shell's: 126 where the folder cannot be entered, 127 where the program
    // cannot be run. _exit leaves out the flushing of output buffers copied from the parent, which
    // would otherwise be written twice.
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    // System error texts in English, whatever the machine's language.
    // Wine needs a UTF-8 locale to carry non-ASCII names across.
    setenv("LC_ALL", testing_windows() ? "C.UTF-8" : "C", 1);
    // A name without a slash is looked up in PATH, which is how strace and sh are found. It
    // returns only when it fails.
    execvp(argv[0], argv.data());
    _exit(127);
}

// Returns as soon as the child is forked; nothing is read before finish. The callers that start
// strace or sh turn `with_runner` off, so TAVOL_TEST_RUNNER has no effect on those runs.
child start(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
            output how = output::captured, bool with_runner = true, bool fed = false) {
    std::vector<std::string> command = command_of(program, args, with_runner);

    int out_fds[2], err_fds[2], in_fds[2] = {-1, -1};
    pipe_or_throw(out_fds);
    pipe_or_throw(err_fds);
    if (fed)
        pipe_or_throw(in_fds);
    // With its reading end closed before the fork, the pipe has no reader and the program's first
    // write meets a broken pipe. /dev/null takes the place of that end, so that finish still has a
    // descriptor to read, one that is at its end at once.
    if (how == output::closed) {
        close(out_fds[0]);
        out_fds[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    if (how == output::error_closed) {
        close(err_fds[0]);
        err_fds[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Nothing but the three standard streams reaches the program: tests
        // of its descriptor limit count on it (the pipes are close-on-exec).
        if (fed) {
            // dup2 does not pass on close-on-exec, so descriptor 0 lives through the exec while
            // the pipe's own two ends do not.
            dup2(in_fds[0], 0);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
            // open returns the lowest free number. If the test runner had a standard stream
            // closed, that may be 0, 1 or 2, which must not be closed here.
            if (null_fd > 2)
                close(null_fd);
        }
        // Writes to /dev/full fail with ENOSPC, as on a disk without room.
        if (how == output::full) {
            int full_fd = open("/dev/full", O_WRONLY);
            dup2(full_fd, 1);
            close(full_fd);
        } else {
            dup2(out_fds[1], 1);
        }
        if (how == output::error_full) {
            int full_fd = open("/dev/full", O_WRONLY);
            dup2(full_fd, 2);
            close(full_fd);
        } else {
            dup2(err_fds[1], 2);
        }
        // Comes after the dup2 calls, which would fill the three numbers again. The first files
        // the program opens then get the numbers 0 to 2.
        if (how == output::all_closed)
            for (int fd = 0; fd <= 2; ++fd)
                close(fd);
        exec_in(cwd, command);
    }
    // As long as the parent held a writing end itself, finish would wait forever for the end of
    // the output.
    close(out_fds[1]);
    close(err_fds[1]);
    // With no reading end left here, writing to a program that has exited fails with EPIPE instead
    // of blocking on a full pipe.
    if (fed)
        close(in_fds[0]);
    return child{pid, out_fds[0], err_fds[0], in_fds[1]};
}

// Reads standard output and standard error as they come, writing `input`
// to standard input meanwhile (then closing it), until both are at their
// end; then waits for the child.
result finish(const child& c, std::string_view input = {}) {
    result r{"", -1, ""};
    // poll skips entries with a negative descriptor, so -1 marks a stream as done. Both outputs
    // are watched together because a child blocked on one full pipe would never end the other.
    struct pollfd fds[3] = {{c.out_fd, POLLIN, 0}, {c.err_fd, POLLIN, 0}, {c.in_fd, POLLOUT, 0}};
    std::string* into[2] = {&r.out, &r.err};
    // Nothing to feed: closed at once, so that the program sees the end of its input.
    if (c.in_fd >= 0 && input.empty()) {
        close(c.in_fd);
        fds[2].fd = -1;
    }
    // A program that stops reading its input is no failure of the test.
    void (*old_pipe)(int) = signal(SIGPIPE, SIG_IGN);
    std::size_t fed = 0;
    char buf[65536];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            // A pipe whose writers are gone may report POLLHUP without POLLIN; read then returns
            // the 0 that ends the stream below.
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            // An error counts as the end as well: reading a terminal's master end fails with EIO
            // once the other end is closed.
            if (n <= 0) {
                close(fds[k].fd);
                fds[k].fd = -1;
            } else {
                into[k]->append(buf, static_cast<std::size_t>(n));
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = write(fds[2].fd, input.data() + fed, std::min<std::size_t>(input.size() - fed, 65536));
            if (n > 0)
                fed += static_cast<std::size_t>(n);
            // Closing is what tells the program that its input is over. It happens when everything
            // is written or when the program no longer reads; after a partial write, the next
            // round goes on from `fed`.
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    // Both outputs ended while input was left over.
    if (fds[2].fd >= 0)
        close(fds[2].fd);
    signal(SIGPIPE, old_pipe);
    int wstatus = 0;
    // Waiting comes after the reading: a child blocked on a full pipe would never exit.
    while (waitpid(c.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // As a shell reports it: a program killed by SIGTERM, number 15, gives 128 + 15 = 143.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

}  // namespace

console on_err(std::string err) {
    console c;
    c.err = std::move(err);
    return c;
}

console console_of(const result& r) {
    console c(r.out);
    c.err = r.err;
    return c;
}

// googletest finds this function by its argument's namespace and uses it for failed comparisons.
// UniversalPrint quotes and escapes the strings, which makes a stray \r visible.
void PrintTo(const console& c, std::ostream* os) {
    *os << "standard output ";
    testing::internal::UniversalPrint(c.out, os);
    *os << ", standard error ";
    testing::internal::UniversalPrint(c.err, os);
}

const char* line_end() { return testing_windows() ? "\r\n" : "\n"; }

result run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    return finish(start(program, args, cwd));
}

result run_fed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
               std::string_view input) {
    // The last `true` makes start open the input pipe; without it in_fd stays -1 and finish would
    // ignore `input`.
    return finish(start(program, args, cwd, output::captured, true, true), input);
}

namespace {

// A pseudo-terminal's two ends, the program's end raw: bytes pass as they
// are written, with no line end made CR LF.
struct terminal_ends {
    int master = -1;
    int slave = -1;
};
terminal_ends open_terminal() {
    terminal_ends t;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test runner.
    // grantpt and unlockpt have to succeed before the other end can be opened.
    t.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0)
        throw std::runtime_error("posix_openpt failed");
    const char* name = ptsname(t.master);
    t.slave = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    struct termios raw;
    if (t.slave < 0 || tcgetattr(t.slave, &raw) != 0)
        throw std::runtime_error("the terminal's other end cannot be opened");
    cfmakeraw(&raw);
    // The settings belong to the terminal and not to the descriptor, so made here they also hold
    // for the copies the program gets after the fork.
    tcsetattr(t.slave, TCSANOW, &raw);
    return t;
}

}  // namespace

// Does the work of start with a terminal in place of the streams `which` names; the rest are as in
// a captured run, /dev/null for input and pipes for the outputs. finish then reads the master end
// like a pipe.
result run_on_terminal(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                       terminal_stream which) {
    terminal_ends t = open_terminal();
    std::vector<std::string> command = command_of(program, args, true);
    int out_fds[2], err_fds[2];
    pipe_or_throw(out_fds);
    pipe_or_throw(err_fds);
    const bool out_tty = which == terminal_stream::output || which == terminal_stream::output_and_error;
    const bool err_tty = which == terminal_stream::error || which == terminal_stream::output_and_error;
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(which == terminal_stream::input ? t.slave : null_fd, 0);
        dup2(out_tty ? t.slave : out_fds[1], 1);
        dup2(err_tty ? t.slave : err_fds[1], 2);
        exec_in(cwd, command);
    }
    close(out_fds[1]);
    close(err_fds[1]);
    // While this process held the program's end open, the master end would not report that the
    // program had closed it, and finish would not return.
    close(t.slave);
    // The terminal's end reads as the stream it stands for; a pipe the
    // program was not given ends at once.
    child c{pid, out_fds[0], err_fds[0]};
    // With output_and_error both streams come through the one master end, so they are mixed in
    // r.out and r.err stays empty.
    if (out_tty) {
        close(out_fds[0]);
        c.out_fd = t.master;
    } else if (err_tty) {
        close(err_fds[0]);
        c.err_fd = t.master;
    }
    result r = finish(c);
    // finish has closed the master end where it stood for an output. As input only, it has to stay
    // open until the program has ended, since closing it hangs up the terminal.
    if (!out_tty && !err_tty)
        close(t.master);
    return r;
}

bool can_hold_calls(std::string& why) {
    if (testing_windows()) {
        why = "system calls are held with strace, for POSIX programs";
        return false;
    }
    // A trial run on `true`: it fails both where strace is not installed and where tracing is not
    // permitted, as in some containers.
    if (std::system("strace -qq -o /dev/null -e trace=none true >/dev/null 2>&1") != 0) {
        why = "strace cannot trace here";
        return false;
    }
    return true;
}

result run_holding_fsync(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                         const fs::path& watch, const std::function<void()>& meanwhile) {
    return run_holding_fsync_of(program, args, cwd, watch, [&](int) { meanwhile(); });
}

namespace {

// The first child of process `pid`, or -1: from the kernel's list of
// children where it keeps one, else from the parent of every process.
int first_child_of(int pid) {
    // Not every kernel offers this file. It lists process ids separated by spaces, and the first
    // one is taken.
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    int child_pid = -1;
    if (f >> child_pid)
        return child_pid;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::ifstream status(entry.path() / "status");
        std::string line;
        // stoi skips the tab after "PPid:". An entry of /proc without a status file gives no lines
        // and is passed over.
        while (std::getline(status, line))
            if (line.starts_with("PPid:") && std::stoi(line.substr(5)) == pid)
                return std::stoi(entry.path().filename().string());
    }
    return -1;
}

}  // namespace

result run_holding_fsync_of(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                            const fs::path& watch, const std::function<void(int pid)>& meanwhile) {
    // A file in `watch` with a name ending in .tmp and something in it is the sign that the
    // program has written its data and is about to call fsync.
    return run_holding_fsync_until(
        program, args, cwd, [&] { return new_file_ending_in(watch, ".tmp"); }, meanwhile);
}

result run_holding_fsync_until(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                               const std::function<bool()>& ready, const std::function<void(int pid)>& meanwhile) {
    // 0 holds each fsync and not just one of them; 1000000 microseconds are the one second that
    // `meanwhile` has to act in.
    return run_holding(program, args, cwd, "fsync", 0, 1000000, ready, meanwhile);
}

result run_holding(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::string& call, int nth, int delay_us, const std::function<bool()>& ready,
                   const std::function<void(int pid)>& meanwhile) {
    // LeakSanitizer cannot work under ptrace, and would fail a sanitizer
    // build's run at its end.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Options already set are kept: "a=1" becomes "ASAN_OPTIONS=a=1:detect_leaks=0", and with none
    // set no colon is put in.
    std::string asan_options =
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    // delay_enter holds the call before the kernel carries it out, so `meanwhile` finds things as
    // they were before it.
    std::string inject = "inject=" + call + ":delay_enter=" + std::to_string(delay_us);
    if (nth > 0)
        inject += ":when=" + std::to_string(nth);
    // -f follows child processes too, -o keeps strace's own lines out of the captured standard
    // error, and -E sets the variable for the traced program.
    std::vector<std::string> traced{"-f", "-qq",           "-o", "/dev/null", "-E",   asan_options,
                                    "-e", "trace=" + call, "-e", inject,      program};
    traced.insert(traced.end(), args.begin(), args.end());
    child c = start("strace", traced, cwd, output::captured, false);
    // Ten seconds at most: a program that never gets there fails the
    // test's own checks instead of hanging it.
    for (int tick = 0; tick < 1000; ++tick) {
        // Asked about every 10 ms. `meanwhile` runs once at most, and has to be done before the
        // delay is over if it is to act while the call is held.
        if (ready()) {
            // c.pid is strace itself; the program is its child.
            meanwhile(first_child_of(c.pid));
            break;
        }
        usleep(10000);
    }
    // Output is read only from here on, so the program must not print more than a pipe holds
    // before the held call.
    return finish(c);
}

// The nth `call` returns `error`, a name such as ENOSPC, without being carried out; the calls
// before and after it go through.
result run_failing(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                   const std::string& call, int nth, const std::string& error) {
    // LeakSanitizer cannot work under ptrace (see run_holding).
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options =
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    std::vector<std::string> traced{"-f",   "-qq",
                                    "-o",   "/dev/null",
                                    "-E",   asan_options,
                                    "-e",   "trace=" + call,
                                    "-e",   "inject=" + call + ":error=" + error + ":when=" + std::to_string(nth),
                                    program};
    traced.insert(traced.end(), args.begin(), args.end());
    return finish(start("strace", traced, cwd, output::captured, false));
}

// Each listed call fails whenever it is made, since no `when` picks one. The pairs {"link",
// "EPERM"} and {"linkat", "EPERM"} give trace=link,linkat and an inject option for each.
result run_without_calls(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                         const std::vector<std::pair<std::string, std::string>>& failing) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string asan_options =
        std::string("ASAN_OPTIONS=") + (asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    std::vector<std::string> traced{"-f", "-qq", "-o", "/dev/null", "-E", asan_options};
    std::string calls;
    for (const auto& [call, error] : failing) {
        calls += (calls.empty() ? "" : ",") + call;
        traced.insert(traced.end(), {"-e", "inject=" + call + ":error=" + error});
    }
    traced.insert(traced.end(), {"-e", "trace=" + calls, program});
    traced.insert(traced.end(), args.begin(), args.end());
    return finish(start("strace", traced, cwd, output::captured, false));
}

// An empty file does not count: it has been created but not yet written. A file may be gone
// between the listing and the size; file_size then returns the largest number, which only the look
// at `ec` tells from a real size.
bool new_file_ending_in(const fs::path& folder, const std::string& suffix) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code ec;
        if (entry.path().string().ends_with(suffix) && entry.file_size(ec) > 0 && !ec)
            return true;
    }
    return false;
}

// r.out is empty, as finish reads /dev/null in its place. A program started directly that leaves
// SIGPIPE at its default ends with 128 + 13 = 141 when it writes.
result run_output_closed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    return finish(start(program, args, cwd, output::closed));
}

result run_streams_closed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    return finish(start(program, args, cwd, output::all_closed));
}

result run_output_full(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    return finish(start(program, args, cwd, output::full));
}

result run_error_full(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    return finish(start(program, args, cwd, output::error_full));
}

result run_error_closed(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd) {
    return finish(start(program, args, cwd, output::error_closed));
}

// `limit` goes into the shell text as it is, option and value, such as "-n 16". The program and
// its arguments are passed as words of their own and need no quoting. exec puts the program in the
// shell's place, so the status is the program's; a limit that cannot be set keeps it from
// starting.
result run_limited(const std::string& limit, const std::string& program, const std::vector<std::string>& args,
                   const fs::path& cwd) {
    std::vector<std::string> shell_args{"-c", "ulimit " + limit + " && exec \"$0\" \"$@\"", program};
    shell_args.insert(shell_args.end(), args.begin(), args.end());
    return finish(start("sh", shell_args, cwd, output::captured, false));
}

// Returns the exit status, or -1 when the command cannot be started or is killed by a signal. The
// output is read even if `out` is null, so that the command does not block on a full pipe.
int shell(const std::string& command, std::string* out) {
    std::FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (out != nullptr)
            out->append(buf, n);
    int status = pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// mkdtemp gives the folder to its owner alone, so another user could not reach the copy without
// the rights added here. Execute without read on the folder is enough to start a file whose name
// is known.
std::string tool_for_anyone(const char* name, const scratch& bin) {
    fs::path copy = bin.dir / (std::string(name) + (testing_windows() ? ".exe" : ""));
    fs::copy_file(tool(name), copy, fs::copy_options::overwrite_existing);
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(bin.dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    return copy.string();
}

// `name` is set only after useradd has succeeded, because the destructor removes the user it
// names. The process id keeps tests running side by side from choosing the same name.
bool test_user::make(std::string& why) {
    if (geteuid() != 0) {
        why = "making a user for the test needs root";
        return false;
    }
    std::string candidate = "tavol" + std::to_string(getpid());
    if (shell("useradd --no-create-home --user-group --shell /usr/sbin/nologin " + candidate) != 0) {
        why = "useradd cannot make a user here";
        return false;
    }
    name = candidate;
    return true;
}

test_user::~test_user() {
    if (!name.empty())
        shell("userdel " + name);
}

std::vector<result> run_parallel(const std::string& program, const std::vector<std::vector<std::string>>& runs,
                                 const fs::path& cwd) {
    // The programs print a few lines each: no pipe fills while the others
    // are started.
    std::vector<child> children;
    for (const auto& args : runs)
        children.push_back(start(program, args, cwd));
    // The results are in the order of `runs`, not in the order the programs end. One that ends
    // early keeps its output in the pipe and its status with the kernel until its turn.
    std::vector<result> results;
    for (const auto& c : children)
        results.push_back(finish(c));
    return results;
}

scratch::scratch() : scratch(fs::temp_directory_path()) {}

scratch::scratch(const fs::path& base) {
    // mkdtemp replaces the six X in place, so afterwards `pattern` holds the name of the new
    // folder.
    std::string pattern = (base / "tavol-e2e-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir = pattern;
}

// The order matters: an immutable file cannot be deleted, nor can a folder something is mounted
// on, so both are undone before remove_all. Mounts go last first, since a later one may lie inside
// an earlier one.
scratch::~scratch() {
    for (auto& p : immutable_)
        std::system(("chattr -i '" + p.string() + "' 2>/dev/null").c_str());
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    // A test may have taken rights from the folder that remove_all needs to list and empty it.
    // Errors go to `ec`, because a destructor must not throw.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
}

// The folder `rel` lies in has to exist. A file already there is emptied and rewritten in place,
// so its hard links see the new contents.
void scratch::write(const std::string& rel, std::string_view contents) const {
    std::ofstream f(dir / rel, std::ios::binary | std::ios::trunc);
    f.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!f)
        throw std::runtime_error("cannot write " + rel);
}

// The form of an entry says what it is: a name ending in / is a folder, contents starting with "->
// " a symbolic link, "<special file>" a FIFO. files() answers in the same notation, so the two can
// be compared. A folder has to come before the files in it, as write makes no folders.
void scratch::lay_out(const tree& t) const {
    for (const auto& [path, contents] : t) {
        if (path.ends_with("/"))
            mkdir(path);
        else if (contents.starts_with("-> "))
            fs::create_symlink(contents.substr(3), dir / path);
        else if (contents == "<special file>")
            mkfifo((dir / path).c_str(), 0666);
        else
            write(path, contents);
    }
}

// A file that cannot be opened reads as empty, without an error; files() tells a missing file from
// an empty one.
std::string scratch::read(const std::string& rel) const {
    std::ifstream f(dir / rel, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void scratch::mkdir(const std::string& rel) const { fs::create_directories(dir / rel); }

tree scratch::files() const { return files(""); }

// The names are relative to `rel`, so the trees of two folders can be compared, while read wants
// them relative to `dir`.
tree scratch::files(const std::string& rel) const {
    tree t;
    fs::path root = rel.empty() ? dir : dir / rel;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // lexically: fs::relative would follow a symbolic link to its target.
        std::string name = entry.path().lexically_relative(root).generic_string();
        // Links are tested first, since is_directory and is_regular_file would follow them and
        // describe the target.
        if (entry.is_symlink())
            t[name] = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            t[name + "/"] = "";
        else if (entry.is_regular_file())
            t[name] = read(entry.path().lexically_relative(dir).string());
        else
            t[name] = "<special file>";
    }
    return t;
}

// Shows the scratch folder `from` a second time at `rel`. The mount is noted only once it has
// succeeded, so the destructor undoes just those; on failure `why` gives the reason.
bool scratch::bind_mount(const std::string& from, const std::string& rel, std::string& why) {
    fs::path p = dir / rel;
    fs::create_directories(p);
    if (::mount((dir / from).c_str(), p.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("cannot bind-mount a folder here (") + std::strerror(errno) + "); needs root";
        return false;
    }
    mounts_.push_back(p);
    return true;
}

bool scratch::mount_tmpfs(const std::string& rel, const std::string& size, std::string& why) {
    fs::path p = dir / rel;
    fs::create_directories(p);
    // The size is in tmpfs's own notation, such as "64k"; mode 0777 lets users other than root
    // write there.
    std::string options = "size=" + size + ",mode=0777";
    if (::mount("tmpfs", p.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs here (") + std::strerror(errno) + "); needs root";
        return false;
    }
    mounts_.push_back(p);
    return true;
}

bool scratch::make_immutable(const std::string& rel, std::string& why) {
    fs::path p = dir / rel;
    if (testing_windows()) {
        // What Windows programs see as a read-only file, which they cannot
        // delete.
        fs::permissions(p, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        // Nothing is noted for the destructor: here the host can delete a file without write
        // rights.
        return true;
    }
    std::string cmd = "chattr +i '" + p.string() + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
        why = "cannot make a file immutable here (chattr +i); needs root and a file system that has it";
        return false;
    }
    // Until the flag is taken off, not even root can change, rename or delete the file, so the
    // destructor has to know of it.
    immutable_.push_back(p);
    return true;
}

void PrintTo(const e2e_case& c, std::ostream* os) { *os << c.program << ": " << c.name; }

bool runs_here(const e2e_case& c) { return testing_windows() ? !c.posix_only : !c.windows_only; }

// A case for the other system is not run and gives status -1. The checks are EXPECT and not
// ASSERT, so one failing case shows its differences in output, status and files together.
result run_case(const e2e_case& c) {
    if (!runs_here(c))
        return result{"", -1, ""};
    scratch s;
    s.lay_out(c.before);
    result r = run(tool(c.program), c.args, s.dir);
    EXPECT_EQ(r.out, c.out.out) << c.program << ": " << c.name;
    EXPECT_EQ(r.err, c.out.err) << c.program << ": " << c.name << ", standard error";
    EXPECT_EQ(r.status, c.status) << c.program << ": " << c.name;
    EXPECT_EQ(s.files(), c.after) << c.program << ": " << c.name;
    return r;
}

void expect_help(const std::string& out, const std::string& usage, const std::vector<std::string>& options,
                 const std::string& exit_statuses) {
    std::vector<std::string> lines;
    const std::string end_of_line = line_end();
    std::size_t at = 0;
    // `at` stops just past the last line end found, so it equals the size of `out` only when no
    // text follows that end.
    for (std::size_t end; (end = out.find(end_of_line, at)) != std::string::npos; at = end + end_of_line.size())
        lines.push_back(out.substr(at, end - at));
    EXPECT_EQ(at, out.size()) << "the last line ends in the line end:\n" << out;
    // Catches mixed line ends: a lone \n in Windows output or a \r in POSIX output is left inside
    // a line by the split above.
    for (const std::string& line : lines)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a line with another line end: " << line;
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_EQ(lines.front(), usage);
    for (const std::string& option : options) {
        bool listed = false;
        for (const std::string& line : lines) {
            // An option counts as listed when an indented line starts with it and a space or the
            // line's end follows: "  -o FILE" lists -o, "  -old" does not.
            std::size_t start = line.find_first_not_of(' ');
            if (start != 0 && start != std::string::npos && line.compare(start, option.size(), option) == 0 &&
                (line.size() == start + option.size() || line[start + option.size()] == ' '))
                listed = true;
        }
        EXPECT_TRUE(listed) << "no line for " << option << " in:\n" << out;
    }
    if (exit_statuses.empty())
        return;
    std::string sentence;
    // Joins the lines from "Exit status:" to the last one with single spaces. Where the text is
    // wrapped makes no difference, but nothing may come after it.
    for (const std::string& line : lines)
        if (!sentence.empty() || line.starts_with("Exit status:"))
            sentence += (sentence.empty() ? "" : " ") + line;
    EXPECT_EQ(sentence, exit_statuses);
}

// Each entry of `asks` is a way of asking for help, run in a fresh folder laid out with `files`.
// They all have to print the same text, exit with 0 and leave the folder as it was.
void expect_help_for(const char* program, const tree& files, const std::vector<std::vector<std::string>>& asks,
                     const std::string& usage, const std::vector<std::string>& options,
                     const std::string& exit_statuses) {
    std::string first;
    for (const auto& args : asks) {
        std::string line = program;
        for (const std::string& a : args)
            line += " " + a;
        // Adds the command line to failures reported inside expect_help, which sees only the
        // output.
        SCOPED_TRACE(line);
        scratch s;
        s.lay_out(files);
        result r = run(tool(program), args, s.dir);
        expect_help(r.out, usage, options, exit_statuses);
        if (first.empty())
            first = r.out;
        else
            EXPECT_EQ(r.out, first);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(s.files(), files);
    }
}

namespace {

// Keeps failure messages short: over 120 bytes only the size is given, otherwise the text with
// unprintable bytes escaped, a line feed as \x0A.
std::string shown(const std::string& contents) {
    if (contents.size() > 120)
        return std::to_string(contents.size()) + " bytes";
    std::string s = "\"";
    for (char c : contents) {
        // As a plain char, a byte over 0x7F could be negative and come out of %02X with extra
        // digits.
        const auto ch = static_cast<unsigned char>(c);
        if (ch >= 0x20 && ch < 0x7F && c != '\\' && c != '"') {
            s.push_back(c);
        } else {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", ch);
            s += esc;
        }
    }
    return s + "\"";
}

}  // namespace

// The first pass finds missing and differing entries, the second those nobody expected, so that
// one failure lists each difference by name.
void expect_files(const tree& got, const tree& want) {
    std::string differences;
    for (const auto& [name, contents] : want) {
        auto it = got.find(name);
        if (it == got.end())
            differences += "  missing: " + name + "\n";
        else if (it->second != contents)
            differences += "  " + name + " holds " + shown(it->second) + ", not " + shown(contents) + "\n";
    }
    for (const auto& [name, contents] : got)
        if (!want.contains(name))
            differences += "  not expected: " + name + " (" + shown(contents) + ")\n";
    EXPECT_TRUE(got == want) << "the files differ:\n" << differences;
}

std::string lines(std::initializer_list<std::string_view> each) {
    std::string s;
    for (auto l : each) {
        s.append(l);
        s.append(line_end());
    }
    return s;
}

std::string size_line(const char* label, unsigned long value) {
    char line[80];
    // At least four hexadecimal digits, more where needed: the label "size" and 3000 give "size:
    // 3000(0x0BB8)".
    std::snprintf(line, sizeof line, "%s: %lu(0x%04lX)", label, value, value);
    return line + std::string(line_end());
}

// Takes int so that values over 0x7F can be written without casts; of each, the low 8 bits are
// kept.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace e2e
