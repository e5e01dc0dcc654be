// libtavol: the C interface (tavol.h) over the cores, which it only feeds
// and reads: the formats and their rules live in common/, decompressor/,
// compressor/ and splitter/, nowhere here.
//
// Every entry point catches every exception: none may cross into C. The
// cores throw only std::bad_alloc (and std::vector's length_error, a size
// no memory holds), so each is TAVOL_E_NO_MEMORY.
#include "tavol.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "common/be.h"
#include "common/byte_stream.h"
#include "common/lzss_format.h"
#include "common/payload_check.h"
#include "compressor/encode.h"
#include "decompressor/decode.h"
#include "lib/decode_new.h"
#include "platform/memory.h"
#include "splitter/bank.h"

namespace {

// The format counts the payload in 32 bits, and the original size too.
constexpr std::uint64_t max_payload = UINT32_MAX;
constexpr std::uint64_t max_input = UINT32_MAX;
// A group begun below the original size runs on: at most its eight
// longest copies, less the one byte it started below the size.
constexpr std::uint64_t max_run_on = lzss::max_group_out - 1;
// A copy token of two payload bytes gives 18 bytes; nothing gives more a byte.
constexpr std::uint64_t max_out_per_payload_byte = lzss::max_copy / 2;

// Fills the caller's buffer while it has room and counts every byte, those
// past its end too: a buffer too small still learns the whole size. It
// never fails, so the cores always run to their end.
struct bounded_sink {
    std::uint8_t* out;
    std::size_t capacity;
    std::uint64_t total = 0;
};

bool write_bounded(void* context, const std::uint8_t* bytes, std::size_t n) {
    auto* s = static_cast<bounded_sink*>(context);
    // With a capacity of 10 and 8 bytes counted, a write of 5 stores 2 and raises the total to 13;
    // later writes store nothing. A capacity of 0 never gets in here, so `out` may then be null.
    if (s->total < s->capacity) {
        auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, s->capacity - s->total));
        std::memcpy(s->out + static_cast<std::size_t>(s->total), bytes, k);
    }
    s->total += n;
    return true;
}

std::size_t clamp_size(std::uint64_t n) {
    return n > std::numeric_limits<std::size_t>::max() ? std::numeric_limits<std::size_t>::max()
                                                       : static_cast<std::size_t>(n);
}

unsigned long clamp_ulong(std::uint64_t n) {
    return n > std::numeric_limits<unsigned long>::max() ? std::numeric_limits<unsigned long>::max()
                                                         : static_cast<unsigned long>(n);
}

void report(std::size_t* to, std::size_t n) {
    if (to != nullptr)
        *to = n;
}

// The status of a whole result of `total` bytes in a buffer of `capacity`.
int fit(std::uint64_t total, std::size_t capacity, std::size_t* written) {
    // The whole size is reported even when it does not fit, so the caller can allocate that much
    // and call again. The comparison below uses the unclamped 64-bit total.
    report(written, clamp_size(total));
    return total > capacity ? TAVOL_E_BUFFER_TOO_SMALL : TAVOL_OK;
}

// Runs the body of an entry point. The count is zeroed first, so a body that returns early with an
// error need not touch it; `written` may be null.
template <class F>
int guarded(std::size_t* written, F f) noexcept {
    report(written, 0);
    try {
        return f();
    } catch (...) {
        // Undoes any count the body reported before it threw.
        report(written, 0);
        return TAVOL_E_NO_MEMORY;
    }
}

// What both tavol_decode and tavol_check refuse before reading a byte.
int compressed_file_size(const unsigned char* file, std::size_t file_size) {
    // A null file of size 0 passes this test and is refused as too short by the next one.
    if (file == nullptr && file_size != 0)
        return TAVOL_E_INVALID_ARGUMENT;
    if (file_size < lzss::header_size)
        return TAVOL_E_TOO_SHORT;
    // The subtraction cannot wrap, because files shorter than the header have already been turned
    // away.
    if (file_size - lzss::header_size > max_payload)
        return TAVOL_E_TOO_LARGE;
    // From here on the file is not null, its header can be read, and its payload size fits in 32
    // bits. decode_bound and decode_into rely on all three.
    return TAVOL_OK;
}

// tavol_decode_bound in 64 bits, for a file compressed_file_size accepts.
std::uint64_t decode_bound(const unsigned char* file, std::size_t file_size) {
    std::uint64_t original = read_be32(file);
    // Nothing is decoded for an original size of 0; without this case the run-on alone could give
    // a bound of 143.
    if (original == 0)
        return 0;
    std::uint64_t payload = file_size - lzss::header_size;
    // Either limit can be the smaller. A header of 10 with 100 payload bytes gives min(153, 900) =
    // 153; a header of 1000 with 17 payload bytes gives min(1143, 153) = 153, so a false header
    // cannot ask for more than the payload can yield.
    return std::min(original + max_run_on, payload * max_out_per_payload_byte);
}

