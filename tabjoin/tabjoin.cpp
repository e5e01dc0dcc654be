// tabjoin: builds a bank from piece files, the reverse of tabsplit. The
// bank is proved in memory to split back into exactly these pieces before
// anything is written, then written beside its final name, flushed, and
// renamed into place, so an existing bank is only ever replaced whole. A
// join that would lose data is refused with nothing written: a gap in the
// numbered pieces, fewer pieces than the bank being replaced holds (unless
// -f), a piece that is the bank itself. Exit status 0 on success, 1 on
// failure, 2 for a command line it cannot take; a signal that ends the run
// removes the new bank first.
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/program.h"
#include "platform/console.h"
#include "platform/files.h"
#include "safefile/replacement_file.h"
#include "splitter/bank.h"
#include "tavol_version.h"

namespace {

constexpr std::string_view usage_line = "usage: tabjoin [-fq] [--canonical] [--] BANK [PIECE...]";

constexpr std::string_view help_text =
    "Builds BANK from PIECE files, by default BANK's own numbered pieces beside\n"
    "it (sound.bin: sound.000, sound.001, ...), and prints its listing. Nothing\n"
    "is written when a numbered piece is missing while a higher one exists, or\n"
    "when a piece is BANK itself. A BANK that is replaced keeps what is not a\n"
    "piece: its table's bytes after the zero entry and its bytes after the last\n"
    "piece, so that pieces split and joined unchanged give it back byte for byte.\n"
    "\n"
    "  -f, --force      join even when BANK holds more pieces now than were found\n"
    "      --canonical  keep nothing of the old BANK: the sizes, zeros to offset\n"
    "                   40 and the pieces\n"
    "  -q, --quiet      print only errors, no listing\n"
    "  -h, --help       print this help and exit\n"
    "      --version    print the version and exit\n"
    "  --               end the options: every argument after it is a name\n"
    "\n"
    "Exit status: 0 joined, 1 failed, 2 a command line that cannot be taken.\n";

struct options {
    bool force = false;
    bool quiet = false;
    bool canonical = false;
    std::string bank;
    std::vector<std::string> pieces;  // named on the command line; none: the numbered ones
};

// The options (cli::scan_command_line), then BANK and the PIECEs.
cli::request parse(const std::vector<std::string>& args, options& o) {
    static const std::vector<cli::known_option> known = {{'f', "force", false},
                                                         {'q', "quiet", false},
                                                         {0, "canonical", false},
                                                         {'h', "help", false},
                                                         {0, "version", false}};
    cli::scanned_line line = cli::scan(args, known);
    cli::request asked = cli::take_options(line, [&o](const cli::given_option& g) {
        if (g.name == "force")
            o.force = true;
        if (g.name == "quiet")
            o.quiet = true;
        if (g.name == "canonical")
            o.canonical = true;
    });
    if (asked != cli::request::run)
        return asked;
    const std::vector<std::string>& names = line.operands;
    if (names.empty())
        throw cli::usage_error{"error: no BANK given"};
    o.bank = names[0];
    // Only the pieces: BANK names one file, and a pattern that matched
    // several would make the others pieces of it.
    o.pieces = plat::expand_wildcards_utf8(std::vector<std::string>(names.begin() + 1, names.end()));
    return cli::request::run;
}

std::vector<std::uint8_t> read_whole(plat::file* f, std::uint64_t size, const std::string& name) {
    plat::error_code err = 0;
    // A 32-bit program cannot hold what its address space cannot.
    if (size > std::vector<std::uint8_t>().max_size())
        throw std::bad_alloc();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!plat::read_exact(f, bytes.data(), bytes.size(), err))
        throw cli::failure{"error: can't read " + name + cli::why(err)};
    return bytes;
}

