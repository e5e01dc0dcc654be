// tabjoin: builds a bank from piece files, the reverse of tabsplit. The
// bank is proved in memory to split back into exactly these pieces before
// anything is written, then written beside its final name, flushed, and
// renamed into place, so an existing bank is only ever replaced whole.
// Exit status 0 on success, 1 on failure.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "splitter/bank.h"

namespace {

void print_line(std::string_view line) {
    plat::console_write(line);
    plat::console_write("\n");
}

// Ends the run with one line and status 1.
struct join_failure {
    std::string line;
};

std::vector<std::uint8_t> read_piece(const std::string& name) {
    plat::error_code err = 0;
    plat::file_ptr f(plat::open_for_reading(name.c_str(), err));
    std::uint64_t size = 0;
    if (!f || !plat::file_size(f.get(), size, err))
        throw join_failure{"error: can't open " + name};
    if (size == 0)
        throw join_failure{"error: " + name + " is empty"};
    if (size > 65535)
        throw join_failure{"error: " + name + " is too large"};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!plat::read_exact(f.get(), bytes.data(), bytes.size(), err) || !plat::close_file(f.release(), err))
        throw join_failure{"error: can't open " + name};
    return bytes;
}

// The names tabsplit gives the pieces of `bank`, from 000 up to the first
// number with no file.
std::vector<std::string> default_pieces(const std::string& bank) {
    std::string base = strip_extension(bank);
    std::vector<std::string> names;
    plat::error_code err = 0;
    for (std::int64_t n = 0;; ++n) {
        std::string name = piece_name(base, n);
        std::uint64_t size = 0;
        if (!plat::path_size(name.c_str(), size, err))
            return names;
        names.push_back(name);
    }
}

void write_bank(const std::string& path, const std::vector<std::uint8_t>& bank) {
    plat::error_code err = 0;
    // A bank that is replaced keeps its permissions.
    plat::file_ptr old(plat::open_for_reading(path.c_str(), err));
    std::string temp_path;
    plat::file_ptr temp(plat::create_temp_beside(path.c_str(), old.get(), temp_path, err));
    old.reset();
    if (!temp)
        throw join_failure{"error: can't write " + path};
    if (!plat::write_all(temp.get(), bank.data(), bank.size(), err) || !plat::sync_file(temp.get(), err) ||
        !plat::close_file(temp.release(), err) || !plat::replace_file(temp_path.c_str(), path.c_str(), err)) {
        temp.reset();
        plat::remove_utf8(temp_path.c_str(), err);
        throw join_failure{"error: can't write " + path};
    }
}

void print_listing(const std::string& bank_path, const std::vector<std::vector<std::uint8_t>>& pieces) {
    std::string base = strip_extension(bank_path);
    print_line(listing_top);
    print_line(listing_header);
    print_line(listing_top);
    std::uint64_t offset = bank_data_offset;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        auto number = static_cast<std::int64_t>(k);
        piece p{offset, static_cast<std::uint32_t>(pieces[k].size()), number};
        print_line(listing_row(p, piece_name(base, number)));
        offset += p.size;
    }
    print_line(listing_bottom);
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
    std::vector<std::uint8_t> bank;
    if (!join_bank(pieces, bank))
        throw join_failure{"error: too many pieces"};
    write_bank(bank_path, bank);
    print_listing(bank_path, pieces);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = plat::utf8_arguments(argc, argv);
    int status = 0;
    if (args.empty()) {
        print_line("usage: tabjoin <bank> [<piece>...]");
        status = 1;
    } else {
        try {
            join(args);
        } catch (const join_failure& failure) {
            print_line(failure.line);
            status = 1;
        } catch (const std::bad_alloc&) {
            print_line("error: out of memory");
            status = 1;
        }
    }
    plat::console_flush();
    return status;
}
