/*
 * Writes the manifest and the bank listing as JSON, and reads a manifest back, checking each field
 * it takes. Reading starts in read_manifest, which looks at the format and version and then hands
 * the tree to read_fields, read_piece and the small field helpers. A helper that finds a wrong
 * value throws bad_field with the path of that field; read_manifest catches it and returns false
 * with the reason, so callers see no exception for a bad field. Writing shares piece_json between
 * the manifest and the listing, so that both describe a piece alike.
 */
#include "tavolbank/manifest.h"

#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

namespace tavolbank {
namespace {

using json = nlohmann::ordered_json;

// The keys come out in the order they are set, as ordered_json keeps it. original_size is there
// for a plain piece too, as null, so each piece has the same keys.
json piece_json(const piece_model& p) {
    json j;
    j["number"] = p.at.number;
    j["offset"] = p.at.offset;
    j["size"] = p.at.size;
    j["compressed"] = p.compressed;
    j["original_size"] = p.compressed ? json(p.original_size) : json(nullptr);
    return j;
}

// A checked manifest's field: the reason names where it is.
struct bad_field {
    std::string why;
};

// where is the path up to the field with its dot, so "bank." and "size" give "bank.size is
// missing". The result points into j, which has to outlive it.
const json& field(const json& j, const char* name, const std::string& where) {
    if (!j.is_object() || !j.contains(name))
        throw bad_field{where + name + " is missing"};
    return j.at(name);
}

std::uint64_t number_field(const json& j, const char* name, const std::string& where, std::uint64_t most) {
    const json& v = field(j, name, where);
    // A negative number or a fraction is not held as unsigned, so -1 and 1.5 fail here. The upper
    // bound is what lets callers cast to a narrower type without loss.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > most)
        throw bad_field{where + name + " is not a number from 0 to " + std::to_string(most)};
    return v.get<std::uint64_t>();
}

std::uint64_t sum_field(const json& j, const char* name, const std::string& where) {
    const json& v = field(j, name, where);
    std::uint64_t sum = 0;
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), sum, 16);
        // All three tests are needed: the length refuses "2a" without its leading zeros, and the
        // end refuses "0123456789abcdeg", where the parse stops at the g.
        if (s.size() == 16 && error == std::errc() && end == s.data() + s.size())
            return sum;
    }
    throw bad_field{where + name + " is not 16 hex digits"};
}

std::string file_field(const json& j, const char* name, const std::string& where) {
    const json& v = field(j, name, where);
    // The name is later joined to a folder, and one with a separator could lead out of it.
    if (!v.is_string() || !plain_file_name(v.get<std::string>()))
        throw bad_field{where + name + " is not a plain file name in the folder"};
    return v.get<std::string>();
}

encoder encoder_field(const json& j, const std::string& where) {
    const json& v = field(j, "encoder", where);
    if (v.is_null())
        return encoder::none;
    if (v == "classic")
        return encoder::classic;
    if (v == "optimal")
        return encoder::optimal;
    throw bad_field{where + "encoder is not \"classic\", \"optimal\" or null"};
}

piece_model read_piece(const json& j, std::size_t k, std::string& file) {
    std::string where = "pieces[" + std::to_string(k) + "].";
    piece_model p;
    // The number has to be the place in the list, so that a piece can be found by its index and
    // none is skipped or doubled.
    if (number_field(j, "number", where, SIZE_MAX) != k)
        throw bad_field{where + "number is not " + std::to_string(k)};
    p.at.number = static_cast<std::int64_t>(k);
    p.at.offset = number_field(j, "offset", where, UINT64_MAX);
    p.at.size = static_cast<std::uint32_t>(number_field(j, "size", where, 65535));
    file = file_field(j, "file", where);
    const json& c = field(j, "compressed", where);
    if (!c.is_boolean())
        throw bad_field{where + "compressed is not true or false"};
    p.compressed = c.get<bool>();
    p.stored_sum = sum_field(j, "stored_xxh3", where);
    // For a piece that is not compressed these three fields are not looked at, so whatever they
    // hold is no error.
    if (p.compressed) {
        p.original_size = static_cast<std::uint32_t>(number_field(j, "original_size", where, UINT32_MAX));
        p.made_by = encoder_field(j, where);
        p.decoded_sum = sum_field(j, "decoded_xxh3", where);
    }
    return p;
}