// A piece's bytes. `bank` is the bank being replaced, or null: a piece that
// is that very file would be read and then replaced by what it went into.
std::vector<std::uint8_t> read_piece(const std::string& name, plat::file* bank) {
    plat::error_code err = 0;
    plat::file_ptr f = plat::open_read_deny_writers_utf8(name.c_str(), err);
    std::uint64_t size = 0;
    if (!f || !plat::size_of_file(f.get(), size, err))
        throw cli::failure{"error: can't open " + name + cli::why(err)};
    if (bank != nullptr) {
        plat::file_stamp piece_stamp, bank_stamp;
        if (plat::stamp_of_file(f.get(), piece_stamp, err) && plat::stamp_of_file(bank, bank_stamp, err) &&
            piece_stamp.id == bank_stamp.id)
            throw cli::failure{"error: " + name + " is the bank itself"};
    }
    if (size == 0 || size > 65535)
        throw cli::failure{"error: " + name + " is " + std::to_string(size) + " bytes (a piece holds 1 to 65535)"};
    std::vector<std::uint8_t> bytes = read_whole(f.get(), size, name);
    if (!plat::close_file(f, err))
        throw cli::failure{"error: can't read " + name + cli::why(err)};
    return bytes;
}

// Whether a piece of that name stands there; a name that cannot be looked
// at ends the join: taken for missing, it could end the pieces early.
bool exists(const std::string& name) {
    plat::error_code err = 0;
    plat::path_kind kind = plat::kind_of_path_utf8(name.c_str(), err);
    if (kind == plat::path_kind::unknown)
        throw cli::failure{"error: can't open " + name + cli::why(err)};
    return kind != plat::path_kind::missing;
}

// The lowest piece number above `missing` that has a file, or -1. The
// folder is listed (one that cannot be is a failure), and a name that looks like a piece of `base` (letters
// in any case, any number of digits) counts once the name tabsplit gives
// that number is found: a folder that ignores case (Windows) then finds it
// under either spelling, one that does not only under tabsplit's.
std::int64_t piece_above(const std::string& base, std::int64_t missing) {
    std::vector<std::string> names;
    plat::error_code err = 0;
    // Unlisted, a higher piece would be left out unseen.
    if (!plat::names_beside_utf8(bank::piece_name(base, 0).c_str(), names, err))
        throw cli::failure{"error: can't list the folder of " + bank::piece_name(base, missing) + cli::why(err) +
                           " (name the pieces to join them)"};
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::int64_t lowest = -1;
    for (const std::string& name : names) {
        if (name.size() < base.size() + 2 || name.size() > base.size() + 1 + 18 || name[base.size()] != '.')
            continue;
        bool same_base = true;
        for (std::size_t k = 0; k < base.size() && same_base; ++k)
            same_base = lower(name[k]) == lower(base[k]);
        std::int64_t number = 0;
        bool digits = same_base;
        for (std::size_t k = base.size() + 1; k < name.size() && digits; ++k) {
            digits = name[k] >= '0' && name[k] <= '9';
            number = number * 10 + (name[k] - '0');
        }
        if (digits && number > missing && (lowest < 0 || number < lowest) && exists(bank::piece_name(base, number)))
            lowest = number;
    }
    return lowest;
}

// The names tabsplit gives the pieces of `bank_path`, from 000 up to the first
// number with no file; a higher number with a file is a piece that would be
// lost.
std::vector<std::string> numbered_pieces(const std::string& bank_path) {
    std::string base = bank::strip_extension(bank_path);
    std::vector<std::string> names;
    for (std::int64_t n = 0;; ++n) {
        std::string name = bank::piece_name(base, n);
        if (!exists(name)) {
            std::int64_t above = piece_above(base, n);
            if (above >= 0)
                throw cli::failure{"error: " + name + " is missing (" + bank::piece_name(base, above) + " exists)"};
            return names;
        }
        names.push_back(name);
    }
}

