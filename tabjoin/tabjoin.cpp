// tabjoin: builds a bank from piece files, the reverse of tabsplit. The
// bank is proved, from the piece sizes and the few bytes its walk reads, to
// split back into exactly these pieces before anything is written, then
// written piece by piece beside its final name, flushed, and renamed into
// place, so an existing bank is only ever replaced whole; memory stays that
// of one piece, whatever the size of the old bank and the number of pieces.
// A join that would lose data is refused with nothing written: a gap in the
// numbered pieces, fewer pieces than the bank being replaced holds (unless
// -f), a piece that is the bank itself. Exit status 0 on success, 1 on
// failure, 2 for a command line it cannot take; a signal that ends the run
// removes the new bank first.
#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/program.h"
#include "common/be.h"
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

// A piece as it was looked at: what it must still be when it is read.
struct piece_file {
    std::string name;
    std::uint32_t size = 0;
    plat::file_stamp stamp;
};

// A piece looked at, not yet read. `bank` is the stamp of the bank being
// replaced, or null: a piece that is that very file would be read and then
// replaced by what it went into.
piece_file look_at_piece(const std::string& name, const plat::file_stamp* bank) {
    plat::error_code err = 0;
    plat::file_ptr f = plat::open_read_deny_writers_utf8(name.c_str(), err);
    piece_file piece{name, 0, {}};
    if (!f && plat::kind_of_target_utf8(name.c_str()) == plat::path_kind::other)
        throw cli::failure{"error: " + name + " is not a regular file"};
    if (!f || !plat::stamp_of_file(f.get(), piece.stamp, err))
        throw cli::failure{"error: can't open " + name + cli::why(err)};
    if (bank != nullptr && piece.stamp.id == bank->id)
        throw cli::failure{"error: " + name + " is the bank itself"};
    std::uint64_t size = piece.stamp.size;
    if (size == 0 || size > 65535)
        throw cli::failure{"error: " + name + " is " + std::to_string(size) + " bytes (a piece holds 1 to 65535)"};
    piece.size = static_cast<std::uint32_t>(size);
    if (!plat::close_file(f, err))
        throw cli::failure{"error: can't read " + name + cli::why(err)};
    return piece;
}

// A piece open to be read; it must be the file that was looked at,
// unchanged.
plat::file_ptr open_piece(const piece_file& piece) {
    plat::error_code err = 0;
    plat::file_ptr f = plat::open_read_deny_writers_utf8(piece.name.c_str(), err);
    plat::file_stamp now;
    if (!f || !plat::stamp_of_file(f.get(), now, err))
        throw cli::failure{"error: can't open " + piece.name + cli::why(err)};
    if (!(now == piece.stamp))
        throw cli::failure{"error: " + piece.name + " changed while it was read"};
    return f;
}

void read_from_piece(const piece_file& piece, plat::file* f, std::uint8_t* into, std::size_t n) {
    plat::error_code err = 0;
    if (!plat::read_exact(f, into, n, err))
        throw cli::failure{"error: can't read " + piece.name + cli::why(err)};
}

void close_piece(const piece_file& piece, plat::file_ptr& f) {
    plat::error_code err = 0;
    if (!plat::close_file(f, err))
        throw cli::failure{"error: can't read " + piece.name + cli::why(err)};
}

// A piece's bytes, appended to `out`.
void read_piece(const piece_file& piece, std::vector<std::uint8_t>& out) {
    plat::file_ptr f = open_piece(piece);
    std::size_t at = out.size();
    out.resize(at + piece.size);
    read_from_piece(piece, f.get(), out.data() + at, piece.size);
    close_piece(piece, f);
}

// The bank being replaced, read front to back through a window of a fixed
// size; going back starts again from its front.
struct old_reader {
    plat::file* f = nullptr;
    std::uint64_t size = 0;
    const std::string* name = nullptr;
    std::vector<std::uint8_t> window = std::vector<std::uint8_t>(65536);
    std::uint64_t window_at = 0;
    std::size_t window_length = 0;
    std::uint64_t file_pos = 0;
};