// The token walk over a file compressed_file_size accepts.
lzss::payload_verdict walk_file(const unsigned char* file, std::size_t file_size) {
    lzss::payload_walk w = lzss::start_walk(read_be32(file));
    lzss::walk_payload(w, file + lzss::header_size, file_size - lzss::header_size);
    return lzss::verdict_of(w);
}

// What the strict decode makes of a file compressed_file_size accepts:
// tavol_check's verdict, with a short payload that could have reached its
// size told apart as a file cut short. A header out of the payload's reach
// needs no walk.
int strict_verdict(const unsigned char* file, std::size_t file_size) {
    if (!lzss::size_within_reach(read_be32(file), file_size - lzss::header_size))
        return TAVOL_E_NOT_COMPRESSED;
    switch (walk_file(file, file_size).form) {
    case lzss::payload_form::well_formed:
        return TAVOL_OK;
    case lzss::payload_form::decodes_short:
        return TAVOL_E_TRUNCATED;
    case lzss::payload_form::decodes_long:
        return TAVOL_E_NOT_COMPRESSED;
    case lzss::payload_form::bytes_after:
        return TAVOL_E_BYTES_AFTER;
    }
    return TAVOL_E_NOT_COMPRESSED;
}

// Decodes a file compressed_file_size accepts straight into `out`; returns
// the bytes decoded, those that did not fit included.
std::uint64_t decode_into(const unsigned char* file, std::size_t file_size, unsigned char* out, std::size_t capacity) {
    return lzss::decode_memory(file + lzss::header_size, static_cast<std::uint32_t>(file_size - lzss::header_size), out,
                               capacity, read_be32(file));
}

struct freeing {
    void operator()(unsigned char* p) const { std::free(p); }
};

// Decodes a file compressed_file_size accepts into `buffer`, of its
// original size, and judges it in the same pass: whether it is well-formed.
// A bad file leaves `buffer` with bytes of no meaning.
bool decode_judged(const unsigned char* file, std::size_t file_size, unsigned char* buffer) {
    std::uint32_t original = read_be32(file);
    auto payload_size = static_cast<std::uint32_t>(file_size - lzss::header_size);
    std::uint64_t consumed = 0;
    std::uint64_t total =
        lzss::decode_memory_counted(file + lzss::header_size, payload_size, buffer, original, original, consumed);
    return total == original && consumed == payload_size;
}

}  // namespace

int tavol_lib::decode_into_new(const unsigned char* file, std::size_t file_size, buffer_maker make, void* context,
                               std::size_t* written) {
    return guarded(written, [&] {
        if (int refused = compressed_file_size(file, file_size))
            return refused;
        std::uint32_t original = read_be32(file);
        if (!lzss::size_within_reach(original, file_size - lzss::header_size))
            return TAVOL_E_NOT_COMPRESSED;
        unsigned char* buffer = make(context, original);
        if (buffer == nullptr) {
            // A file found bad without the buffer says so, as before.
            int refused = strict_verdict(file, file_size);
            return refused != TAVOL_OK ? refused : TAVOL_E_NO_MEMORY;
        }
        if (!decode_judged(file, file_size, buffer)) {
            // The one pass says only that the file is bad; the walk says how.
            int refused = strict_verdict(file, file_size);
            return refused != TAVOL_OK ? refused : TAVOL_E_NOT_COMPRESSED;
        }
        report(written, original);
        return TAVOL_OK;
    });
}

const char* tavol_version(void) { return TAVOL_VERSION_STRING; }

const char* tavol_strerror(int code) {
    switch (code) {
    case TAVOL_OK:
        return "success";
    case TAVOL_E_INVALID_ARGUMENT:
        return "invalid argument: a NULL pointer where a buffer is needed";
    case TAVOL_E_NO_MEMORY:
        return "out of memory";
    case TAVOL_E_BUFFER_TOO_SMALL:
        return "the output buffer is too small for the whole result";
    case TAVOL_E_TOO_SHORT:
        return "too short: a compressed file has a 4-byte header";
    case TAVOL_E_TOO_LARGE:
        return "too large for the format (a payload or an input over 4294967295 bytes)";
    case TAVOL_E_NOT_COMPRESSED:
        return "not compressed: the payload does not decode to exactly the original size";
    case TAVOL_E_BYTES_AFTER:
        return "bytes after the end of the data";
    case TAVOL_E_TABLE_OVERRUN:
        return "the bank's size table runs past its end";
    case TAVOL_E_PIECE_PAST_END:
        return "a piece runs past the end of the bank";
    case TAVOL_E_PIECE_SIZE:
        return "a piece holds 1 to 65535 bytes";
    case TAVOL_E_TOO_MANY_PIECES:
        return "too many pieces: a bank holds 20, more only when the data spells their sizes";
    case TAVOL_E_TRUNCATED:
        return "truncated: the payload ends before the original size is reached";
    }
    return "unknown error code";
}

