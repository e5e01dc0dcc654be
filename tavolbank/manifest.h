#pragma once
// The manifest of an unpacked bank (tavol.json) and the listing of
// `tavol list --json`, both JSON of the "tavol" family: the format and
// its version first, a reader refusing a version newer than its own. The
// fields are in docs/formats.md and tavol(1).
#include <cstdint>
#include <string>
#include <vector>

#include "tavolbank/bank_model.h"

namespace tavolbank {

inline constexpr int format_version = 1;
inline constexpr const char* manifest_name = "tavol.json";

// A bank as the manifest holds it: its model, and the file of each piece
// and of its own bytes.
struct manifest {
    std::string bank_name;  // the bank's file name, without its folder
    bank_model model;       // without its rest's bytes: those are in rest_file
    std::vector<std::string> piece_files;
    std::string rest_file;
};

std::string manifest_text(const manifest& m);

// The manifest in `text`, checked whole: false with the reason in `why`
// ("it is no JSON: ...", "format_version 2 is newer than this tavol's 1",
// "pieces[3].file: ...").
bool read_manifest(const std::string& text, manifest& m, std::string& why);

// Whether `name` may be a file of the manifest: a plain name in the
// folder, no separator, drive, "." or "..".
bool plain_file_name(const std::string& name);

// `tavol list --json` of these banks: the listing of each, with the piece
// names tabsplit gives (after `bases`).
struct listed_bank {
    std::string path;
    std::string base;
    bank_model model;
};
std::string listing_json(const std::vector<listed_bank>& banks);

std::string encoder_name(encoder e);  // "classic", "optimal"; "" for none

}  // namespace tavolbank
