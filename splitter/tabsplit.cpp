// tabsplit: splits each bank file named on the command line into numbered
// piece files and prints a listing of them. A failing input gets one
// "catch" line and the run goes on with the next; the exit code is always 0,
// which scripts over many banks rely on.
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "splitter/bank.h"
#include "splitter/utf8.h"

namespace {

// Ends the work on one input; the driver prints its text after "catch ".
struct split_failure {
    std::string text;
};

split_failure file_failure(const std::string& path, plat::error_code err) {
    return split_failure{path + ": " + plat::error_text(err)};
}

split_failure out_of_range(int code) {
    return split_failure{"ArrayBoundsError tabsplit(" + std::to_string(code) + ")"};
}

split_failure create_failure(const std::string& name) {
    return split_failure{"Cannot open or create file '" + name + "'"};
}

void print_line(std::string_view line) {
    plat::console_write(line);
    plat::console_write("\n");
}

struct bank_contents {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    plat::file_id id;  // which file was read, so that no piece can overwrite it
};

// Reads the whole bank with one request. Anything that goes wrong, a short
// read or a failed close included, is a file failure.
bank_contents read_contents(const std::string& path) {
    plat::error_code err = 0;
    plat::file_ptr f(plat::open_for_reading(path.c_str(), err));
    if (!f)
        throw file_failure(path, err);
    std::uint64_t size = 0;
    bank_contents bank;
    if (!plat::file_size(f.get(), size, err) || !plat::file_identity(f.get(), bank.id, err))
        throw file_failure(path, err);
    // The contents' length is a 32-bit quantity; a larger bank cannot be held.
    if (size > UINT32_MAX)
        throw std::bad_alloc();
    bank.length = static_cast<std::size_t>(size);
    bank.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(bank.length);
    if (!plat::read_exact(f.get(), bank.bytes.get(), bank.length, err))
        throw file_failure(path, err);
    if (!plat::close_file(f.release(), err))
        throw file_failure(path, err);
    return bank;
}

// Creates the piece file and writes the piece straight from the contents.
// The file is created (and so emptied) before the range check, and stays as
// it is when a later step fails.
void write_piece(const std::string& name, const piece& p, const bank_contents& bank) {
    // An input named like one of its own pieces (bank.000, or any other name
    // of that file) would be emptied here; refuse rather than lose the bank.
    plat::file_id existing;
    if (plat::path_identity(name.c_str(), existing) && existing == bank.id)
        throw create_failure(name);
    plat::error_code err = 0;
    plat::file_ptr f(plat::create_for_writing(name.c_str(), err));
    if (!f)
        throw create_failure(name);
    if (!piece_in_contents(p, bank.length))
        throw out_of_range(53);
    if (!plat::write_all(f.get(), bank.bytes.get() + p.offset, p.size, err))
        throw split_failure{"unable to write to stream"};
    // A failed close can be the report of a delayed write: the piece is not
    // known to be whole.
    if (!plat::close_file(f.release(), err))
        throw split_failure{"unable to write to stream"};
}

void split_bank_file(const std::string& path) {
    if (!is_well_formed_utf8(path))
        throw split_failure{"4invalid UTF-8 sequence"};
    std::uint64_t input_size = 0;
    plat::error_code err = 0;
    if (!plat::path_size(path.c_str(), input_size, err))
        throw file_failure(path, err);
    bank_contents bank = read_contents(path);
    std::string base = strip_extension(path);

    print_line(listing_top);
    print_line(listing_header);
    print_line(listing_top);
    std::span<const std::uint8_t> contents(bank.bytes.get(), bank.length);
    table_walk walk;
    piece p{};
    for (;;) {
        walk_step step = next_piece(walk, contents, input_size, p);
        if (step == walk_step::table_overrun)
            throw out_of_range(44);
        if (step == walk_step::end)
            break;
        std::string name = piece_name(base, p.number);
        print_line(listing_row(p, name));
        write_piece(name, p, bank);
    }
    print_line(listing_bottom);
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::string& arg : plat::utf8_arguments(argc, argv)) {
        try {
            split_bank_file(arg);
        } catch (const split_failure& failure) {
            plat::console_write("catch ");
            print_line(failure.text);
        } catch (const std::bad_alloc&) {
            print_line("catch Out of memory");
        }
    }
    plat::console_flush();
    return 0;
}
