/*
 * Stores a byte stream in separately allocated pieces, filled in order, and gives it back through
 * a source or straight to a file. The total size alone tells where the next byte goes, and the
 * reader keeps its own position, so reading leaves the held bytes unchanged. Sink and source carry
 * bare pointers, so what they point to must outlive them.
 */
#include "tavolpack/held_bytes.h"

#include <algorithm>
#include <cstring>

namespace tavolpack {
namespace {

constexpr std::size_t piece_size = 1 << 20;

bool append(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* held = static_cast<held_bytes*>(context);
    while (n > 0) {
        auto used = static_cast<std::size_t>(held->size % piece_size);
        // Zero used bytes means every piece is full: at size 1048576, 1048576 / 1048576 equals the
        // one piece there is, so a second is added.
        if (used == 0 && held->size / piece_size == held->pieces.size()) {
            // The slot before the piece: a failed allocation leaves
            // nothing half made.
            held->pieces.emplace_back();
            held->pieces.back() = std::make_unique_for_overwrite<std::uint8_t[]>(piece_size);
        }
        std::size_t k = std::min(n, piece_size - used);
        std::memcpy(held->pieces.back().get() + used, bytes, k);
        held->size += k;
        bytes += k;
        n -= k;
    }
    return true;
}

std::size_t read_back(void* context, std::uint8_t* out, std::size_t n) {
    auto* r = static_cast<held_reader*>(context);
    std::size_t done = 0;
    while (done < n && r->at < r->held->size) {
        auto used = static_cast<std::size_t>(r->at % piece_size);
        // A read stops at a piece's end: 10 bytes wanted at 1048570 come as 6, then 4 from the
        // next piece.
        std::size_t k =
            static_cast<std::size_t>(std::min<std::uint64_t>({n - done, piece_size - used, r->held->size - r->at}));
        std::memcpy(out + done, r->held->pieces[static_cast<std::size_t>(r->at / piece_size)].get() + used, k);
        r->at += k;
        done += k;
    }
    return done;
}

}  // namespace

lzss::byte_sink held_sink(held_bytes& held) { return lzss::byte_sink{append, &held}; }

lzss::byte_source held_source(held_reader& reader) { return lzss::byte_source{read_back, &reader}; }

bool write_held(plat::file* f, const held_bytes& held, plat::error_code& err) {
    std::uint64_t left = held.size;
    for (const auto& piece : held.pieces) {
        // The last piece may be part full, and its tail was never initialised, so only what is
        // left goes out.
        auto k = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece_size));
        if (!plat::write_all(f, piece.get(), k, err))
            return false;
        left -= k;
    }
    return true;
}

}  // namespace tavolpack
