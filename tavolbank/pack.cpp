// tavol pack: the bank again from an unpacked folder, by the rules of
// folder_model (every limit of the format checked and the result proved in
// memory) before it replaces anything.
#include <set>
#include <string>
#include <vector>

#include "cli/program.h"
#include "platform/console.h"
#include "platform/files.h"
#include "safefile/replacement_file.h"
#include "tavolbank/bank_model.h"
#include "tavolbank/commands.h"
#include "tavolbank/files.h"
#include "tavolbank/folder_model.h"
#include "tavolbank/manifest.h"

namespace tavolbank {
namespace {

// The names of the folder's files, without their folder.
std::set<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    plat::error_code err = 0;
    // The call lists what lies beside a path, so the name "x" only serves to point into dir.
    // file_name_of then cuts each result to the plain name that the manifest uses.
    if (!plat::names_beside_utf8(in_folder(dir, "x").c_str(), names, err))
        throw cli::failure{"error: can't read the folder " + dir + cli::why(err)};
    std::set<std::string> found;
    for (const std::string& n : names)
        found.insert(file_name_of(n));
    return found;
}

// The bank being replaced: open, and whether it is still the one the
// folder was unpacked from.
struct old_bank {
    // Stays open from the read until write_bank commits; null when there is no file to replace.
    plat::file_ptr f;
    std::vector<std::uint8_t> contents;
    bool unchanged = false;
};

old_bank open_old(const std::string& path, const manifest& m, bool force) {
    old_bank old;
    plat::error_code err = 0;
    plat::path_kind kind = plat::kind_of_path_utf8(path.c_str(), err);
    // Nothing to replace is no error: f stays null and unchanged stays false.
    if (kind == plat::path_kind::missing)
        return old;
    // -f doesn't lift this rule, which holds for whatever is there but a regular file.
    if (kind != plat::path_kind::regular)
        throw cli::failure{"error: " + path + " is not a regular file"};
    old.f = plat::open_read_deny_writers_utf8(path.c_str(), err);
    if (!old.f)
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    old.contents = read_open_file(old.f.get(), path);
    old.unchanged = is_unpacked_bank(m, old.contents);
    // With -f another file may be replaced, but unchanged stays false, so pack_folder takes no
    // stored bytes from it.
    if (!old.unchanged && !force)
        throw cli::failure{"error: " + path + " is not the bank the folder was unpacked from (-f replaces it)"};
    return old;
}

void write_bank(const std::string& path, old_bank& old, const bytes& b) {
    plat::error_code err = 0;
    safefile::replacement_file joined;
    // The old file's handle goes to create and again to commit; for a new bank it is null.
    bool created = joined.create(path, old.f.get(), err);
    if (!created && joined.owner_differs)
        throw cli::failure{"error: " + path + " is another user's file (a new one in its place would be yours)"};
    // Permissions that can't be set give only a warning, and the write goes on.
    if (created && joined.mode_not_set != 0)
        plat::error_line("warning: can't set the permissions of " + path + cli::why(joined.mode_not_set));
    // A failed step keeps the later ones from running, so err still holds its error when the
    // message is made.
    bool written = created && plat::write_all(joined.get(), b.data(), b.size(), err);
    if (!written || !joined.commit(old.f, err))
        throw cli::failure{joined.target_changed ? "error: " + path + " changed while it was read"
                                                 : "error: can't write " + path + cli::why(err)};
}

// "out/kit/" becomes "out/kit", for which folder_of gives "out/", so the bank lands beside the
// folder and not in it. A lone "/" is kept, since cutting it would leave an empty path.
std::string without_trailing_separators(std::string dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

}  // namespace

// Takes the same steps as pack_in_memory, with each file read from disk when its turn comes.
// write_bank is the last step that can fail on a rule or a file, so an error before it leaves the
// old bank as it was.
int pack_folder(const options& o) {
    std::string dir = o.operands.front();
    if (!plat::is_folder_utf8(dir.c_str()))
        throw cli::failure{"error: " + dir + " is not a folder"};
    // The rules' messages name the files after the folder as given.
    std::string shown = in_folder(dir, "");
    try {
        manifest m = folder_manifest(read_plain_file(in_folder(dir, manifest_name)), shown);
        check_folder_names(m, names_in(dir), shown);
        take_rest(m, read_plain_file(in_folder(dir, m.rest_file)), shown);
        std::string bank_path = o.output.empty() ? folder_of(without_trailing_separators(dir)) + m.bank_name : o.output;
        // Opened before the pieces are read: an unchanged bank can supply their stored bytes, and
        // one that may not be replaced ends the run before any encoding.
        old_bank old = open_old(bank_path, m, o.force);
        std::vector<bytes> stored, decoded;
        std::size_t changed = 0;
        for (std::size_t k = 0; k < m.model.pieces.size(); ++k) {
            piece_out p = piece_from_file(m, k, read_plain_file(in_folder(dir, m.piece_files[k])),
                                          old.unchanged ? &old.contents : nullptr, bank_path);
            changed += p.changed ? 1 : 0;
            stored.push_back(std::move(p.stored));
            decoded.push_back(std::move(p.decoded));
        }
        bytes b = bank_of_pieces(m, stored, decoded, shown, bank_path);
        write_bank(bank_path, old, b);
        if (!o.quiet)
            plat::error_line(bank_path + ": " + std::to_string(stored.size()) + " pieces from " + dir + ", " +
                             std::to_string(changed) + " changed");
    } catch (const pack_failure& f) {
        // The rules' texts come without "error: ", so it is added here. A cli::failure from
        // reading or writing has it already and passes this handler by.
        throw cli::failure{"error: " + f.text};
    }
    return 0;
}

}  // namespace tavolbank
