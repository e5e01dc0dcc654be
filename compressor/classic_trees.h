#pragma once
// The classic encoder's match finder (compressor/encode_classic.h): the
// window's ring of bytes and the binary trees of its positions. It is all
// inline, for encode_classic.cpp alone: the encoder calls into it at every
// byte, and those calls must be inlined into its loop.
//
// The classic encoder keeps 256 binary trees of ring positions, one for
// each first byte; which of several equally long matches a copy names
// depends on their shape. The shape is that of a treap: each position
// carries a priority (the time of its insertion; a position that replaces
// an equal key takes the priority of the one it replaces, and when a node
// with two children leaves, the next lower key in its tree takes its
// priority), and the tree is the one binary search tree of its keys in
// which every node's priority is older than its children's. In such a tree
// the first node met on the way down among those that agree with a key on
// its first L bytes is the one with the oldest priority among them. So the
// tree of one first byte may be kept in pieces, one for each first two
// bytes, each piece the treap of its own keys: a match of 3 bytes or more
// lies in the key's own piece and is found there, node for node as in the
// whole tree; a removal asks the neighbouring pieces only for the
// priorities of the keys next to the one leaving. A position whose first
// two bytes no other position has costs no walk at all, as on data without
// repeats, and the walks are shorter by the levels the second byte decides.
//
// How the pieces are walked:
//  - how far the key agrees with each node passed is worked out only where
//    a token starts, from the path the walk kept;
//  - within a repeat of 18 bytes or more, a position whose key is that of
//    the node after the one the last insertion found equal takes that
//    node's place with no walk, which is where the walk would have ended.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/lzss_format.h"

