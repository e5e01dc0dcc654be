/*
 * Turns a bank's bytes into the manifest of its folder, and a folder's files back into a bank,
 * without touching the disk. On the way back the manifest is read first, then the names are
 * compared, the rest is checked and taken, each piece is brought to its stored form, and the bank
 * is put together and proved. pack_in_memory runs this whole path over a map of files; a caller
 * that reads from disk can take the same steps one by one. The lists of pieces share one index k,
 * and a broken rule throws pack_failure.
 */
#include "tavolbank/folder_model.h"

#include <cstdint>
#include <utility>

#include "splitter/bank.h"

namespace tavolbank {
namespace {

std::string piece_label(const manifest& m, std::size_t k) {
    return "piece " + std::to_string(k) + " (" + m.piece_files[k] + ")";
}

// The limit is on the stored form: a compressed piece may come from a file far above 65535 bytes
// as long as its encoded bytes fit.
void check_size(const manifest& m, std::size_t k, const bytes& stored) {
    const char* form = m.model.pieces[k].compressed ? " bytes compressed" : " bytes";
    if (stored.empty() || stored.size() > 65535)
        throw pack_failure{piece_label(m, k) + " is " + std::to_string(stored.size()) + form +
                           " (a piece holds 1 to 65535 bytes); nothing is written"};
}

// A file the manifest names, taken out of `files` (check_folder_names
// has seen it there).
bytes take_file(folder_files& files, const std::string& name) { return std::move(files.at(name)); }

}  // namespace

std::string file_stem(const std::string& file_name) {
    // Only the last dot counts: "kit.v2.bin" gives "kit.v2", while "kit" and ".bin" stay whole, so
    // a name that is not empty never gives an empty stem.
    std::size_t dot = file_name.rfind('.');
    return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

std::string unpack_folder_name(const std::string& file_name) {
    std::size_t dot = file_name.rfind('.');
    // Without an extension the stem would be the bank's own name, which a folder beside it can't
    // share: "kit" gives "kit.d" and ".bin" gives ".bin.d".
    return dot == std::string::npos || dot == 0 ? file_name + ".d" : file_name.substr(0, dot);
}

manifest unpacked_manifest(std::span<const std::uint8_t> contents, const std::string& file_name) {
    manifest m;
    m.model = model_of(contents, true);
    m.bank_name = file_name;
    std::string stem = file_stem(file_name);
    // Filled in the order of the pieces, so that piece_files[k] is the file of pieces[k]; the way
    // back relies on it.
    for (const piece_model& p : m.model.pieces)
        m.piece_files.push_back(bank::piece_name(stem, p.at.number));
    m.rest_file = stem + ".rest";
    return m;
}

manifest folder_manifest(std::span<const std::uint8_t> text, const std::string& folder) {
    manifest m;
    std::string why;
    if (!read_manifest(std::string(text.begin(), text.end()), m, why))
        throw pack_failure{folder + manifest_name + " is not a manifest tavol can pack: " + why};
    return m;
}

void check_folder_names(const manifest& m, const std::set<std::string>& found, const std::string& folder) {
    std::set<std::string> named(m.piece_files.begin(), m.piece_files.end());
    named.insert(m.rest_file);
    // The manifest lies in the folder too, and without this it would be reported as a stranger.
    named.insert(manifest_name);
    // Strangers are looked for before missing files, so a renamed piece is reported under its new
    // name.
    for (const std::string& n : found)
        if (named.count(n) == 0)
            throw pack_failure{folder + n + " is no file of " + manifest_name +
                               " (a piece renamed or added? nothing is packed)"};
    for (const std::string& n : named)
        if (found.count(n) == 0)
            throw pack_failure{folder + n + " is missing (" + manifest_name + " names it)"};
}

void take_rest(manifest& m, bytes rest, const std::string& folder) {
    // Unlike a piece, the rest may not be edited, so its checksum has to match; the size test
    // makes sure it still holds the whole head.
    if (rest.size() < m.model.head_size || checksum(rest) != m.model.rest_sum)
        throw pack_failure{folder + m.rest_file +
                           " changed (the bank's bytes in no piece are kept as they were unpacked)"};
    m.model.rest = std::move(rest);
}

bool is_unpacked_bank(const manifest& m, std::span<const std::uint8_t> contents) {
    // The size is compared first, so contents of another length cost no checksum.
    return contents.size() == m.model.size && checksum(contents) == m.model.sum;
}

piece_out piece_from_file(const manifest& m, std::size_t k, bytes file, const bytes* unpacked_bank,
                          const std::string& bank_name) {
    const piece_model& p = m.model.pieces[k];
    // Computed before the file is moved into the result.
    std::uint64_t sum = checksum(file);
    piece_out out;
    if (!p.compressed) {
        // The file is already the stored form here, so it is moved as it is and decoded stays
        // empty.
        out.changed = sum != p.stored_sum || file.size() != p.at.size;
        out.stored = std::move(file);
        check_size(m, k, out.stored);
        return out;
    }
    if (file.size() > UINT32_MAX)
        throw pack_failure{piece_label(m, k) + " is " + std::to_string(file.size()) +
                           " bytes decoded (a compressed piece holds 4294967295 at most)"};
    out.changed = sum != p.decoded_sum || file.size() != p.original_size;
    // Unchanged: the stored bytes from the bank it was unpacked from (the
    // same bytes the encoder would make, without its work), else from the
    // encoder that made them.
    if (!out.changed && unpacked_bank != nullptr) {
        // The offset and size in p.at fit only the bank the manifest describes, so a caller has to
        // pass null for any other.
        std::span<const std::uint8_t> s = stored_bytes(*unpacked_bank, p.at);
        out.stored.assign(s.begin(), s.end());
    } else if (out.changed || p.made_by != encoder::none) {
        // An unchanged file gets here only with a known encoder, a changed one also with
        // encoder::none.
        out.stored = encode_piece(p.made_by, file);
    } else {
        throw pack_failure{piece_label(m, k) + " is unchanged, but no encoder of tavol makes its stored bytes, and " +
                           bank_name +
                           ", which holds them, is gone or changed: put the bank it was unpacked from back there"};
    }
    // An unchanged piece has to give its old stored bytes exactly, whether they were copied or
    // encoded.
    if (!out.changed && checksum(out.stored) != p.stored_sum)
        throw pack_failure{piece_label(m, k) + " does not encode to its stored bytes again"};
    out.decoded = std::move(file);
    check_size(m, k, out.stored);
    return out;
}

// stored and decoded run in step with m.model.pieces; the decoded entry of a piece that is not
// compressed is empty.
bytes bank_of_pieces(const manifest& m, std::span<const bytes> stored, std::span<const bytes> decoded,
                     const std::string& folder, const std::string& bank_name) {
    std::vector<bool> compressed;
    for (const piece_model& p : m.model.pieces)
        compressed.push_back(p.compressed);
    bytes b;
    rebuilt how = rebuild_bank(m.model, stored, b);
    if (how == rebuilt::too_many)
        throw pack_failure{"too many pieces: " + std::to_string(stored.size()) +
                           " (a bank holds 20, more only when the data spells their sizes)"};
    if (how == rebuilt::kept_bytes_change_split)
        throw pack_failure{"the bytes of " + folder + m.rest_file + " would change how " + bank_name + " splits"};
    if (!prove_bank(b, stored, decoded, compressed))
        throw pack_failure{"the new " + bank_name + " would not split back into its pieces; nothing is written"};
    return b;
}

// Moves the rest and the pieces out of files as it goes, so the same map can't be packed a second
// time.
packed_bank pack_in_memory(folder_files& files, const bytes* beside) {
    if (files.count(manifest_name) == 0)
        throw pack_failure{std::string(manifest_name) + " is missing"};
    manifest m = folder_manifest(files.at(manifest_name), "");
    std::set<std::string> found;
    for (const auto& [name, data] : files)
        found.insert(name);
    check_folder_names(m, found, "");
    take_rest(m, take_file(files, m.rest_file), "");
    // A bank that differs from the manifest's is dropped here, so no piece is copied from the
    // wrong bytes.
    const bytes* unpacked_bank = beside != nullptr && is_unpacked_bank(m, *beside) ? beside : nullptr;
    packed_bank out;
    std::vector<bytes> stored, decoded;
    for (std::size_t k = 0; k < m.model.pieces.size(); ++k) {
        piece_out p = piece_from_file(m, k, take_file(files, m.piece_files[k]), unpacked_bank, m.bank_name);
        out.changed += p.changed ? 1 : 0;
        stored.push_back(std::move(p.stored));
        decoded.push_back(std::move(p.decoded));
    }
    out.name = m.bank_name;
    out.data = bank_of_pieces(m, stored, decoded, "", m.bank_name);
    return out;
}

}  // namespace tavolbank
