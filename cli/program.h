#pragma once
// What tabjoin and tavolpack do alike around their own work: the command
// line read into options in the order given, and the frame of main that
// prints the help, the version, a usage error, a failure or a lack of
// memory, and gives the exit status.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "platform/files.h"
#include "platform/signals.h"

namespace cli {

// ": " and the system's text for `err`, for the end of an error line;
// nothing when the system has no text for it.
std::string why(plat::error_code err);

// Ends the run with status 2: the line, then the usage.
struct usage_error {
    std::string line;
};

// Ends a piece of work with one line ("error: ..." or a check's): the
// whole run where run_main catches it (status 1), or one file's work
// where its program catches it first.
struct failure {
    std::string line;
};

// The options and operands of a command line, as scan_command_line sorts
// them.
struct scanned_line {
    std::vector<given_option> options;  // in the order given, up to the one that could not be taken
    std::vector<std::string> operands;
    bool whole = false;  // every argument was taken
    std::string error;   // when not: the usage error's line
};
scanned_line scan(const std::vector<std::string>& args, const std::vector<known_option>& known);

// What a command line asks for.
enum class request { run, help, version };

// Hands the options of `line` to `take` in the order given, up to the
// first --help or --version, which is then what is asked: the options
// after it are not taken. A usage_error first when `line` could not be
// scanned whole.
request take_options(const scanned_line& line, const std::function<void(const given_option&)>& take);

// A program as the console shows it.
struct program {
    std::string_view usage_line;
    std::string_view help_text;     // after the usage line, for --help
    std::string_view version_line;  // for --version
};

// The whole of main: the program started (plat::start_program), its
// arguments read as UTF-8 and given to `parse`, then the help, the version
// or `run`, whose result is the exit status. The help and the version go
// to standard output; on standard error a usage_error prints its line and
// the usage (status 2), a failure its line (status 1), and running out of
// memory "error: out of memory" (status 1). The console is flushed and
// standard output closed before the status is returned; where a write or
// the close failed (other than for a reader gone away), "error: can't write
// standard output: <reason>" goes to standard error and a status of 0
// becomes 1. A failure to write standard error changes no status.
int run_main(const program& p, int argc, char** argv,
             const std::function<request(const std::vector<std::string>&)>& parse, const std::function<int()>& run);

}  // namespace cli