namespace lzss::classic {

constexpr std::size_t ring_size = window_size;
constexpr std::size_t key_size = max_copy;
// Positions 0 to 16 again after the ring, so that the key of any position
// is 18 bytes in a row.
constexpr std::size_t mirror = key_size - 1;
// A tree node: a ring position, or `nil`.
using node = std::uint16_t;
constexpr std::size_t nil = ring_size;
// The parent of a piece's root.
constexpr std::size_t top = ring_size + 1;
// Pieces, by the first two bytes of their keys.
constexpr std::size_t pieces = 256 * 256;

// The nodes a walk passed, kept until its match is asked for; a longer
// walk folds them into its match as it goes.
constexpr std::size_t path_size = 48;

inline std::uint64_t load(const std::uint8_t* p) {
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

// Eight key bytes as a number, the first the most significant, so that the
// numbers compare as the keys do.
inline std::uint64_t big_endian(const std::uint8_t* p) {
    std::uint64_t x = load(p);
    if constexpr (std::endian::native == std::endian::little) {
        x = (x & 0x00000000FFFFFFFFull) << 32 | (x & 0xFFFFFFFF00000000ull) >> 32;
        x = (x & 0x0000FFFF0000FFFFull) << 16 | (x & 0xFFFF0000FFFF0000ull) >> 16;
        x = (x & 0x00FF00FF00FF00FFull) << 8 | (x & 0xFF00FF00FF00FF00ull) >> 8;
    }
    return x;
}

// The child to go to from a node whose key's bytes 1 to 16 are x1:x2, for
// a key whose bytes 1 to 16 are k1:k2: `above` when k1:k2 is the greater,
// `below` otherwise. x1:x2 becomes x1:x2 - k1:k2, zero when they are equal
// (byte 17 decides then). Which way a walk goes is as good as random, so a
// branch would mostly be mispredicted: the next step waits for this and for
// nothing else.
inline std::uint64_t child_for(std::uint64_t k1, std::uint64_t k2, std::uint64_t& x1, std::uint64_t& x2,
                               std::uint64_t below, std::uint64_t above) {
#if defined(__GNUC__) && defined(__x86_64__)
    // x1:x2 - k1:k2 borrows exactly when k1:k2 is the greater.
    asm("sub %[k2], %[x2]\n\t"
        "sbb %[k1], %[x1]\n\t"
        "cmovc %[above], %[below]"
        : [below] "+r"(below), [x1] "+r"(x1), [x2] "+r"(x2)
        : [k1] "rm"(k1), [k2] "rm"(k2), [above] "rm"(above)
        : "cc");
    return below;
#else
    const bool up = k1 != x1 ? k1 > x1 : k2 > x2;
    const std::uint64_t borrow = x2 < k2;
    x2 -= k2;
    x1 = x1 - k1 - borrow;
    const std::uint64_t m = std::uint64_t{0} - static_cast<std::uint64_t>(up);
    return below ^ ((below ^ above) & m);
#endif
}

// One insertion's walk down its tree.
struct walker {
    std::uint64_t k1, k2;  // the key's bytes 1 to 8 and 9 to 16, as numbers
    std::uint8_t k3;       // byte 17
    std::size_t r;         // the position inserted
    std::size_t next;      // the node to compare next; nil: the walk is over
    bool equal;            // the last node's key is r's: r takes its place
    std::size_t len;       // the first longest match among the nodes folded
    std::size_t pos;
    std::size_t passed;  // nodes in `path`; the last one was compared last
    node path[path_size];
};

// The ring and its trees. Only the members with initializers start set:
// clear() zeroes the ring and empties the trees, and a node's children and
// priority, and a walk's fields, are set when it is inserted.
struct trees {
    std::uint8_t ring[ring_size + mirror];
    // The left child of node p at 2p, the right one at 2p + 1.
    node kid[2 * ring_size];
    node parent[ring_size + 1];  // nil: in no tree; top: a piece's root
    std::uint64_t priority[ring_size + 1];
    std::uint64_t clock = 0;  // the next insertion's priority
    node root[pieces];        // nil: the piece is empty
    // The pieces that are not empty, a bit each, four words to a first byte.
    std::uint64_t occupied[pieces / 64];
    // The last insertion's walk: the steps stop at the next token's
    // position, so that it gives that token's match.
    walker last;
    // The node whose key the last insertion found equal to its own, or nil.
    std::size_t follows = nil;

    // A zero ring and empty trees.
    void clear();

    void store(std::size_t pos, std::uint8_t b) {
        ring[pos] = b;
        if (pos < mirror)
            ring[ring_size + pos] = b;
    }

    // Inserts position r, its key as the ring holds it now.
    void insert(std::size_t r);
    // Inserts position r, the one after the position inserted last: within
    // a repeat it may take a node's place with no walk (above).
    void insert_next(std::size_t r);
    // Takes p out of its tree, if it is in one.
    void remove(std::size_t p);

    // The match of the position inserted last, the first of the longest met
    // on its walk: `len` bytes at ring position `pos`. Nothing may have
    // been removed or stored since its insertion: the keys of the nodes
    // passed are read again.
    const walker& last_match() {
        fold(last);
        return last;
    }

    // ---- The walks and the removals ----
    void fold(walker& w) const;
    static std::size_t piece_of(const std::uint8_t* key) { return std::size_t{key[0]} << 8 | key[1]; }
    node& link_to(std::size_t p, std::size_t up, std::size_t g);
    bool begin(walker& w, std::size_t r);
    void descend(walker& w, std::size_t& next, node& slot);
    void finish(const walker& w);
    void replace(std::size_t p, std::size_t r);
    void walk(walker& w);
    std::size_t equal_of() const { return last.equal ? last.path[last.passed - 1] : nil; }
    bool at_end(std::size_t p, std::size_t side) const;
    std::size_t outermost(std::size_t x, std::size_t side) const;
    std::size_t neighbour(std::size_t g, std::size_t side) const;
    std::size_t younger_beyond(std::size_t p, std::size_t g, std::size_t side) const;
    void rise(std::size_t q, std::size_t h, std::uint64_t older);
    std::size_t take_rightmost(std::size_t lc, std::size_t rc);
};

inline void trees::clear() {
    std::memset(ring, 0, sizeof ring);
    for (std::size_t i = 0; i <= ring_size; ++i)
        parent[i] = static_cast<node>(nil);
    for (std::size_t i = 0; i < pieces; ++i)
        root[i] = static_cast<node>(nil);
    std::memset(occupied, 0, sizeof occupied);
}

inline void trees::insert(std::size_t r) {
    if (begin(last, r))
        walk(last);
    follows = equal_of();
}

inline void trees::insert_next(std::size_t r) {
    const std::size_t last_equal = follows;
    if (last_equal != nil) {
        // The last insertion's key was node q - 1's, and so r's key is
        // q's but for its last byte, if q is still in a tree (with that
        // key then). There being no two equal keys in a tree, the walk
        // would end at q: r takes its place.
        const std::size_t q = (last_equal + 1) & window_mask;
        if (parent[q] != nil && ring[r + key_size - 1] == ring[q + key_size - 1]) {
            replace(q, r);
            follows = q;
            last.equal = false;
            last.len = key_size;
            last.pos = q;
            last.passed = 0;
            return;
        }
    }
    insert(r);
}

// Folds the nodes passed into the walk's match: the first node where
// the longest match is met stays. The ring must be as it was during the
// walk: the nodes' keys are read again.
inline void trees::fold(walker& w) const {
    if (w.passed == 0)
        return;
    std::size_t len = w.len, pos = w.pos;
#if defined(__SSE2__)
    // Bytes 1 to 16 of both keys at once: where they first differ is
    // the lowest clear bit of the mask of equal bytes.
    const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + w.r + 1));
    for (std::size_t k = 0; k < w.passed; ++k) {
        const std::size_t p = w.path[k];
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + p + 1));
        const auto equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, key)));
        std::size_t i = 1 + static_cast<std::size_t>(std::countr_zero(~equal | 0x10000u));
        if (i == key_size - 1 && ring[p + key_size - 1] == w.k3) [[unlikely]]
            i = key_size;
        // Which node is the longest so far is as good as random: a
        // conditional move, not a branch.
        const bool longer = i > len;
        len = longer ? i : len;
        pos = longer ? p : pos;
    }
