#pragma once
// Options on the command line, the way getopt_long takes them: "-abc" for
// three letters, "-oVALUE" or "-o VALUE" for a letter that takes a value,
// "--name", "--name=VALUE" or "--name VALUE"; options and operands in any
// order; "-" alone is an operand, and everything after "--" is one. "-?"
// (and "/?" on Windows) is the option named "help", where there is one.
#include <string>
#include <string_view>
#include <vector>

namespace cli {

struct known_option {
    char letter;            // 0: a long name only
    std::string_view name;  // without the leading "--"
    bool takes_value;
};

struct given_option {
    char letter;  // the option's letter, or 0 for a long name only: then `name`
    std::string_view name;
    std::string value;
};

// Sorts `args` into options and operands. False, with the line to print
// ("error: unknown option -x", "error: -o needs a value") in `error`, for
// an option that is not one of `known` or lacks its value.
bool scan_command_line(const std::vector<std::string>& args, const std::vector<known_option>& known,
                       std::vector<given_option>& options, std::vector<std::string>& operands, std::string& error);

}  // namespace cli