// Fills the window from `at` on, as far as it holds or the bank goes.
void fill_window(old_reader& r, std::uint64_t at) {
    plat::error_code err = 0;
    bool ok = true;
    if (at < r.file_pos) {
        ok = plat::rewind_file(r.f, err);
        r.file_pos = 0;
    }
    while (ok && r.file_pos < at) {
        auto n = static_cast<std::size_t>(std::min<std::uint64_t>(r.window.size(), at - r.file_pos));
        ok = plat::read_exact(r.f, r.window.data(), n, err);
        r.file_pos += n;
    }
    auto length = ok ? static_cast<std::size_t>(std::min<std::uint64_t>(r.window.size(), r.size - at)) : 0;
    if (!ok || !plat::read_exact(r.f, r.window.data(), length, err))
        throw cli::failure{"error: can't read " + *r.name + cli::why(err)};
    r.window_at = at;
    r.window_length = length;
    r.file_pos = at + r.window_length;
}

// The `n` bytes at `at` (all inside the bank), handed to `use` window by
// window.
template <class Use>
void old_bytes(old_reader& r, std::uint64_t at, std::uint64_t n, const Use& use) {
    while (n > 0) {
        if (at < r.window_at || at >= r.window_at + r.window_length)
            fill_window(r, at);
        auto from = static_cast<std::size_t>(at - r.window_at);
        auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, r.window_length - from));
        use(r.window.data() + from, take);
        at += take;
        n -= take;
    }
}

// What the join needs of the bank being replaced: its first 40 bytes and
// the shape its walk gives.
struct old_view {
    std::vector<std::uint8_t> head;
    bank::bank_shape shape;
};

old_view view_old_bank(old_reader& r) {
    old_view view;
    old_bytes(r, 0, std::min<std::uint64_t>(r.size, bank::data_offset),
              [&view](const std::uint8_t* b, std::size_t n) { view.head.insert(view.head.end(), b, b + n); });
    view.shape = bank::shape_of(r.size, [&r](std::uint64_t pos) {
        std::uint8_t entry[2];
        std::size_t got = 0;
        old_bytes(r, pos, 2, [&](const std::uint8_t* b, std::size_t n) {
            std::copy(b, b + n, entry + got);
            got += n;
        });
        return read_be16(entry);
    });
    return view;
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
// lost. A name that leads to no regular file ends the names there: it is no
// piece, and looking at it says so (on Windows every NUL.nnn is the device,
// and would never end them).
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
        if (plat::kind_of_target_utf8(name.c_str()) == plat::path_kind::other)
            return names;
    }
}

// The head of `plan`, then the pieces, through one block the size of the
// largest piece there can be: small pieces go out several to a write, and
// memory stays that of one piece. False when a write failed.
bool copy_pieces(plat::file* out, const bank::join_plan& plan, const std::vector<piece_file>& pieces,
                 plat::error_code& err) {
    std::vector<std::uint8_t> block(65535);
    std::size_t used = plan.head.size();
    std::copy(plan.head.begin(), plan.head.end(), block.begin());
    for (const piece_file& piece : pieces) {
        plat::file_ptr f = open_piece(piece);
        for (std::size_t left = piece.size; left != 0;) {
            std::size_t n = std::min(left, block.size() - used);
            read_from_piece(piece, f.get(), block.data() + used, n);
            used += n;
            left -= n;
            if (used == block.size()) {
                if (!plat::write_all(out, block.data(), used, err))
                    return false;
                used = 0;
            }
        }
        close_piece(piece, f);
    }
    return used == 0 || plat::write_all(out, block.data(), used, err);
}

// Writes the bank of `plan` in place of `path`: its head, each piece read
// again (the file that was looked at, unchanged), then the old bank's bytes
// kept after the last piece.
void write_bank(const std::string& path, plat::file_ptr& old, old_reader& reader, const bank::join_plan& plan,
                const std::vector<piece_file>& pieces) {
    plat::error_code err = 0;
    safefile::replacement_file joined;
    bool created = joined.create(path, old.get(), err);
    if (!created && joined.owner_differs)
        throw cli::failure{"error: " + path + " is another user's file (a new one in its place would be yours)"};
    // A file system that cannot set permissions: the new bank is narrower.
    if (created && joined.mode_not_set != 0)
        plat::error_line("warning: can't set the permissions of " + path + cli::why(joined.mode_not_set));
    bool written = created && copy_pieces(joined.get(), plan, pieces, err);
    if (written && plan.size > plan.data_end)
        old_bytes(reader, plan.after_from, plan.size - plan.data_end, [&](const std::uint8_t* b, std::size_t n) {
            if (written)
                written = plat::write_all(joined.get(), b, n, err);
        });
    if (!written || !joined.commit(old, err))
        throw cli::failure{joined.target_changed ? "error: " + path + " changed while it was read"
                                                 : "error: can't write " + path + cli::why(err)};
}

