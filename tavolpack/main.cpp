// tavolpack: packs files into the form tavolext decodes, decodes them again
// (-d), or checks them (-t). A result goes to a new file beside its target,
// is flushed to disk, and takes the target's name in one rename: under that
// name there is always the old file or the whole new one. Packing refuses a
// file that is compressed already and decodes its own output in memory
// before anything is replaced; decoding refuses a file that is not
// well-formed. Exit status 0 when every file was done, 1 when one failed
// (the others are still done), 2 for a command line it cannot take; a
// signal that ends the run removes the new file first.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/program.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "tavol_version.h"
#include "tavolpack/batch.h"
#include "tavolpack/file_work.h"
#include "tavolpack/standard_input.h"

namespace {

using tavolpack::mode;
using tavolpack::options;

constexpr std::string_view usage_line =
    "usage: tavolpack [-d | -t] [-cfkq] [-o OUT] [-S SUF] [-T N] [--max-size N] [--classic] [--] [FILE...]";

constexpr std::string_view help_text =
    "Packs each FILE in place into the LZSS form that tavolext decodes.\n"
    "\n"
    "  -d, --decompress  decode each FILE instead (it must be well-formed): NAME.tvl\n"
    "                    into NAME, removing NAME.tvl; any other FILE in place\n"
    "  -t, --test        check that each FILE is well-formed compressed data;\n"
    "                    nothing is written\n"
    "  -k, --keep        keep FILE, and write FILE.tvl beside it (with -d, NAME from\n"
    "                    NAME.tvl, FILE.out from any other FILE)\n"
    "  -o, --output OUT  write the result to OUT and keep FILE (one FILE only);\n"
    "                    - is standard output\n"
    "  -c, --stdout      write the result to standard output and keep FILE (one\n"
    "                    FILE when packing; with -d each FILE in turn)\n"
    "  -S, --suffix SUF  the suffix that -k writes and -d takes off, instead of .tvl\n"
    "  -f, --force       pack a FILE that is compressed already, decode one that is\n"
    "                    not well-formed, replace an existing OUT, FILE.tvl, NAME or\n"
    "                    FILE.out, replace or remove a FILE with other hard links\n"
    "      --max-size N  fail, replacing nothing, when a packed file would be larger\n"
    "                    than N bytes\n"
    "  -T, --threads N   pack with N threads, up to 64 (the same bytes whatever N);\n"
    "                    0 is one a processor (at most 64), and by default one a\n"
    "                    processor, at most 8; several FILEs are done side by\n"
    "                    side, up to N (at most 8) at once\n"
    "      --classic     pack exactly as the classic LZSS encoder of 1989 does, so\n"
    "                    that a file it made, decoded and packed again unchanged,\n"
    "                    comes back byte for byte; the output is 2 to 3.5 % larger,\n"
    "                    and packing takes one thread\n"
    "  -q, --quiet       print only errors\n"
    "  -h, --help        print this help and exit\n"
    "      --version     print the version and exit\n"
    "  --                end the options: every argument after it is a FILE\n"
    "\n"
    "With no FILE, or where FILE is -, standard input is read and the result\n"
    "written to standard output.\n"
    "A file is well-formed when its payload decodes to exactly the original size\n"
    "in its 4-byte header and ends right after the token that completes it.\n"
    "Exit status: 0 every FILE done, 1 a FILE failed (the others are still done),\n"
    "2 a command line that cannot be taken.\n";

// A size or a count: decimal digits only, no sign, up to 18446744073709551615
// (leading zeros allowed); a number past 64 bits is refused, not cut.
bool parse_size(std::string_view text, std::uint64_t& value) {
    if (text.empty())
        return false;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value);
    return error == std::errc() && stop == end;
}

bool to_standard_output(const options& o) { return o.to_output && o.output == "-"; }

bool reads_standard_input(const options& o) {
    return std::find(o.files.begin(), o.files.end(), tavolpack::standard_input_name) != o.files.end();
}

constexpr unsigned max_threads = 64;

// -S: a suffix that makes a name of its own beside FILE, in its folder.
void take_suffix(const std::string& suffix, options& o) {
    if (suffix.empty())
        throw cli::usage_error{"error: -S takes a suffix, not an empty one"};
    if (plat::folder_length_utf8(suffix) != 0)
        throw cli::usage_error{"error: -S takes a suffix without a folder, not " + suffix};
    o.suffix = suffix;
}

// One option other than --help, --version and -o.
void take_option(const cli::given_option& g, options& o) {
    if (g.name == "decompress" || g.name == "test") {
        mode m = g.name == "test" ? mode::test : mode::decompress;
        if (o.what != mode::pack && o.what != m)
            throw cli::usage_error{"error: -d and -t cannot be used together"};
        o.what = m;
    } else if (g.name == "stdout") {
        o.to_stdout = true;
    } else if (g.name == "keep") {
        o.keep = true;
    } else if (g.name == "force") {
        o.force = true;
    } else if (g.name == "quiet") {
        o.quiet = true;
    } else if (g.name == "classic") {
        o.classic = true;
    } else if (g.name == "max-size") {
        if (!parse_size(g.value, o.max_size))
            throw cli::usage_error{"error: --max-size takes a number of bytes, not " + g.value};
        o.limited = true;
    } else if (g.name == "threads") {
        std::uint64_t n = 0;
        if (!parse_size(g.value, n) || n > max_threads)
            throw cli::usage_error{"error: -T takes a number of threads from 0 to 64, not " + g.value};
        // 0: one a processor, as zstd's -T0.
        o.threads = n == 0 ? std::min(plat::processor_count(), max_threads) : static_cast<unsigned>(n);
    } else if (g.name == "suffix") {
        take_suffix(g.value, o);
    }
}

