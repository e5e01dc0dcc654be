// tavol pack: the bank again from an unpacked folder, every limit of the
// format checked and the result proved in memory before it replaces
// anything.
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
#include "tavolbank/manifest.h"

namespace tavolbank {
namespace {

std::string piece_label(const manifest& m, std::size_t k) {
    return "piece " + std::to_string(k) + " (" + m.piece_files[k] + ")";
}

manifest read_folder_manifest(const std::string& dir) {
    std::string path = in_folder(dir, manifest_name);
    std::vector<std::uint8_t> data = read_plain_file(path);
    manifest m;
    std::string why;
    if (!read_manifest(std::string(data.begin(), data.end()), m, why))
        throw cli::failure{"error: " + path + " is not a manifest tavol can pack: " + why};
    return m;
}

// Every file of the folder is one the manifest names, and every one it
// names is there: a piece renamed, added or lost is not guessed at.
void check_folder(const std::string& dir, const manifest& m) {
    std::set<std::string> named(m.piece_files.begin(), m.piece_files.end());
    named.insert(m.rest_file);
    named.insert(manifest_name);
    std::vector<std::string> names;
    plat::error_code err = 0;
    if (!plat::names_beside_utf8(in_folder(dir, "x").c_str(), names, err))
        throw cli::failure{"error: can't read the folder " + dir + cli::why(err)};
    std::set<std::string> found;
    for (const std::string& n : names)
        found.insert(file_name_of(n));
    for (const std::string& n : found)
        if (named.count(n) == 0)
            throw cli::failure{"error: " + in_folder(dir, n) + " is no file of " + manifest_name +
                               " (a piece renamed or added? nothing is packed)"};
    for (const std::string& n : named)
        if (found.count(n) == 0)
            throw cli::failure{"error: " + in_folder(dir, n) + " is missing (" + manifest_name + " names it)"};
}

// The bank being replaced: open, and whether it is still the one the
// folder was unpacked from.
struct old_bank {
    plat::file_ptr f;
    std::vector<std::uint8_t> contents;
    bool unchanged = false;
};

old_bank open_old(const std::string& path, const manifest& m, bool force) {
    old_bank old;
    plat::error_code err = 0;
    plat::path_kind kind = plat::kind_of_path_utf8(path.c_str(), err);
    if (kind == plat::path_kind::missing)
        return old;
    if (kind != plat::path_kind::regular)
        throw cli::failure{"error: " + path + " is not a regular file"};
    old.f = plat::open_read_deny_writers_utf8(path.c_str(), err);
    if (!old.f)
        throw cli::failure{"error: can't read " + path + cli::why(err)};
    old.contents = read_open_file(old.f.get(), path);
    old.unchanged = old.contents.size() == m.model.size && checksum(old.contents) == m.model.sum;
    if (!old.unchanged && !force)
        throw cli::failure{"error: " + path + " is not the bank the folder was unpacked from (-f replaces it)"};
    return old;
}

// The stored bytes of piece k from its file: as they were where the file
// is unchanged, encoded again where it changed.
struct piece_out {
    bytes stored;
    bytes decoded;  // a compressed piece's file
    bool changed = false;
};

piece_out stored_piece(const manifest& m, std::size_t k, const std::string& dir, const old_bank& old,
                       const std::string& bank_path) {
    const piece_model& p = m.model.pieces[k];
    bytes file = read_plain_file(in_folder(dir, m.piece_files[k]));
    std::uint64_t sum = checksum(file);
    piece_out out;
    if (!p.compressed) {
        out.changed = sum != p.stored_sum || file.size() != p.at.size;
        out.stored = std::move(file);
        return out;
    }
    if (file.size() > UINT32_MAX)
        throw cli::failure{"error: " + piece_label(m, k) + " is " + std::to_string(file.size()) +
                           " bytes decoded (a compressed piece holds 4294967295 at most)"};
    out.changed = sum != p.decoded_sum || file.size() != p.original_size;
    // Unchanged: the stored bytes from the bank it was unpacked from while
    // that is unchanged (the same bytes the encoder would make, without its
    // work), else from the encoder that made them.
    if (!out.changed && old.unchanged) {
        std::span<const std::uint8_t> s = stored_bytes(old.contents, p.at);
        out.stored.assign(s.begin(), s.end());
    } else if (out.changed || p.made_by != encoder::none) {
        out.stored = encode_piece(p.made_by, file);
    } else {
        throw cli::failure{"error: " + piece_label(m, k) +
                           " is unchanged, but no encoder of tavol makes its stored bytes, and " + bank_path +
                           ", which holds them, is gone or changed: put the bank it was unpacked from back there"};
    }
    if (!out.changed && checksum(out.stored) != p.stored_sum)
        throw cli::failure{"error: " + piece_label(m, k) + " does not encode to its stored bytes again"};
    out.decoded = std::move(file);
    return out;
}

void check_size(const manifest& m, std::size_t k, const bytes& stored) {
    const char* form = m.model.pieces[k].compressed ? " bytes compressed" : " bytes";
    if (stored.empty() || stored.size() > 65535)
        throw cli::failure{"error: " + piece_label(m, k) + " is " + std::to_string(stored.size()) + form +
                           " (a piece holds 1 to 65535 bytes); nothing is written"};
}

void write_bank(const std::string& path, old_bank& old, const bytes& b) {
    plat::error_code err = 0;
    safefile::replacement_file joined;
    bool created = joined.create(path, old.f.get(), err);
    if (!created && joined.owner_differs)
        throw cli::failure{"error: " + path + " is another user's file (a new one in its place would be yours)"};
    if (created && joined.mode_not_set != 0)
        plat::error_line("warning: can't set the permissions of " + path + cli::why(joined.mode_not_set));
    bool written = created && plat::write_all(joined.get(), b.data(), b.size(), err);
    if (!written || !joined.commit(old.f, err))
        throw cli::failure{joined.target_changed ? "error: " + path + " changed while it was read"
                                                 : "error: can't write " + path + cli::why(err)};
}

std::string without_trailing_separators(std::string dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    return dir;
}

}  // namespace

int pack_folder(const options& o) {
    std::string dir = o.operands.front();
    if (!plat::is_folder_utf8(dir.c_str()))
        throw cli::failure{"error: " + dir + " is not a folder"};
    manifest m = read_folder_manifest(dir);
    check_folder(dir, m);
    bytes rest = read_plain_file(in_folder(dir, m.rest_file));
    if (rest.size() < m.model.head_size || checksum(rest) != m.model.rest_sum)
        throw cli::failure{"error: " + in_folder(dir, m.rest_file) +
                           " changed (the bank's bytes in no piece are kept as they were unpacked)"};
    m.model.rest = std::move(rest);
    std::string bank_path = o.output.empty() ? folder_of(without_trailing_separators(dir)) + m.bank_name : o.output;
    old_bank old = open_old(bank_path, m, o.force);
    std::vector<bytes> stored, decoded;
    std::vector<bool> compressed;
    std::size_t changed = 0;
    for (std::size_t k = 0; k < m.model.pieces.size(); ++k) {
        piece_out p = stored_piece(m, k, dir, old, bank_path);
        check_size(m, k, p.stored);
        changed += p.changed ? 1 : 0;
        stored.push_back(std::move(p.stored));
        decoded.push_back(std::move(p.decoded));
        compressed.push_back(m.model.pieces[k].compressed);
    }
    bytes b;
    rebuilt how = rebuild_bank(m.model, stored, b);
    if (how == rebuilt::too_many)
        throw cli::failure{"error: too many pieces: " + std::to_string(stored.size()) +
                           " (a bank holds 20, more only when the data spells their sizes)"};
    if (how == rebuilt::kept_bytes_change_split)
        throw cli::failure{"error: the bytes of " + in_folder(dir, m.rest_file) + " would change how " + bank_path +
                           " splits"};
    if (!prove_bank(b, stored, decoded, compressed))
        throw cli::failure{"error: the new " + bank_path + " would not split back into its pieces; nothing is written"};
    write_bank(bank_path, old, b);
    if (!o.quiet)
        plat::error_line(bank_path + ": " + std::to_string(stored.size()) + " pieces from " + dir + ", " +
                         std::to_string(changed) + " changed");
    return 0;
}

}  // namespace tavolbank
