// tabjoin: builds a bank from piece files, the reverse of tabsplit. The
// bank is proved in memory to split back into exactly these pieces before
// anything is written, then written beside its final name, flushed, and
// renamed into place, so an existing bank is only ever replaced whole.
// Exit status 0 on success, 1 on failure; a signal that ends the run removes
// the new bank first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/replacement_file.h"
#include "splitter/bank.h"

namespace {

// Ends the run with one line and status 1.
struct join_failure {
    std::string line;
};

std::vector<std::uint8_t> read_piece(const std::string& name) {
    plat::error_code err = 0;
    plat::file_ptr f = plat::open_read_utf8(name.c_str(), err);
    std::uint64_t size = 0;
    if (!f || !plat::size_of_file(f.get(), size, err))
        throw join_failure{"error: can't open " + name};
    if (size == 0)
        throw join_failure{"error: " + name + " is empty"};
    if (size > 65535)
        throw join_failure{"error: " + name + " is too large"};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!plat::read_exact(f.get(), bytes.data(), bytes.size(), err) || !plat::close_file(f, err))
        throw join_failure{"error: can't open " + name};
    return bytes;
}

// The names tabsplit gives the pieces of `bank_path`, from 000 up to the first
// number with no file.
std::vector<std::string> default_pieces(const std::string& bank_path) {
    std::string base = bank::strip_extension(bank_path);
    std::vector<std::string> names;
    plat::error_code err = 0;
    for (std::int64_t n = 0;; ++n) {
        std::string name = bank::piece_name(base, n);
        std::uint64_t size = 0;
        if (!plat::size_of_path_utf8(name.c_str(), size, err))
            return names;
        names.push_back(name);
    }
}

void write_bank(const std::string& path, const std::vector<std::uint8_t>& contents) {
    // Only a regular file is replaced, and never through a symbolic link:
    // the rename would put the bank in the link's place and leave its
    // target as it was. A bank that does not exist yet is made.
    plat::path_kind kind = plat::kind_of_path_utf8(path.c_str());
    if (kind == plat::path_kind::other)
        throw join_failure{"error: " + path + " is not a regular file"};
    // Nothing is made, nor replaced, on a guess.
    if (kind == plat::path_kind::unknown)
        throw join_failure{"error: can't write " + path};
    plat::error_code err = 0;
    // A bank that is replaced keeps its access; one that cannot be opened
    // could not give it, and is left alone.
    plat::file_ptr old;
    if (kind == plat::path_kind::regular) {
        old = plat::open_read_utf8(path.c_str(), err);
        if (!old)
            throw join_failure{"error: can't write " + path};
    }
    plat::replacement_file joined;
    bool created = joined.create(path, old.get(), err);
    if (!created || !plat::write_all(joined.get(), contents.data(), contents.size(), err) ||
        !joined.commit(old, err))
        throw join_failure{joined.target_changed ? "error: " + path + " changed while it was read"
                                                 : "error: can't write " + path};
}

void join(const std::vector<std::string>& args) {
    const std::string& bank_path = args[0];
    std::vector<std::string> names(args.begin() + 1, args.end());
    if (names.empty())
        names = default_pieces(bank_path);
    if (names.empty())
        throw join_failure{"error: no pieces for " + bank_path};
    std::vector<std::vector<std::uint8_t>> pieces;
    for (const std::string& name : names)
        pieces.push_back(read_piece(name));
    std::vector<std::uint8_t> joined;
    if (!bank::join_bank(pieces, joined))
        throw join_failure{"error: too many pieces"};
    // The listing is made before the bank is written: once the bank is in
    // place, running out of memory must not turn its success into status 1.
    std::string listing = bank::listing(bank::strip_extension(bank_path), bank::layout(pieces));
    write_bank(bank_path, joined);
    plat::console_write(listing);
}

}  // namespace

int main(int argc, char** argv) {
    plat::start_program();
    std::vector<std::string> args = plat::utf8_arguments(argc, argv);
    int status = 0;
    if (args.empty()) {
        plat::console_line("usage: tabjoin <bank> [<piece>...]");
        status = 1;
    } else {
        try {
            join(args);
        } catch (const join_failure& failure) {
            plat::console_line(failure.line);
            status = 1;
        } catch (const std::bad_alloc&) {
            plat::console_line("error: out of memory");
            status = 1;
        }
    }
    plat::console_flush();
    return status;
}