// Where -c and standard input send the results: -c is -o - with each FILE
// kept (-k says nothing more), and standard input, which has no file to
// keep or replace, goes to standard output. -t writes nothing, -c or not.
void take_standard_streams(options& o) {
    bool from_input = reads_standard_input(o);
    if (o.to_stdout && o.to_output)
        throw cli::usage_error{"error: -c and -o cannot be used together"};
    if (from_input && o.keep)
        throw cli::usage_error{"error: -k and - (standard input) cannot be used together"};
    if (o.what == mode::test)
        return;
    if (o.to_stdout) {
        if (o.what == mode::pack && o.files.size() != 1)
            throw cli::usage_error{"error: -c takes one FILE when packing, not " + std::to_string(o.files.size())};
        o.keep = false;
        o.to_output = true;
        o.output.assign(1, '-');
    }
    if (from_input && !o.to_output) {
        if (o.files.size() != 1)
            throw cli::usage_error{"error: - (standard input) cannot be done in place: give it alone, or with -c"};
        o.to_output = true;
        o.output.assign(1, '-');
    }
    if (from_input && o.output != "-")
        throw cli::usage_error{"error: -o OUT and - (standard input) cannot be used together"};
}

// The options that cannot go together, and the FILEs there must be.
void check_together(const options& o) {
    if (o.to_output && o.keep)
        throw cli::usage_error{"error: -o and -k cannot be used together"};
    if (o.to_output && !o.to_stdout && o.files.size() != 1)
        throw cli::usage_error{"error: -o takes one FILE, not " + std::to_string(o.files.size())};
    if (o.to_output && o.output.empty())
        throw cli::usage_error{"error: -o needs a file name"};
    if (o.what == mode::test && (o.to_output || o.keep || o.limited))
        throw cli::usage_error{"error: -t writes nothing: no -o, -k or --max-size with it"};
    if (o.what == mode::decompress && o.limited)
        throw cli::usage_error{"error: --max-size is for packing, not for -d"};
    if (o.what != mode::pack && o.classic)
        throw cli::usage_error{"error: --classic is for packing, not for -d or -t"};
}

// The options (cli::scan_command_line) and the FILEs, checked for
// options that cannot go together.
cli::request read_command_line(const std::vector<std::string>& args, options& o) {
    static const std::vector<cli::known_option> known = {
        {'d', "decompress", false}, {'t', "test", false},   {'k', "keep", false},  {'o', "output", true},
        {'f', "force", false},      {0, "max-size", true},  {'q', "quiet", false}, {'h', "help", false},
        {0, "version", false},      {'T', "threads", true}, {0, "classic", false}, {'S', "suffix", true},
        {'c', "stdout", false},
    };
    cli::scanned_line line = cli::scan(args, known);
    // -o, whichever option comes first: check_together looks at it.
    for (const cli::given_option& g : line.options) {
        if (g.name == "output") {
            o.to_output = true;
            o.output = g.value;
        }
    }
    cli::request asked = cli::take_options(line, [&o](const cli::given_option& g) { take_option(g, o); });
    if (asked != cli::request::run)
        return asked;
    // Threads for the optimal parse, and workers for files side by side.
    if (o.threads == 0)
        o.threads = std::min(plat::processor_count(), 8u);
    o.files = plat::expand_wildcards_utf8(line.operands);
    if (o.files.empty())
        o.files.emplace_back(tavolpack::standard_input_name);
    take_standard_streams(o);
    check_together(o);
    // Standard output carries the data: the files' own lines are not
    // printed (their errors are).
    if (to_standard_output(o))
        o.quiet = true;
    return cli::request::run;
}

// As gzip and zstd: packed data is not written to a terminal, nor is
// standard input read from one, which would wait for what is typed.
void refuse_terminals(const options& o) {
    if (o.force)
        return;
    if (to_standard_output(o) && o.what == mode::pack && plat::is_terminal(plat::standard_stream::output))
        throw cli::failure{"error: compressed data not written to a terminal (-f writes it anyway)"};
    if (reads_standard_input(o) && plat::is_terminal(plat::standard_stream::input))
        throw cli::failure{"error: standard input is a terminal (-f reads it anyway)"};
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    return cli::run_main(
        {usage_line, help_text, "tavolpack " TAVOL_VERSION}, argc, argv,
        [&o](const std::vector<std::string>& args) { return read_command_line(args, o); },
        [&o] {
            refuse_terminals(o);
            return tavolpack::do_files(o);
        });
}