#else
    for (std::size_t k = 0; k < w.passed; ++k) {
        const std::size_t p = w.path[k];
        const std::uint8_t* x = ring + p;
        const std::uint64_t d1 = big_endian(x + 1) ^ w.k1, d2 = big_endian(x + 9) ^ w.k2;
        std::size_t i;
        if (d1 != 0)
            i = 1 + static_cast<std::size_t>(std::countl_zero(d1)) / 8;
        else if (d2 != 0)
            i = 9 + static_cast<std::size_t>(std::countl_zero(d2)) / 8;
        else
            i = x[key_size - 1] != w.k3 ? key_size - 1 : key_size;
        if (i > len) {
            len = i;
            pos = p;
        }
    }
#endif
    w.len = len;
    w.pos = pos;
    w.passed = 0;
}

// The link that holds p, whose parent is `up` and whose key starts as
// piece g's.
inline node& trees::link_to(std::size_t p, std::size_t up, std::size_t g) {
    if (up == top)
        return root[g];
    return kid[2 * up + (kid[2 * up + 1] == p)];
}

// Sets up the walk for position r. False when r's piece is empty: r is
// then its root already, with no match.
inline bool trees::begin(walker& w, std::size_t r) {
    const std::uint8_t* key = ring + r;
    const std::size_t g = piece_of(key);
    w.k1 = big_endian(key + 1);
    w.k2 = big_endian(key + 9);
    w.k3 = key[key_size - 1];
    w.r = r;
    w.next = root[g];
    w.equal = false;
    w.len = 0;
    w.pos = 0;
    w.passed = 0;
    kid[2 * r] = kid[2 * r + 1] = static_cast<node>(nil);
    priority[r] = clock++;
    if (w.next != nil)
        return true;
    root[g] = static_cast<node>(r);
    parent[r] = static_cast<node>(top);
    occupied[g / 64] |= std::uint64_t{1} << g % 64;
    return false;
}