// Pairs with the malloc in tavol_decode_alloc, so the buffer goes back to the same C runtime that
// gave it. Null is allowed, as for free.
void tavol_free(void* p) { std::free(p); }

int tavol_decode(const unsigned char* file, size_t file_size, unsigned char* out, size_t out_capacity,
                 size_t* written) {
    return guarded(written, [&] {
        if (out == nullptr && out_capacity != 0)
            return TAVOL_E_INVALID_ARGUMENT;
        if (int refused = compressed_file_size(file, file_size))
            return refused;
        if (int refused = strict_verdict(file, file_size))
            return refused;
        return fit(decode_into(file, file_size, out, out_capacity), out_capacity, written);
    });
}

int tavol_decode_lenient(const unsigned char* file, size_t file_size, unsigned char* out, size_t out_capacity,
                         size_t* written) {
    return guarded(written, [&] {
        if (out == nullptr && out_capacity != 0)
            return TAVOL_E_INVALID_ARGUMENT;
        if (int refused = compressed_file_size(file, file_size))
            return refused;
        return fit(decode_into(file, file_size, out, out_capacity), out_capacity, written);
    });
}

// A result of 0 means either a file that is refused or an original size of 0; tavol_decode tells
// them apart.
size_t tavol_decode_bound(const unsigned char* file, size_t file_size) {
    if (compressed_file_size(file, file_size) != TAVOL_OK)
        return 0;
    return clamp_size(decode_bound(file, file_size));
}

int tavol_decode_alloc(const unsigned char* file, size_t file_size, unsigned char** out, size_t* written) {
    if (out != nullptr)
        *out = nullptr;
    if (out == nullptr) {
        report(written, 0);
        return TAVOL_E_INVALID_ARGUMENT;
    }
    std::unique_ptr<unsigned char, freeing> buffer;
    auto make = [](void* context, std::size_t n) {
        auto* held = static_cast<std::unique_ptr<unsigned char, freeing>*>(context);
        // One byte at least, for an original size of 0 too: a success
        // always hands over a buffer.
        held->reset(static_cast<unsigned char*>(plat::allocate_large(n)));
        return held->get();
    };
    int code = tavol_lib::decode_into_new(file, file_size, make, &buffer, written);
    if (code == TAVOL_OK)
        *out = buffer.release();
    return code;
}

int tavol_check(const unsigned char* file, size_t file_size, struct tavol_verdict* v) {
    if (v != nullptr)
        *v = tavol_verdict{0, 0, 0};
    return guarded(nullptr, [&] {
        if (int refused = compressed_file_size(file, file_size))
            return refused;
        std::uint32_t original = read_be32(file);
        lzss::payload_verdict verdict = walk_file(file, file_size);
        if (v != nullptr)
            *v = tavol_verdict{original, clamp_ulong(verdict.produced), clamp_ulong(verdict.after)};
        switch (verdict.form) {
        case lzss::payload_form::well_formed:
            return TAVOL_OK;
        case lzss::payload_form::decodes_short:
        case lzss::payload_form::decodes_long:
            return TAVOL_E_NOT_COMPRESSED;
        case lzss::payload_form::bytes_after:
            return TAVOL_E_BYTES_AFTER;
        }
        return TAVOL_E_NOT_COMPRESSED;
    });
}

size_t tavol_encode_bound(size_t input_size) {
    std::uint64_t n = input_size;
    if (n > max_input)
        return 0;
    // The worst case is all literals: the header, the input itself and one flag byte for each
    // eight bytes begun. For 9 bytes that is 4 + 9 + 2 = 15. The sum is made in 64 bits, so it
    // cannot wrap.
    std::uint64_t bound = lzss::header_size + n + (n + 7) / 8;
    return bound > std::numeric_limits<std::size_t>::max() ? 0 : static_cast<std::size_t>(bound);
}

