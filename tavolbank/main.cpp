// tavol: a bank to a folder and back. `list` shows a bank's pieces, `unpack`
// writes them into a folder with a manifest (compressed pieces decoded),
// `pack` makes the bank again from such a folder, byte for byte where
// nothing changed, proved in memory before it replaces anything. Exit
// status 0 when every BANK was done, 1 when one failed (the others are
// still done), 2 for a command line it cannot take.
#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/program.h"
#include "platform/console.h"
#include "platform/system.h"
#include "tavol_version.h"
#include "tavolbank/commands.h"

namespace {

using tavolbank::options;

constexpr std::string_view usage_line =
    "usage: tavol list [-q] [-T N] [--json] [--] BANK...\n"
    "       tavol unpack [-fq] [-T N] [-C DIR] [--] BANK...\n"
    "       tavol pack [-fq] [-o BANK] [--] DIR";

// Some limits told here are set in code below: the default of at most 8 threads in parse, the
// options of each command in takes. They have to change together.
constexpr std::string_view help_text =
    "list: prints each BANK's pieces (offset, size, whether compressed, the size\n"
    "decoded, the name tabsplit gives it) and its bytes in no piece.\n"
    "unpack: writes each BANK's pieces, compressed ones decoded, its bytes in no\n"
    "piece and a manifest, tavol.json, into a folder: BANK's name without its\n"
    "extension (NAME.d for a NAME without one). pack: makes the bank again from\n"
    "DIR, byte for byte where no file changed; changed compressed pieces are\n"
    "encoded again with the encoder that made them (else the classic one).\n"
    "\n"
    "      --json        list as JSON (the format is in tavol(1))\n"
    "  -C, --directory DIR  unpack into DIR (one BANK only)\n"
    "  -o, --output BANK    pack into BANK instead of the bank DIR came from\n"
    "  -f, --force       unpack into a folder that is not empty; pack over a file\n"
    "                    that is not the bank DIR was unpacked from\n"
    "  -T, --threads N   up to N BANKs side by side (0: one a processor; by\n"
    "                    default one a processor, at most 8)\n"
    "  -q, --quiet       print only errors\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "  --                end the options: every argument after it is a name\n"
    "\n"
    "Exit status: 0 every BANK done, 1 a BANK or DIR failed (the others are\n"
    "still done), 2 a command line that cannot be taken.\n";

// none stands until parse has read the command word, and is also what an unknown word gives.
enum class command { none, list, unpack, pack };

// Filled by parse and read by run.
struct request {
    command what = command::none;
    options o;
};

// from_chars takes no space or sign for an unsigned value and stops at the first character that is
// no digit, so the whole text counts only if it stops at the end: "8" passes, while "8x", "-1" and
// "" fail. A number too large for 64 bits fails by its error code.
bool parse_count(std::string_view text, std::uint64_t& value) {
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return !text.empty() && error == std::errc() && stop == end;
}

// Which options each command takes, by name.
bool takes(command c, std::string_view name) {
    if (name == "quiet" || name == "threads")
        return true;
    if (name == "json")
        return c == command::list;
    if (name == "directory")
        return c == command::unpack;
    if (name == "output")
        return c == command::pack;
    if (name == "force")
        return c == command::unpack || c == command::pack;
    // A name without a rule above is refused, so a new option needs a rule here besides its entry
    // in known.
    return false;
}

// Stores one option at a time, before the command word is known, so an option that doesn't fit the
// command is refused only later, in check_command. Where -T, -C or -o is given more than once, the
// last one counts.
void take_option(const cli::given_option& g, request& r) {
    options& o = r.o;
    if (g.name == "threads") {
        std::uint64_t n = 0;
        if (!parse_count(g.value, n) || n > 64)
            throw cli::usage_error{"error: -T takes a number of threads from 0 to 64, not " + g.value};
        // 0 asks for one thread a processor, still held to 64: 12 processors give 12, 96 give 64.
        o.threads = n == 0 ? std::min(plat::processor_count(), 64u) : static_cast<unsigned>(n);
    }
    // The old value is kept with "or", since this call may be for another option and must not
    // clear a flag set before.
    o.quiet = o.quiet || g.name == "quiet";
    o.force = o.force || g.name == "force";
    o.json = o.json || g.name == "json";
    if (g.name == "directory")
        o.folder = g.value;
    if (g.name == "output")
        o.output = g.value;
}

void check_command(request& r, const std::vector<cli::given_option>& given) {
    // Options come before operands here, so a wrong option is reported even when the BANK or DIR
    // is lacking too.
    for (const cli::given_option& g : given)
        if (!takes(r.what, g.name))
            throw cli::usage_error{"error: --" + std::string(g.name) + " is no option of this command"};
    options& o = r.o;
    if (o.operands.empty())
        throw cli::usage_error{r.what == command::pack ? "error: no DIR" : "error: no BANK"};
    if (r.what == command::pack && o.operands.size() > 1)
        throw cli::usage_error{"error: pack takes one DIR"};
    // Wildcards are expanded by now, so a single pattern that matches two banks is refused with -C
    // as well.
    if (!o.folder.empty() && o.operands.size() > 1)
        throw cli::usage_error{"error: -C takes one BANK"};
    // -o names the file to write, and a name ending in "/" can only be a folder; refusing it here
    // ends the run before anything is read.
    if (r.what == command::pack && !o.output.empty() && o.output.back() == '/')
        throw cli::usage_error{"error: -o takes a file, not " + o.output};
}

cli::request parse(const std::vector<std::string>& args, request& r) {
    static const std::vector<cli::known_option> known = {
        {'q', "quiet", false}, {'f', "force", false},  {0, "json", false},   {'C', "directory", true},
        {'o', "output", true}, {'T', "threads", true}, {'h', "help", false}, {0, "version", false}};
    // The default goes in before the options are taken, so that a -T replaces it.
    r.o.threads = std::min(plat::processor_count(), 8u);
    cli::scanned_line line = cli::scan(args, known);
    cli::request asked = cli::take_options(line, [&r](const cli::given_option& g) { take_option(g, r); });
    // Any request but run, such as one for the help, returns before a command word is asked for.
    if (asked != cli::request::run)
        return asked;
    if (line.operands.empty())
        throw cli::usage_error{"error: no command (list, unpack or pack)"};
    // The first operand is the command and the others are its own: "unpack a.bin b.bin" leaves
    // a.bin and b.bin.
    const std::string& word = line.operands.front();
    r.what = word == "list"     ? command::list
             : word == "unpack" ? command::unpack
             : word == "pack"   ? command::pack
                                : command::none;
    if (r.what == command::none)
        throw cli::usage_error{"error: no command " + word + " (list, unpack or pack)"};
    std::vector<std::string> rest(line.operands.begin() + 1, line.operands.end());
    // Windows leaves wildcards to the program: BANKs expanded, as tavolpack's.
    r.o.operands = r.what == command::pack ? rest : plat::expand_wildcards_utf8(rest);
    // Comes after the operands are set, since their number is part of the check.
    check_command(r, line.options);
    return cli::request::run;
}

int run(const request& r) {
    switch (r.what) {
    case command::list:
        return tavolbank::list_banks(r.o);
    case command::unpack:
        return tavolbank::unpack_banks(r.o);
    case command::pack:
        return tavolbank::pack_folder(r.o);
    case command::none:
        break;
    }
    // Only command::none gets here. parse throws on a missing or unknown word, so this is a
    // fallback with the status of a bad command line.
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Both lambdas hold this object by reference: the first fills it from the arguments, the
    // second carries it out.
    request r;
    return cli::run_main(
        {usage_line, help_text, "tavol " TAVOL_VERSION}, argc, argv,
        [&r](const std::vector<std::string>& args) { return parse(args, r); }, [&r] { return run(r); });
}
