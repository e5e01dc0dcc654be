#include "compressor/encode_classic.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/lzss_format.h"
#include "compressor/classic_trees.h"

// The classic encoder: the bytes go into the ring of its match finder
// (compressor/classic_trees.h says how its trees find the classic
// matches), one step a byte, and at each token's position the longest
// match is taken, or a literal.

namespace lzss {
namespace {

using classic::key_size;

constexpr std::size_t in_capacity = 8 * 1024;
constexpr std::size_t out_capacity = 8 * 1024;

struct classic_encoder {
    byte_source source;
    byte_sink sink;

    classic::trees trees;

    std::uint8_t in_buf[in_capacity];
    std::size_t in_at = 0;
    std::size_t in_len = 0;
    bool in_ended = false;
    std::uint64_t consumed = 0;

    std::uint8_t out_buf[out_capacity];
    std::size_t out_len = 0;
    std::uint64_t produced = 0;
    bool write_failed = false;

    std::uint8_t group[max_group_in];
    std::size_t group_len = 1;
    unsigned tokens = 0;
    // After the buffers, which keep their places.
    progress_hook progress;
    std::uint64_t next_report = progress_step;

    // The next input byte into `b`, or false once the source has ended.
    bool next_byte(std::uint8_t& b) {
        if (in_at == in_len) {
            if (in_ended)
                return false;
            in_len = source.read(source.context, in_buf, in_capacity);
            in_at = 0;
            consumed += in_len;
            tell_progress(progress, consumed, next_report);
            if (in_len == 0) {
                in_ended = true;
                return false;
            }
        }
        b = in_buf[in_at++];
        return true;
    }

    void flush_out() {
        if (out_len == 0 || write_failed)
            return;
        if (sink.write(sink.context, out_buf, out_len))
            produced += out_len;
        else
            write_failed = true;
        out_len = 0;
    }

    void end_group() {
        if (tokens == 0)
            return;
        if (out_len + group_len > out_capacity)
            flush_out();
        std::memcpy(out_buf + out_len, group, group_len);
        out_len += group_len;
        group[0] = 0;
        group_len = 1;
        tokens = 0;
    }

    void literal(std::uint8_t b) {
        group[0] = static_cast<std::uint8_t>(group[0] | 1u << tokens);
        group[group_len++] = b;
        if (++tokens == tokens_per_group)
            end_group();
    }

    void copy(std::size_t pos, std::size_t len) {
        pack_copy(group + group_len, pos, static_cast<std::uint32_t>(len));
        group_len += 2;
        if (++tokens == tokens_per_group)
            end_group();
    }

    // The first half of step t: s leaves its tree, and the next input byte
    // goes there. Returns whether position t is to be inserted: not once
    // the data has ended before it. `end` becomes the data's size when the
    // input ends.
    bool step_in(std::uint64_t t, std::size_t s, std::uint64_t& end) {
        std::uint8_t b;
        const bool more = next_byte(b);
        trees.remove(s);
        if (more)
            trees.store(s, b);
        else if (end == UINT64_MAX)
            end = t + key_size - 1;
        return t < end;
    }

    // Takes the step into position `done` (ring position r).
    void advance(std::uint64_t& done, std::size_t& s, std::uint64_t& end) {
        const std::uint64_t t = done;
        const std::size_t r = (first_write + t) & window_mask;
        const bool in = step_in(t, s, end);
        done = t + 1;
        s = (s + 1) & window_mask;
        if (in)
            trees.insert_next(r);
        else
            trees.follows = classic::nil;  // r is past the data: no insertion follows
    }

    void run() {
        trees.clear();
        group[0] = 0;

        // Positions count from 0, the data's first byte, at ring position
        // first_write. `end` is the data's size once the input has ended.
        std::uint64_t end = UINT64_MAX;
        std::size_t n = 0;
        for (std::uint8_t b; n < key_size && next_byte(b); ++n)
            trees.store(first_write + n, b);
        if (n == 0)
            return;
        if (n < key_size)
            end = n;
        for (std::size_t i = 1; i <= key_size; ++i)
            trees.insert(first_write - i);
        trees.insert(first_write);

        std::uint64_t done = 1;  // the steps taken: into positions 1 to done - 1
        std::uint64_t at = 0;    // the next token's position
        std::size_t s = 0;       // the oldest position, the next to leave
        while (at < end && !write_failed) {
            // No step has been taken since this position's walk, so its path
            // still gives its match.
            const classic::walker& w = trees.last_match();
            std::size_t len = w.len;
            if (len > end - at)
                len = static_cast<std::size_t>(end - at);
            if (len < min_copy) {
                literal(trees.ring[(first_write + at) & window_mask]);
                at += 1;
            } else {
                copy(w.pos, len);
                at += len;
            }
            while (done <= at && done < end)
                advance(done, s, end);
        }
        end_group();
        flush_out();
    }
};

}  // namespace

encode_result encode_classic(byte_source in, byte_sink out, progress_hook progress) {
    auto e = std::make_unique_for_overwrite<classic_encoder>();
    // Only the members with initializers start set; run() clears the ring,
    // the parents and the pieces before it reads them, and a node's children
    // and priority, and a walk's fields, are set when it is inserted.
    e->source = in;
    e->sink = out;
    e->progress = progress;
    e->next_report = progress_step;
    e->run();
    return {e->consumed, e->produced, e->write_failed};
}

}  // namespace lzss
