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
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/signals.h"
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

struct bank_contents {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length = 0;
    plat::file_stamp stamp;  // which file was read, so that no piece can overwrite it
    // Kept open until the pieces are written: they get no access it lacks.
    plat::file_ptr file;
};

// Reads the whole bank with one request. Anything that goes wrong, a short
// read included, is a file failure.
bank_contents read_contents(const std::string& path) {
    plat::error_code err = 0;
    plat::file_ptr f = plat::open_read_deny_writers_utf8(path.c_str(), err);
    if (!f)
        throw file_failure(path, err);
    std::uint64_t size = 0;
    bank_contents contents;
    if (!plat::size_of_file(f.get(), size, err) || !plat::stamp_of_file(f.get(), contents.stamp, err))
        throw file_failure(path, err);
    // The contents' length is a 32-bit quantity; a larger bank cannot be held.
    if (size > UINT32_MAX)
        throw std::bad_alloc();
    contents.length = static_cast<std::size_t>(size);
    contents.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(contents.length);
    if (!plat::read_exact(f.get(), contents.bytes.get(), contents.length, err))
        throw file_failure(path, err);
    contents.file = std::move(f);
    return contents;
}

// Creates the piece file and writes the piece straight from the contents.
// The file is created (and so emptied) before the range check, and stays as
// it is when a later step fails. A file of another user's at its name is
// refused untouched, and a new one gets no access that the bank lacks.
void write_piece(const std::string& name, const bank::piece& p, const bank_contents& contents) {
    // An input named like one of its own pieces (bank.000, or any other name
    // of that file) would be emptied here; refuse rather than lose the bank.
    plat::file_stamp existing;
    if (plat::stamp_of_path_utf8(name.c_str(), existing) && existing.id == contents.stamp.id)
        throw create_failure(name);
    plat::error_code err = 0;
    plat::file_ptr f = plat::create_or_empty_utf8(name.c_str(), contents.file.get(), err);
    if (!f)
        throw create_failure(name);
    if (!bank::piece_in_contents(p, contents.length))
        throw out_of_range(53);
    if (!plat::write_all(f.get(), contents.bytes.get() + p.offset, p.size, err))
        throw split_failure{"unable to write to stream"};
    // A failed close can be the report of a delayed write: the piece is not
    // known to be whole.
    if (!plat::close_file(f, err))
        throw split_failure{"unable to write to stream"};
}

void split_bank_file(const std::string& path) {
    if (!bank::is_well_formed_utf8(path))
        throw split_failure{"4invalid UTF-8 sequence"};
    std::uint64_t input_size = 0;
    plat::error_code err = 0;
    if (!plat::size_of_path_utf8(path.c_str(), input_size, err))
        throw file_failure(path, err);
    bank_contents contents = read_contents(path);
    std::string base = bank::strip_extension(path);

    // The listing goes out row by row, each before its piece is written, so
    // that a failure line stands under the row of the piece that failed.
    plat::console_write(bank::listing_head());
    std::span<const std::uint8_t> bytes(contents.bytes.get(), contents.length);
    bank::table_walk walk;
    bank::piece p{};
    for (;;) {
        bank::walk_step step = bank::next_piece(walk, bytes, input_size, p);
        if (step == bank::walk_step::table_overrun)
            throw out_of_range(44);
        if (step == bank::walk_step::end)
            break;
        std::string name = bank::piece_name(base, p.number);
        plat::console_line(bank::listing_row(p, name));
        write_piece(name, p, contents);
    }
    if (!plat::close_file(contents.file, err))
        throw file_failure(path, err);
    plat::console_line(bank::listing_bottom);
}

}  // namespace

int main(int argc, char** argv) {
    // SIGPIPE ignored among others: a reader of the listing that goes away
    // never stops the splitting.
    plat::start_program();
    std::vector<std::string> args;
    try {
        args = plat::utf8_arguments(argc, argv);
    } catch (const std::bad_alloc&) {
        plat::console_line("catch Out of memory");
    }
    for (const std::string& arg : args) {
        try {
            split_bank_file(arg);
        } catch (const split_failure& failure) {
            plat::console_write("catch ");
            plat::console_line(failure.text);
        } catch (const std::bad_alloc&) {
            plat::console_line("catch Out of memory");
        }
    }
    // The status is 0 whatever the listing met, as the manual promises: a
    // console that failed changes neither the pieces nor the status.
    (void)plat::console_finish();
    return 0;
}
