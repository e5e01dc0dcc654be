#include "decompressor/decode.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t window_size = 4096;
constexpr std::size_t window_mask = window_size - 1;
constexpr std::size_t first_write = window_size - 18;
constexpr std::size_t buffer_size = 64 * 1024;

// Hands out the payload a byte at a time from a buffer refilled in blocks,
// never asking the source for more than the payload holds.
struct payload_reader {
    byte_source source;
    std::uint64_t unfetched;  // payload bytes not yet asked of the source
    std::size_t pos = 0;
    std::size_t len = 0;
    std::uint8_t buf[buffer_size];

    bool next(std::uint8_t& byte) {
        if (pos == len && !refill())
            return false;
        byte = buf[pos++];
        return true;
    }

    bool refill() {
        if (unfetched == 0)
            return false;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(unfetched, buffer_size));
        std::size_t got = source.read(source.context, buf, want);
        if (got == 0) {
            unfetched = 0;  // the stream ended early, or failed
            return false;
        }
        unfetched -= got;
        pos = 0;
        len = got;
        return true;
    }
};

// Collects decoded bytes and hands them to the sink in blocks.
struct output_writer {
    byte_sink sink;
    bool failed = false;
    std::size_t len = 0;
    std::uint8_t buf[buffer_size];

    void put(std::uint8_t byte) {
        buf[len++] = byte;
        if (len == buffer_size)
            flush();
    }

    void flush() {
        if (len != 0 && !failed && !sink.write(sink.context, buf, len))
            failed = true;
        len = 0;
    }
};

}  // namespace

std::uint64_t decode_stream(byte_source in, std::uint32_t payload_size, byte_sink out,
                            std::uint32_t original_size) {
    std::uint8_t window[window_size];
    std::memset(window, 0, sizeof window);
    std::size_t wpos = first_write;
    std::uint64_t written = 0;

    auto reader = std::make_unique_for_overwrite<payload_reader>();
    reader->source = in;
    reader->unfetched = payload_size;
    auto writer = std::make_unique_for_overwrite<output_writer>();
    writer->sink = out;

    auto emit = [&](std::uint8_t byte) {
        window[wpos] = byte;
        wpos = (wpos + 1) & window_mask;
        writer->put(byte);
        ++written;
    };

    // Every read that fails below means the payload is used up: the token in
    // hand writes nothing and, since the used-up payload ends the group and
    // then the decoding, nothing after it is looked at.
    while (written < original_size && !writer->failed) {
        std::uint8_t flags;
        if (!reader->next(flags))
            break;
        bool more = true;
        for (int bit = 0; bit < 8 && more; ++bit) {
            std::uint8_t b0, b1;
            if (flags >> bit & 1) {
                more = reader->next(b0);
                if (more)
                    emit(b0);
            } else {
                more = reader->next(b0) && reader->next(b1);
                if (more) {
                    std::size_t src = static_cast<std::size_t>(b1 >> 4) << 8 | b0;
                    int length = (b1 & 0x0F) + 3;
                    // One byte at a time, each stored before the next is
                    // fetched: an overlapping copy repeats what it writes.
                    for (int l = 0; l < length; ++l)
                        emit(window[(src + static_cast<std::size_t>(l)) & window_mask]);
                }
            }
        }
        if (!more)
            break;
    }
    writer->flush();
    return written;
}
