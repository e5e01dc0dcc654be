/*
 * Lists and unpacks several banks at once while keeping the output in the order the operands were
 * given. side_by_side hands each operand to a worker that fills only its own report, turning a
 * thrown cli::failure into a line of that report, and print_reports writes them all once the
 * workers have joined. Both commands go through read_bank, which refuses contents that are not a
 * bank before anything is built from them. Unpacking then works out the manifest, prepares the
 * folder and writes the files, in that order.
 */
#include "tavolbank/commands.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "cli/program.h"
#include "platform/console.h"
#include "platform/files.h"
#include "splitter/bank.h"
#include "tavolbank/bank_model.h"
#include "tavolbank/files.h"
#include "tavolbank/folder_model.h"
#include "tavolbank/manifest.h"

namespace tavolbank {
namespace {

// One BANK's outcome, printed by the main thread in the order given.
struct report {
    bool failed = false;
    std::string err;  // diagnostics, each line ended by "\n"
    std::string out;  // its listing
    // Filled by list_banks, which needs it for the JSON listing; unpacking leaves it at its
    // defaults.
    bank_model model;
};

// Runs `work` for 0 .. count-1 on up to `threads` threads and gives the
// reports in order. A failure or a lack of memory ends that one's work.
std::vector<report> side_by_side(std::size_t count, unsigned threads,
                                 const std::function<void(std::size_t, report&)>& work) {
    // Sized in full before any thread starts, so the elements never move and each worker can write
    // to its own without a lock.
    std::vector<report> reports(count);
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        // The atomic increment gives each index to exactly one worker. Every worker takes one
        // index too many before it stops, so `next` ends above `count`.
        for (std::size_t k; (k = next++) < count;) {
            // An exception that escaped a pool thread would end the whole program, so it is caught
            // here and the worker goes on to the next index.
            try {
                work(k, reports[k]);
            } catch (const cli::failure& f) {
                reports[k].failed = true;
                reports[k].err += f.line + "\n";
            } catch (const std::bad_alloc&) {
                reports[k].failed = true;
                reports[k].err += "error: out of memory\n";
            } catch (const std::length_error&) {
                reports[k].failed = true;
                reports[k].err += "error: out of memory\n";
            }
        }
    };
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread works too: 8 threads and 3 banks start two more. With
    // `threads` at 0 or 1 none are started and everything runs here.
    for (unsigned t = 1; t < std::min<std::size_t>(threads, count); ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // the threads started, and this one, do the work
        }
    }
    worker();
    // The workers hold references to `next` and `reports`, so all must have ended before this
    // function returns.
    for (std::thread& t : pool)
        t.join();
    return reports;
}

int print_reports(const std::vector<report>& reports) {
    int status = 0;
    for (const report& r : reports) {
        // Within one report the diagnostics go out before the listing. Any failed report makes the
        // status 1, but the rest are still printed.
        plat::error_write(r.err);
        plat::console_write(r.out);
        if (r.failed)
            status = 1;
    }
    return status;
}

// A BANK read whole; not a bank: a failure that says why.
void read_bank(const std::string& path, std::vector<std::uint8_t>& contents, plat::file_ptr* keep = nullptr) {
    plat::error_code err = 0;
    plat::file_ptr f = plat::open_read_deny_writers_utf8(path.c_str(), err);
    if (!f)
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    contents = read_open_file(f.get(), path);
    std::string reason = no_bank_reason(contents);
    if (!reason.empty())
        throw cli::failure{"error: " + path + " is not a bank: " + reason};
    // Handed over only once the contents have passed as a bank; on a failure the caller's `keep`
    // is untouched. unpack_one asks for it because it passes the open file to each write_new_file.
    if (keep != nullptr)
        *keep = std::move(f);
}

std::string listing_text(const std::string& path, const bank_model& m) {
    std::string text = path + ": " + std::to_string(m.size) + " bytes, " + std::to_string(m.pieces.size()) +
                       " pieces, " + std::to_string(m.rest.size()) + " bytes in no piece\n";
    text += "  piece  offset     size  compressed  original  name\n";
    std::string base = bank::strip_extension(path);
    for (const piece_model& p : m.pieces) {
        char row[96];
        std::snprintf(row, sizeof row, "  %5" PRId64 "  0x%06" PRIx64 "  %5" PRIu32 "  %-10s  ", p.at.number,
                      p.at.offset, p.at.size, p.compressed ? "yes" : "no");
        text += row;
        text += p.compressed ? std::to_string(p.original_size) : std::string("-");
        // Fills the column to 10 characters: 1234 gets 6 spaces and a lone dash gets 9. A
        // ten-digit size would get none, so min caps the length at 9 and one space always remains
        // before the name.
        text.append(p.compressed ? 10 - std::min<std::size_t>(9, std::to_string(p.original_size).size()) : 9, ' ');
        text += bank::piece_name(base, p.at.number) + "\n";
    }
    return text;
}

}  // namespace