void write_bank(const std::string& path, plat::file_ptr& old, const std::vector<std::uint8_t>& contents) {
    plat::error_code err = 0;
    safefile::replacement_file joined;
    bool created = joined.create(path, old.get(), err);
    if (!created && joined.owner_differs)
        throw cli::failure{"error: " + path + " is another user's file (a new one in its place would be yours)"};
    // A file system that cannot set permissions: the new bank is narrower.
    if (created && joined.mode_not_set != 0)
        plat::console_line("warning: can't set the permissions of " + path + cli::why(joined.mode_not_set));
    if (!created || !plat::write_all(joined.get(), contents.data(), contents.size(), err) || !joined.commit(old, err))
        throw cli::failure{joined.target_changed ? "error: " + path + " changed while it was read"
                                                 : "error: can't write " + path + cli::why(err)};
}

// The bank that is replaced, open, and its size; none where a new one is
// made.
struct old_bank {
    plat::file_ptr f;
    std::uint64_t size = 0;
};

old_bank open_old_bank(const std::string& bank_path) {
    // Only a regular file is replaced, and never through a symbolic link:
    // the rename would put the bank in the link's place and leave its
    // target as it was. A bank that does not exist yet is made.
    plat::error_code err = 0;
    plat::path_kind kind = plat::kind_of_path_utf8(bank_path.c_str(), err);
    if (kind == plat::path_kind::other)
        throw cli::failure{"error: " + bank_path + " is not a regular file"};
    // Nothing is made, nor replaced, on a guess.
    if (kind == plat::path_kind::unknown)
        throw cli::failure{"error: can't write " + bank_path + cli::why(err)};
    // A bank that is replaced keeps its access; one that cannot be opened
    // could not give it, and is left alone.
    old_bank old;
    if (kind == plat::path_kind::regular) {
        old.f = plat::open_read_deny_writers_utf8(bank_path.c_str(), err);
        if (!old.f || !plat::size_of_file(old.f.get(), old.size, err))
            throw cli::failure{"error: can't write " + bank_path + cli::why(err)};
    }
    return old;
}

void join(const options& o) {
    const std::string& bank_path = o.bank;
    old_bank old = open_old_bank(bank_path);
    bool numbered = o.pieces.empty();
    std::vector<std::string> names = numbered ? numbered_pieces(bank_path) : o.pieces;
    if (names.empty())
        throw cli::failure{"error: no pieces for " + bank_path};
    std::vector<std::vector<std::uint8_t>> pieces;
    for (const std::string& name : names)
        pieces.push_back(read_piece(name, old.f.get()));
    std::vector<std::uint8_t> before;
    if (old.f && (!o.canonical || (numbered && !o.force)))
        before = read_whole(old.f.get(), old.size, bank_path);
    // Pieces deleted, or never split out, would be gone from the bank.
    if (numbered && old.f && !o.force) {
        std::size_t held = bank::pieces_in(before);
        if (held > names.size())
            throw cli::failure{"error: " + bank_path + " holds " + std::to_string(held) + " pieces, " +
                               std::to_string(names.size()) + " found"};
    }
    std::vector<std::uint8_t> joined;
    if (!bank::join_bank(pieces, joined))
        throw cli::failure{"error: too many pieces: " + std::to_string(pieces.size()) +
                           " (a bank holds 20, more only when the data spells their sizes)"};
    // What the old bank holds beside its pieces stays: padding, and junk
    // after its table's zero entry. A file that is no bank has nothing of
    // the kind, and the new bank takes the canonical form.
    if (old.f && !o.canonical) {
        bank::bank_shape shape = bank::shape_of(before);
        if (shape.clean && !bank::join_bank_keeping(pieces, before, shape, joined))
            throw cli::failure{"error: the bytes kept from " + bank_path +
                               " would change how it splits (--canonical leaves them out)"};
    }
    // The listing is made before the bank is written: once the bank is in
    // place, running out of memory must not turn its success into status 1.
    std::string listing =
        o.quiet ? std::string() : bank::listing(bank::strip_extension(bank_path), bank::placed_pieces(pieces));
    write_bank(bank_path, old.f, joined);
    plat::console_write(listing);
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    return cli::run_main(
        {usage_line, help_text, "tabjoin " TAVOL_VERSION}, argc, argv,
        [&o](const std::vector<std::string>& args) { return parse(args, o); },
        [&o] {
            join(o);
            return 0;
        });
}