// Compares r's key with node `next`, notes the node in `slot`, and goes
// on to the child on r's side of it (nil at the bottom, or when the keys
// are equal). `next` is the caller's, so that it stays in a register.
inline void trees::descend(walker& w, std::size_t& next, node& slot) {
    const std::size_t p = next;
    const std::uint8_t* k = ring + p;
    const std::uint64_t below = kid[2 * p], above = kid[2 * p + 1];
    std::uint64_t x1 = big_endian(k + 1), x2 = big_endian(k + 9);
    slot = static_cast<node>(p);
    next = static_cast<std::size_t>(child_for(w.k1, w.k2, x1, x2, below, above));
    if ((x1 | x2) == 0) [[unlikely]] {
        if (w.k3 != k[key_size - 1]) {
            next = static_cast<std::size_t>(w.k3 > k[key_size - 1] ? above : below);
        } else {
            next = nil;
            w.equal = true;
        }
    }
}

// Hangs r below the last node compared, on the side the walk would have
// gone on, or puts it in that node's place when their keys are equal.
inline void trees::finish(const walker& w) {
    const std::size_t r = w.r, p = w.path[w.passed - 1];
    if (w.equal) [[unlikely]] {
        replace(p, r);
        return;
    }
    const std::uint8_t* k = ring + p;
    std::uint64_t x1 = big_endian(k + 1), x2 = big_endian(k + 9);
    std::size_t right = static_cast<std::size_t>(child_for(w.k1, w.k2, x1, x2, 0, 1));
    if ((x1 | x2) == 0) [[unlikely]]
        right = w.k3 > k[key_size - 1];
    kid[2 * p + right] = static_cast<node>(r);
    parent[r] = static_cast<node>(p);
}

// r takes p's place in its tree, and its priority; p is in no tree any
// more. Their keys are equal.
inline void trees::replace(std::size_t p, std::size_t r) {
    const std::size_t up = parent[p];
    kid[2 * r] = kid[2 * p];
    kid[2 * r + 1] = kid[2 * p + 1];
    parent[r] = static_cast<node>(up);
    parent[kid[2 * p]] = static_cast<node>(r);
    parent[kid[2 * p + 1]] = static_cast<node>(r);
    link_to(p, up, piece_of(ring + p)) = static_cast<node>(r);
    priority[r] = priority[p];
    parent[p] = static_cast<node>(nil);
}

inline void trees::walk(walker& w) {
    std::size_t next = w.next, passed = w.passed;
    while (next != nil) {
        if (passed == path_size) [[unlikely]] {
            w.passed = passed;
            fold(w);
            passed = 0;
        }
        descend(w, next, w.path[passed++]);
    }
    w.next = next;
    w.passed = passed;
    finish(w);
}

// Whether p is the first (`side` 0) or the last (1) node of its piece:
// no node of its piece is on that side of it.
inline bool trees::at_end(std::size_t p, std::size_t side) const {
    if (kid[2 * p + side] != nil)
        return false;
    for (std::size_t x = p, up = parent[x]; up != top; x = up, up = parent[x])
        if (kid[2 * up + (1 - side)] == x)
            return false;
    return true;
}

// The first (`side` 0) or the last (1) node of the subtree under x.
inline std::size_t trees::outermost(std::size_t x, std::size_t side) const {
    while (kid[2 * x + side] != nil)
        x = kid[2 * x + side];
    return x;
}