int tavol_encode(const unsigned char* in, size_t in_size, unsigned char* out, size_t out_capacity, size_t* written) {
    return guarded(written, [&] {
        if ((in == nullptr && in_size != 0) || (out == nullptr && out_capacity != 0))
            return TAVOL_E_INVALID_ARGUMENT;
        if (std::uint64_t{in_size} > max_input)
            return TAVOL_E_TOO_LARGE;
        std::uint8_t header[lzss::header_size];
        write_be32(header, static_cast<std::uint32_t>(in_size));
        bounded_sink sink{out, out_capacity};
        write_bounded(&sink, header, sizeof header);
        lzss::span_source source{{in, in_size}};
        lzss::encode_result r =
            lzss::encode_stream(lzss::byte_source{lzss::read_span, &source}, lzss::byte_sink{write_bounded, &sink});
        if (r.produced > max_payload)
            return TAVOL_E_TOO_LARGE;
        return fit(sink.total, out_capacity, written);
    });
}

// Lists the pieces without copying them: each `data` points into `bank`, which must stay alive and
// unchanged while they are used. A capacity of 0 with null `pieces` just counts them.
int tavol_split(const unsigned char* bank, size_t bank_size, struct tavol_piece* pieces, size_t capacity,
                size_t* count) {
    return guarded(count, [&] {
        if ((bank == nullptr && bank_size != 0) || (pieces == nullptr && capacity != 0))
            return TAVOL_E_INVALID_ARGUMENT;
        // The walk tabsplit makes, with the bank's size as the file's.
        std::span<const std::uint8_t> contents(bank, bank_size);
        bank::table_walk walk;
        bank::piece p{};
        std::size_t n = 0;
        int status = TAVOL_OK;
        for (;;) {
            bank::walk_step step = bank::next_piece(walk, contents, bank_size, p);
            // The loop ends at the next test, since this step is no piece either. Pieces found
            // before the overrun stay listed and counted.
            if (step == bank::walk_step::table_overrun)
                status = TAVOL_E_TABLE_OVERRUN;
            if (step != bank::walk_step::piece)
                break;
            // Checked before the offset is narrowed and a pointer made from it. The failing piece
            // is not counted.
            if (!bank::piece_in_contents(p, bank_size)) {
                status = TAVOL_E_PIECE_PAST_END;
                break;
            }
            if (n < capacity) {
                auto offset = static_cast<std::size_t>(p.offset);
                pieces[n] = tavol_piece{offset, p.size, bank + offset};
            }
            ++n;
        }
        report(count, n);
        // A short array outranks a fault in the table: with room for 2 of 5 pieces, 2 are stored,
        // the count is 5, and only a call with enough room shows the walk's own status.
        return n > capacity ? TAVOL_E_BUFFER_TOO_SMALL : status;
    });
}

// Adds up sizes only; the limits on a piece's size and on the number of pieces are left to
// tavol_join. Null `pieces` gives the bare data offset.
size_t tavol_join_size(const struct tavol_piece* pieces, size_t count) {
    std::size_t total = static_cast<std::size_t>(bank::data_offset);
    for (std::size_t k = 0; k < count && pieces != nullptr; ++k) {
        // Compares with the room left, as the sum itself could wrap. The maximum returned is a
        // size no buffer can have.
        if (pieces[k].size > std::numeric_limits<std::size_t>::max() - total)
            return std::numeric_limits<std::size_t>::max();
        total += pieces[k].size;
    }
    return total;
}

int tavol_join(const struct tavol_piece* pieces, size_t count, unsigned char* out, size_t capacity, size_t* written) {
    return guarded(written, [&] {
        if ((pieces == nullptr && count != 0) || (out == nullptr && capacity != 0))
            return TAVOL_E_INVALID_ARGUMENT;
        // As tabjoin refuses "no pieces": a bank of none is no bank to make.
        if (count == 0)
            return TAVOL_E_PIECE_SIZE;
        for (std::size_t k = 0; k < count; ++k) {
            if (pieces[k].data == nullptr && pieces[k].size != 0)
                return TAVOL_E_INVALID_ARGUMENT;
            if (pieces[k].size == 0 || pieces[k].size > 65535)
                return TAVOL_E_PIECE_SIZE;
        }
        std::vector<std::vector<std::uint8_t>> copies(count);
        for (std::size_t k = 0; k < count; ++k)
            copies[k].assign(pieces[k].data, pieces[k].data + pieces[k].size);
        std::vector<std::uint8_t> joined;
        if (!bank::join_bank(copies, joined))
            return TAVOL_E_TOO_MANY_PIECES;
        if (capacity != 0)
            std::memcpy(out, joined.data(), std::min(capacity, joined.size()));
        return fit(joined.size(), capacity, written);
    });
}