// The start of the new bank's data area as the proof reads it: whole
// pieces, the first `read` of them in `data`, until it holds the bytes
// asked for; short of that, the old bank's bytes kept after the pieces.
struct data_start {
    std::vector<std::uint8_t> data;
    std::size_t read = 0;
};

void extend(data_start& d, const std::vector<piece_file>& pieces, std::uint64_t n, old_reader* reader,
            std::uint64_t after_from) {
    for (; d.read < pieces.size() && d.data.size() < n; ++d.read)
        read_piece(pieces[d.read], d.data);
    if (reader != nullptr && d.data.size() < n)
        old_bytes(*reader, after_from, n - d.data.size(),
                  [&d](const std::uint8_t* b, std::size_t m) { d.data.insert(d.data.end(), b, b + m); });
}

[[noreturn]] void too_many(std::size_t count) {
    throw cli::failure{"error: too many pieces: " + std::to_string(count) +
                       " (a bank holds 20, more only when the data spells their sizes)"};
}

// Every piece looked at, none read, but for the first few where more than
// 20 are given: their bytes hold the entries from the 21st on, and a count
// they do not spell is refused before the pieces after them are looked at.
std::vector<piece_file> look_at_pieces(const std::vector<std::string>& names, plat::file* bank, data_start& d,
                                       std::vector<std::uint32_t>& sizes) {
    plat::file_stamp bank_stamp;
    plat::error_code err = 0;
    bool bank_known = bank != nullptr && plat::stamp_of_file(bank, bank_stamp, err);
    std::vector<piece_file> pieces;
    for (const std::string& name : names) {
        pieces.push_back(look_at_piece(name, bank_known ? &bank_stamp : nullptr));
        sizes.push_back(pieces.back().size);
        if (sizes.size() <= bank::table_entries)
            continue;
        extend(d, pieces, 2 * sizes.size() - bank::data_offset, nullptr, 0);
        if (!bank::entries_agree(sizes, d.data))
            too_many(names.size());
    }
    return pieces;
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
    data_start start;
    std::vector<std::uint32_t> sizes;
    std::vector<piece_file> pieces = look_at_pieces(names, old.f.get(), start, sizes);
    old_reader reader{old.f.get(), old.size, &bank_path};
    old_view view;
    if (old.f && (!o.canonical || (numbered && !o.force)))
        view = view_old_bank(reader);
    // Pieces deleted, or never split out, would be gone from the bank.
    if (numbered && old.f && !o.force && view.shape.pieces > names.size())
        throw cli::failure{"error: " + bank_path + " holds " + std::to_string(view.shape.pieces) + " pieces, " +
                           std::to_string(names.size()) + " found"};
    // What the old bank holds beside its pieces stays: padding, and junk
    // after its table's zero entry. A file that is no bank has nothing of
    // the kind, and the new bank takes the canonical form.
    bool keeping = old.f && !o.canonical && view.shape.clean;
    std::uint64_t after_from = std::min(view.shape.data_end, old.size);
    std::uint64_t after_size = keeping ? old.size - after_from : 0;
    extend(start, pieces, bank::proof_data_length(sizes, after_size), &reader, after_from);
    bank::join_plan plan;
    if (!bank::plan_join(sizes, start.data, plan))
        too_many(pieces.size());
    if (keeping && !bank::plan_join_keeping(sizes, view.head, old.size, view.shape, start.data, plan))
        throw cli::failure{"error: the bytes kept from " + bank_path +
                           " would change how it splits (--canonical leaves them out)"};
    // The listing is made before the bank is written: once the bank is in
    // place, running out of memory must not turn its success into status 1.
    std::string listing =
        o.quiet ? std::string() : bank::listing(bank::strip_extension(bank_path), bank::placed_sizes(sizes));
    write_bank(bank_path, old.f, reader, plan, pieces);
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