int list_banks(const options& o) {
    std::vector<report> reports = side_by_side(o.operands.size(), o.threads, [&](std::size_t k, report& r) {
        std::vector<std::uint8_t> contents;
        read_bank(o.operands[k], contents);
        // The listing shows nothing about encoders, so the costly trial encoding is left out.
        r.model = model_of(contents, false);
        if (!o.json)
            r.out = listing_text(o.operands[k], r.model);
    });
    // With JSON `out` is still empty in every report, so the print_reports call further down
    // writes diagnostics only.
    if (!o.json)
        return print_reports(reports);
    // Failed banks are left out of the JSON, which is printed even if none remain. Moving the
    // models out is fine before print_reports, as that reads only the text and the failed flag.
    std::vector<listed_bank> listed;
    for (std::size_t k = 0; k < reports.size(); ++k)
        if (!reports[k].failed)
            listed.push_back({o.operands[k], bank::strip_extension(o.operands[k]), std::move(reports[k].model)});
    int status = print_reports(reports);
    plat::console_write(listing_json(listed));
    return status;
}

std::string default_folder(const std::string& bank_path) {
    return folder_of(bank_path) + unpack_folder_name(file_name_of(bank_path));
}

namespace {

// The folder to unpack into: made, or there and empty (any with -f), and
// never a link.
void prepare_folder(const std::string& dir, bool force) {
    plat::error_code err = 0;
    if (plat::is_folder_utf8(dir.c_str())) {
        std::vector<std::string> names;
        // The call takes a path and lists what lies beside it, so a made-up name inside `dir`
        // makes it list `dir` itself; no file called x need exist.
        if (!plat::names_beside_utf8(in_folder(dir, "x").c_str(), names, err))
            throw cli::failure{"error: can't read the folder " + dir + cli::why(err)};
        if (!names.empty() && !force)
            throw cli::failure{"error: " + dir + " is not empty (-f unpacks into it)"};
        // With -f the files already there are left in place; nothing is cleared here.
        return;
    }
    plat::path_kind kind = plat::kind_of_path_utf8(dir.c_str(), err);
    // Something other than a folder is in the way, and -f doesn't get past that.
    if (kind != plat::path_kind::missing)
        throw cli::failure{"error: " + dir + " is not a folder"};
    if (!plat::make_folder_utf8(dir.c_str(), err))
        throw cli::failure{"error: can't make the folder " + dir + cli::why(err)};
}

void unpack_one(const std::string& bank_path, const std::string& dir, const options& o, report& r) {
    std::vector<std::uint8_t> contents;
    plat::file_ptr f;
    read_bank(bank_path, contents, &f);
    // Both the bank check and the manifest come before prepare_folder, so a file that is not a
    // bank leaves no empty folder behind.
    manifest m = unpacked_manifest(contents, file_name_of(bank_path));
    prepare_folder(dir, o.force);
    for (std::size_t k = 0; k < m.model.pieces.size(); ++k)
        write_new_file(in_folder(dir, m.piece_files[k]), file_bytes(contents, m.model.pieces[k]), f.get());
    write_new_file(in_folder(dir, m.rest_file), m.model.rest, f.get());
    // The manifest last: a folder that has one is whole.
    std::string text = manifest_text(m);
    write_new_file(in_folder(dir, manifest_name), std::vector<std::uint8_t>(text.begin(), text.end()), f.get());
    // A progress line, not a failure: it goes out with the diagnostics, but `failed` stays false
    // and so does not affect the exit status.
    if (!o.quiet)
        r.err += bank_path + ": " + std::to_string(m.model.pieces.size()) + " pieces into " + dir + "\n";
}

}  // namespace

int unpack_banks(const options& o) {
    // Worked out before any worker starts, so the threads only read it.
    std::vector<std::string> dirs;
    for (const std::string& b : o.operands)
        dirs.push_back(o.folder.empty() ? default_folder(b) : o.folder);
    std::vector<report> reports = side_by_side(o.operands.size(), o.threads, [&](std::size_t k, report& r) {
        // Only earlier operands are compared, so the first to name a folder keeps it whatever the
        // thread timing. With -C and two banks, the first unpacks and the second fails.
        for (std::size_t j = 0; j < k; ++j)
            if (dirs[j] == dirs[k])
                throw cli::failure{"error: " + o.operands[k] + " would unpack into " + dirs[k] + ", as " +
                                   o.operands[j] + " does"};
        unpack_one(o.operands[k], dirs[k], o, r);
    });
    return print_reports(reports);
}

}  // namespace tavolbank