// The nearest piece of the same first byte before (`side` 0) or after
// (1) piece g that is not empty, or `pieces` when there is none.
inline std::size_t trees::neighbour(std::size_t g, std::size_t side) const {
    std::size_t w = g / 64;
    const unsigned b = g % 64;
    std::uint64_t bits = occupied[w];
    if (side == 0) {
        bits &= (std::uint64_t{1} << b) - 1;
        while (bits == 0) {
            if (w % 4 == 0)
                return pieces;
            bits = occupied[--w];
        }
        return w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(bits));
    }
    bits &= ~std::uint64_t{1} << b;
    while (bits == 0) {
        if (w % 4 == 3)
            return pieces;
        bits = occupied[++w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
}

// The node next to p in its whole tree on `side`, when it is in another
// piece and younger than p: p then has a child on that side in the
// whole tree that its piece does not show. Otherwise nil.
inline std::size_t trees::younger_beyond(std::size_t p, std::size_t g, std::size_t side) const {
    if (!at_end(p, side))
        return nil;
    const std::size_t h = neighbour(g, side);
    if (h == pieces)
        return nil;
    // The end of piece h that faces p.
    const std::size_t x = outermost(root[h], 1 - side);
    return priority[x] > priority[p] ? x : nil;
}

// q, the last node of its piece h, takes the older priority `older`:
// it moves up the piece's right edge to the first node younger than
// that, which becomes its left child, and its own left child takes its
// old place.
inline void trees::rise(std::size_t q, std::size_t h, std::uint64_t older) {
    std::size_t b = root[h];
    while (priority[b] < older)
        b = kid[2 * b + 1];
    priority[q] = older;
    if (b == q)
        return;
    const std::size_t q_up = parent[q], q_left = kid[2 * q];
    kid[2 * q_up + 1] = static_cast<node>(q_left);
    parent[q_left] = static_cast<node>(q_up);
    const std::size_t b_up = parent[b];
    kid[2 * q] = static_cast<node>(b);
    parent[b] = static_cast<node>(q);
    parent[q] = static_cast<node>(b_up);
    if (b_up == top)
        root[h] = static_cast<node>(q);
    else
        kid[2 * b_up + 1] = static_cast<node>(q);
}

// Takes p out of its tree, if it is in one: its only child takes its
// place, or with two children the rightmost node of its left subtree,
// which takes its priority too. The children counted are those in the
// whole tree: the next lower key may be in another piece, and so may
// the next higher one.
inline void trees::remove(std::size_t p) {
    const std::size_t up = parent[p];
    if (up == nil)
        return;
    const std::size_t g = piece_of(ring + p);
    const std::size_t lc = kid[2 * p], rc = kid[2 * p + 1];
    if ((up == top) & (lc == nil) & (rc == nil)) {
        // Alone in its piece: two children in the whole tree when the
        // keys next to it on both sides are younger. It leaves its piece
        // empty.
        const std::size_t lower = younger_beyond(p, g, 0);
        if (lower != nil && younger_beyond(p, g, 1) != nil)
            rise(lower, neighbour(g, 0), priority[p]);
        root[g] = static_cast<node>(nil);
        occupied[g / 64] &= ~(std::uint64_t{1} << g % 64);
        parent[p] = static_cast<node>(nil);
        return;
    }
    std::size_t q;
    if ((lc != nil) & (rc != nil)) {
        q = take_rightmost(lc, rc);
        priority[q] = priority[p];
    } else {
        // What gives p a left child in the whole tree: its own, or the
        // next lower key when that is younger and in another piece.
        const std::size_t below = lc != nil ? lc : younger_beyond(p, g, 0);
        const bool two = below != nil && (rc != nil || younger_beyond(p, g, 1) != nil);
        if (two && lc != nil) {
            q = take_rightmost(lc, nil);
            priority[q] = priority[p];
        } else {
            // The next lower key, when it takes p's priority, is the
            // last of the piece before and rises there.
            if (two)
                rise(below, neighbour(g, 0), priority[p]);
            // The child that is not nil, if either is.
            q = lc ^ rc ^ nil;
        }
    }
    // An empty q writes to parent[nil], which nothing reads.
    parent[q] = static_cast<node>(up);
    // A piece's root here has a child (one alone was taken out above):
    // its piece stays occupied.
    link_to(p, up, g) = static_cast<node>(q);
    parent[p] = static_cast<node>(nil);
}

// The rightmost node q of the subtree under lc, made ready to take the
// place of lc's parent, whose right subtree is rc: q takes over rc and,
// when it is not lc itself, lc's subtree, its own left subtree taking
// its old place.
inline std::size_t trees::take_rightmost(std::size_t lc, std::size_t rc) {
    std::size_t q = lc;
    if (kid[2 * q + 1] != nil) {
        do
            q = kid[2 * q + 1];
        while (kid[2 * q + 1] != nil);
        const std::size_t q_up = parent[q], q_left = kid[2 * q];
        kid[2 * q_up + 1] = static_cast<node>(q_left);
        parent[q_left] = static_cast<node>(q_up);
        kid[2 * q] = static_cast<node>(lc);
        parent[lc] = static_cast<node>(q);
    }
    kid[2 * q + 1] = static_cast<node>(rc);
    parent[rc] = static_cast<node>(q);
    return q;
}

}  // namespace lzss::classic
