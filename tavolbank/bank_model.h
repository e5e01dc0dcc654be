#pragma once
// What tavol knows of a bank, in memory, with no file or console in sight:
// its pieces (which are compressed, decoded, and which of our encoders
// makes their stored bytes again), the bytes that belong to no piece, and
// the way back from those to a bank that is proved to split into exactly
// the pieces wanted.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "splitter/bank.h"

namespace tavolbank {

using bytes = std::vector<std::uint8_t>;

// The encoder that gives a piece's stored bytes again from its decoded
// ones: the classic encoder's greedy parse, the optimal parse, or neither.
enum class encoder { none, classic, optimal };

// XXH3, 64 bits: the checksum of the manifest and the listing.
std::uint64_t checksum(std::span<const std::uint8_t> data);
std::string checksum_text(std::uint64_t sum);  // 16 lower-case hex digits

// Why `contents` is no bank, as a clause after "is not a bank: "; empty
// when it is one (its walk ends with every piece inside it).
std::string no_bank_reason(std::span<const std::uint8_t> contents);

// The tavolpack -t verdict: a header and a well-formed payload, whose
// original size is given back.
bool is_compressed(std::span<const std::uint8_t> stored, std::uint32_t& original_size);

// The payload of a well-formed piece decoded: exactly its original size.
bytes decode_piece(std::span<const std::uint8_t> stored, std::uint32_t original_size);

// The header and payload `how` makes of `decoded` (none: classic).
bytes encode_piece(encoder how, std::span<const std::uint8_t> decoded);

struct piece_model {
    bank::piece at;
    bool compressed = false;
    std::uint32_t original_size = 0;  // when compressed
    encoder made_by = encoder::none;
    std::uint64_t stored_sum = 0;
    std::uint64_t decoded_sum = 0;  // when compressed
};

// A bank, split. `rest` is its own bytes: its first `head_size` bytes (the
// size table and what follows it to offset 40), then every byte after its
// last piece.
struct bank_model {
    std::uint64_t size = 0;
    std::uint64_t sum = 0;
    bank::bank_shape shape;
    std::vector<piece_model> pieces;
    std::size_t head_size = 0;
    bytes rest;
    std::uint64_t rest_sum = 0;
};

// The model of a bank (no_bank_reason empty). With `find_encoders`, each
// compressed piece is encoded again by each encoder until one gives its
// stored bytes.
bank_model model_of(std::span<const std::uint8_t> contents, bool find_encoders);

// A piece's stored bytes, out of the bank.
std::span<const std::uint8_t> stored_bytes(std::span<const std::uint8_t> contents, const bank::piece& p);

// The file a piece is unpacked to: decoded when compressed, else stored.
bytes file_bytes(std::span<const std::uint8_t> contents, const piece_model& p);

enum class rebuilt { ok, too_many, kept_bytes_change_split };

// The bank of `stored` pieces with the bytes of `m` that belong to no
// piece: where every size is as in `m`, its bytes in their places; else
// its table rewritten and its padding and junk kept as tabjoin keeps them.
// Not proved: prove_bank is the proof.
rebuilt rebuild_bank(const bank_model& m, std::span<const bytes> stored, bytes& out);

// Whether `b` splits into exactly `stored`, and each compressed piece
// decodes to exactly `decoded` (empty for a raw one).
bool prove_bank(std::span<const std::uint8_t> b, std::span<const bytes> stored, std::span<const bytes> decoded,
                const std::vector<bool>& compressed);

}  // namespace tavolbank