// Fills m as it goes, so a failure halfway leaves it partly set. The bytes of the rest are not in
// the manifest; take_rest adds them later.
void read_fields(const json& j, manifest& m) {
    const json& bank = field(j, "bank", "");
    m.bank_name = file_field(bank, "name", "bank.");
    m.model.size = number_field(bank, "size", "bank.", UINT64_MAX);
    m.model.sum = sum_field(bank, "xxh3", "bank.");
    const json& rest = field(j, "rest", "");
    m.rest_file = file_field(rest, "file", "rest.");
    // Needed only for the sum at the end and not kept in m.
    std::uint64_t rest_size = number_field(rest, "size", "rest.", UINT64_MAX);
    m.model.head_size = static_cast<std::size_t>(number_field(rest, "head_size", "rest.", 40));
    m.model.rest_sum = sum_field(rest, "xxh3", "rest.");
    // manifest_text writes no field for this one, so it is set rather than read.
    m.model.shape.clean = true;
    m.model.shape.entries_read = static_cast<std::size_t>(number_field(rest, "entries_read", "rest.", SIZE_MAX));
    m.model.shape.data_end = number_field(rest, "data_end", "rest.", UINT64_MAX);
    const json& pieces = field(j, "pieces", "");
    if (!pieces.is_array())
        throw bad_field{"pieces is not a list"};
    // Starts with the names of the rest and the manifest, so that no piece can use either. Each
    // piece needs a file of its own, since pack_in_memory moves a file out of its map and a second
    // use would find it empty.
    std::set<std::string> names{m.rest_file, manifest_name};
    std::uint64_t in_pieces = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        std::string file;
        m.model.pieces.push_back(read_piece(pieces[k], k, file));
        in_pieces += m.model.pieces.back().at.size;
        if (!names.insert(file).second)
            throw bad_field{"pieces[" + std::to_string(k) + "].file " + file + " is named twice"};
        m.piece_files.push_back(file);
    }
    m.model.shape.pieces = pieces.size();
    // The rest and the pieces have to make up the whole bank: a rest of 100 bytes with pieces of
    // 300 and 600 needs a bank.size of 1000.
    if (rest_size + in_pieces != m.model.size || rest_size < m.model.head_size)
        throw bad_field{"the sizes of the pieces and of rest do not add up to bank.size"};
}

}  // namespace

std::string encoder_name(encoder e) {
    return e == encoder::classic ? "classic" : e == encoder::optimal ? "optimal" : "";
}

bool plain_file_name(const std::string& name) {
    // A NUL is refused as well, because paths go to the platform layer as C strings, which would
    // end there.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Needs a model that holds the rest's bytes, as unpacked_manifest makes it, because the size of
// the rest is taken from them.
std::string manifest_text(const manifest& m) {
    json j;
    j["format"] = "tavol-manifest";
    j["format_version"] = format_version;
    j["bank"] = {{"name", m.bank_name}, {"size", m.model.size}, {"xxh3", checksum_text(m.model.sum)}};
    j["rest"] = {{"file", m.rest_file},
                 {"size", m.model.rest.size()},
                 {"head_size", m.model.head_size},
                 {"entries_read", m.model.shape.entries_read},
                 {"data_end", m.model.shape.data_end},
                 {"xxh3", checksum_text(m.model.rest_sum)}};
    j["pieces"] = json::array();
    for (std::size_t k = 0; k < m.model.pieces.size(); ++k) {
        const piece_model& p = m.model.pieces[k];
        json pj = piece_json(p);
        pj["file"] = m.piece_files[k];
        pj["encoder"] = p.made_by == encoder::none ? json(nullptr) : json(encoder_name(p.made_by));
        pj["stored_xxh3"] = checksum_text(p.stored_sum);
        pj["decoded_xxh3"] = p.compressed ? json(checksum_text(p.decoded_sum)) : json(nullptr);
        j["pieces"].push_back(pj);
    }
    // replace writes U+FFFD for bytes that are not valid UTF-8, where the default handler would
    // throw.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool read_manifest(const std::string& text, manifest& m, std::string& why) {
    // With false as the last argument the parser doesn't throw on bad text but returns a discarded
    // value.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        why = "it is not JSON";
        return false;
    }
    try {
        if (field(j, "format", "") != "tavol-manifest")
            throw bad_field{"format is not \"tavol-manifest\""};
        std::uint64_t version = number_field(j, "format_version", "", UINT32_MAX);
        // Tested before read_fields, so a manifest of a newer version is refused for its version
        // and not for a field that may have changed.
        if (version > static_cast<std::uint64_t>(format_version))
            throw bad_field{"its format_version " + std::to_string(version) + " is newer than this tavol's " +
                            std::to_string(format_version) + "; a newer tavol packs it"};
        if (version < 1)
            throw bad_field{"format_version is not 1"};
        read_fields(j, m);
    } catch (const bad_field& b) {
        // m may be partly filled by now, so a caller must not use it after false.
        why = b.why;
        return false;
    }
    return true;
}

// not_in_pieces is counted from the rest's bytes, so each model has to come with them.
std::string listing_json(const std::vector<listed_bank>& banks) {
    json j;
    j["format"] = "tavol-list";
    j["format_version"] = format_version;
    j["banks"] = json::array();
    for (const listed_bank& b : banks) {
        json bj;
        bj["bank"] = b.path;
        bj["size"] = b.model.size;
        bj["xxh3"] = checksum_text(b.model.sum);
        bj["not_in_pieces"] = b.model.rest.size();
        bj["pieces"] = json::array();
        for (const piece_model& p : b.model.pieces) {
            json pj = piece_json(p);
            pj["name"] = bank::piece_name(b.base, p.at.number);
            bj["pieces"].push_back(pj);
        }
        j["banks"].push_back(bj);
    }
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace tavolbank
