/*
 * Sorts a program's arguments, left to right, into options and operands according to a table of
 * known options. Long words are looked up by name and short ones letter by letter; either way the
 * table's own letter and name are recorded, so the caller sees the same result for both spellings.
 * A value comes from the same word or uses up the next argument. The first error ends the scan
 * with a message.
 */
#include "cli/command_line.h"

#include "platform/console.h"

namespace cli {
namespace {

const known_option* by_name(const std::vector<known_option>& known, std::string_view name) {
    for (const known_option& k : known)
        if (k.name == name)
            return &k;
    return nullptr;
}

const known_option* by_letter(const std::vector<known_option>& known, char letter) {
    // Letter 0 marks an option without a short form, which must not match here.
    for (const known_option& k : known)
        if (k.letter != 0 && k.letter == letter)
            return &k;
    return nullptr;
}

}  // namespace

// Results are appended to both lists, and on false they keep what was found before the error.
bool scan_command_line(const std::vector<std::string>& args, const std::vector<known_option>& known,
                       std::vector<given_option>& options, std::vector<std::string>& operands, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            // All that follows "--" is an operand, even words that start with a dash.
            operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            return true;
        }
        // "-?", and "/?" on Windows, ask for the help as they do of the
        // system's own programs: never a file, nor a pattern to expand.
        if (const known_option* help = by_name(known, "help"); help && (a == "-?" || plat::is_native_help_switch(a))) {
            options.push_back(given_option{help->letter, help->name, {}});
            continue;
        }
        // A lone "-" and an empty argument are operands; testing the size first also keeps a[1]
        // below in range.
        if (a.size() < 2 || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a[1] == '-') {
            std::string_view word = std::string_view(a).substr(2);
            std::size_t equals = word.find('=');
            // For "--out=x" equals is 3 and the name "out"; without "=" npos makes the name the
            // whole word.
            std::string_view name = word.substr(0, equals);
            const known_option* option = by_name(known, name);
            if (option == nullptr || (equals != std::string_view::npos && !option->takes_value)) {
                error = "error: unknown option " + a;
                return false;
            }
            given_option given{option->letter, option->name, {}};
            if (option->takes_value) {
                if (equals != std::string_view::npos) {
                    given.value = std::string(word.substr(equals + 1));
                } else if (i + 1 < args.size()) {
                    // The next argument is taken as it stands, even "--" or one like an option,
                    // and the increment keeps it from being scanned again.
                    given.value = args[++i];
                } else {
                    error = "error: --" + std::string(name) + " needs a value";
                    return false;
                }
            }
            options.push_back(std::move(given));
            continue;
        }
        // Letters may share a word: if only o takes a value, "-vofile" gives v, then o with
        // "file".
        for (std::size_t k = 1; k < a.size(); ++k) {
            const known_option* option = by_letter(known, a[k]);
            if (option == nullptr) {
                error = "error: unknown option -" + std::string(1, a[k]);
                return false;
            }
            given_option given{option->letter, option->name, {}};
            if (option->takes_value) {
                // The value is the rest of the word, or the next argument.
                if (k + 1 < a.size()) {
                    given.value = a.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    given.value = args[++i];
                } else {
                    error = "error: -" + std::string(1, a[k]) + " needs a value";
                    return false;
                }
                // The rest of the word was the value, or there was none, so no more letters are
                // read.
                k = a.size();
            }
            options.push_back(std::move(given));
        }
    }
    return true;
}

}  // namespace cli
