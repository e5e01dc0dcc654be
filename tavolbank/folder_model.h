#pragma once
// tavol's rules between a bank and the folder it unpacks to, over bytes and
// names alone: which files the folder holds and what is in them, and the
// way back, each limit checked in the order tavol pack checks it, before
// anything is written. tavol reads and writes the files around these; the
// web page runs them over the files it is given.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tavolbank/bank_model.h"
#include "tavolbank/manifest.h"

namespace tavolbank {

// A rule of tavol pack broken: `text` is its message after "error: ".
// The files in it are named after the `folder` given (tavol's "DIR/", or ""
// for their plain names).
struct pack_failure {
    std::string text;
};

// The name of the pieces' files of a bank file named `file_name`: the name
// without its extension, never anything read from the bank.
std::string file_stem(const std::string& file_name);

// The folder `tavol unpack` makes for a bank file named `file_name`: its
// stem, or NAME.d for a name without an extension.
std::string unpack_folder_name(const std::string& file_name);

// The manifest `tavol unpack` writes for the bank `contents` (no_bank_reason
// empty) named `file_name`, its pieces' encoders found. The files are each
// piece's file_bytes, `model.rest` and the manifest_text, in that order.
manifest unpacked_manifest(std::span<const std::uint8_t> contents, const std::string& file_name);

// The manifest read from the folder's manifest_name file.
manifest folder_manifest(std::span<const std::uint8_t> text, const std::string& folder);

// Every file `found` in the folder is one the manifest names, and every one
// it names is there: a piece renamed, added or lost is not guessed at.
void check_folder_names(const manifest& m, const std::set<std::string>& found, const std::string& folder);

// The rest's file, as it was unpacked, into `m.model.rest`.
void take_rest(manifest& m, bytes rest, const std::string& folder);

// Whether `contents` is the bank the folder was unpacked from.
bool is_unpacked_bank(const manifest& m, std::span<const std::uint8_t> contents);

// Piece k's stored bytes from its `file`: as they were where the file is
// unchanged (from `unpacked_bank`, the bank it was unpacked from, when that
// is at hand, else from the encoder that made them), encoded again where it
// changed; its size within the format's. `bank_name` names the bank in the
// failure of an unchanged piece no encoder makes.
struct piece_out {
    bytes stored;
    bytes decoded;  // a compressed piece's file
    bool changed = false;
};
piece_out piece_from_file(const manifest& m, std::size_t k, bytes file, const bytes* unpacked_bank,
                          const std::string& bank_name);

// The bank of the pieces' `stored` bytes with the rest's, proved to split
// back into them and each compressed one to decode to its `decoded` file.
bytes bank_of_pieces(const manifest& m, std::span<const bytes> stored, std::span<const bytes> decoded,
                     const std::string& folder, const std::string& bank_name);

// `tavol pack` over a folder's files by their plain names (taken from
// `files`): the bank and its name. `beside`, when given, is the file of the
// manifest's bank name beside the folder, which tavol pack would replace:
// the pieces no encoder makes are taken from it where it is still the bank
// the folder was unpacked from.
using folder_files = std::map<std::string, bytes>;
struct packed_bank {
    std::string name;
    bytes data;
    std::size_t changed = 0;  // pieces encoded again or changed
};
packed_bank pack_in_memory(folder_files& files, const bytes* beside = nullptr);

}  // namespace tavolbank
