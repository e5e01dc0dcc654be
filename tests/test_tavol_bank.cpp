// tavol's bank model and manifest, in memory: every bank of the tests, and
// banks generated from seeds, go through the manifest and come back byte
// for byte; a changed piece changes only its own bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/be.h"
#include "splitter/bank.h"
#include "tavolbank/bank_model.h"
#include "tavolbank/manifest.h"
#include "tests/support/data_gen.h"

using namespace tavolbank;

namespace {

using support::literals_only;

// The order counts only in that GeneratedBanksComeBack draws a number from 0 to 3 and casts it to
// a kind, so a kind added here must widen that draw.
enum class kind { raw, classic, optimal, neither };

// `size` is the length before encoding, so only a raw piece is sure to be stored in that many
// bytes. The same kind, size and seed are meant to give the same piece again. `neither` is a
// compressed piece that no encoder here reproduces, which makes the round trip take its stored
// bytes from the old bank.
bytes piece_of(kind k, std::size_t size, std::uint64_t seed) {
    bytes text = support::text_like(size, seed);
    switch (k) {
    case kind::raw:
        return support::random_like(size, seed);
    case kind::classic:
        return encode_piece(encoder::classic, text);
    case kind::optimal:
        return encode_piece(encoder::optimal, text);
    case kind::neither:
        return literals_only(text);
    }
    return {};
}

// `junk_from` is an offset in the 40-byte table, raised where needed so that the zero entry
// survives: four pieces take bytes 0 to 7 and the zero entry 8 and 9, so junk starts at 10 at the
// earliest. With 40 there is none, nor with twenty pieces, whose bound is 42.
bytes bank_of(const std::vector<bytes>& pieces, std::size_t junk_from, std::size_t padding, std::uint8_t fill) {
    bytes b;
    EXPECT_TRUE(bank::join_bank(pieces, b));
    // Junk in the table after the zero entry, and padding after the last
    // piece: a bank of the classic tools often has both.
    for (std::size_t at = std::max<std::size_t>(junk_from, 2 * pieces.size() + 2); at < 40; ++at)
        b[at] = fill;
    b.insert(b.end(), padding, fill);
    return b;
}

// What unpack and pack do with an unchanged folder, in memory: the
// manifest written and read again, each piece from its file (encoded again
// where an encoder made it, from the old bank where none did), the bank
// rebuilt and proved.
bytes round_trip(const bytes& original) {
    EXPECT_EQ(no_bank_reason(original), "");
    manifest m;
    m.bank_name = "b.bin";
    m.model = model_of(original, true);
    for (const piece_model& p : m.model.pieces)
        m.piece_files.push_back(bank::piece_name("b", p.at.number));
    m.rest_file = "b.rest";
    manifest back;
    std::string why;
    EXPECT_TRUE(read_manifest(manifest_text(m), back, why)) << why;
    // The manifest text does not carry the bytes outside the pieces; they go in the rest file, so
    // they are handed over here as if read from it.
    back.model.rest = m.model.rest;
    // These three run in step, one element for each piece in bank order; prove_bank gets them side
    // by side.
    std::vector<bytes> stored, decoded;
    std::vector<bool> compressed;
    for (const piece_model& p : back.model.pieces) {
        bytes file = file_bytes(original, p);
        auto s = stored_bytes(original, p.at);
        stored.push_back(p.made_by != encoder::none ? encode_piece(p.made_by, file) : bytes(s.begin(), s.end()));
        // An encoder that no longer gives the bytes it was credited with shows up here, at the
        // piece, before the whole bank is compared.
        EXPECT_EQ(checksum(stored.back()), p.stored_sum);
        decoded.push_back(p.compressed ? file : bytes());
        compressed.push_back(p.compressed);
    }
    bytes out;
    EXPECT_EQ(rebuild_bank(back.model, stored, out), rebuilt::ok);
    EXPECT_TRUE(prove_bank(out, stored, decoded, compressed));
    return out;
}

}  // namespace

TEST(TavolBank, EveryKindOfPieceComesBack) {
    std::vector<bytes> pieces{piece_of(kind::raw, 300, 1), piece_of(kind::classic, 5000, 2),
                              piece_of(kind::optimal, 5000, 3), piece_of(kind::neither, 900, 4)};
    bytes b = bank_of(pieces, 10, 700, 0xEE);
    bank_model m = model_of(b, true);
    ASSERT_EQ(m.pieces.size(), 4u);
    EXPECT_FALSE(m.pieces[0].compressed);
    EXPECT_EQ(m.pieces[1].made_by, encoder::classic);
    EXPECT_EQ(m.pieces[2].made_by, encoder::optimal);
    EXPECT_TRUE(m.pieces[3].compressed);
    EXPECT_EQ(m.pieces[3].made_by, encoder::none);
    // The whole table counts as rest, size entries included, along with the padding.
    EXPECT_EQ(m.rest.size(), 40u + 700u);
    EXPECT_TRUE(round_trip(b) == b);
}

TEST(TavolBank, EdgesOfTheFormat) {
    // Seventeen bytes of padding can follow these twenty because the first piece is a classic one
    // of 100 bytes: it begins with its original size, high byte first, so the bytes at 40 and 41
    // are 0, 0 and read as a zero entry.
    std::vector<bytes> twenty;
    for (std::uint64_t k = 0; k < 20; ++k)
        twenty.push_back(piece_of(k % 2 ? kind::raw : kind::classic, 100 + k, k));
    // 21 pieces: the 21st's size is the first piece's first two bytes.
    std::vector<bytes> twenty_one(20, bytes(10, 1));
    twenty_one[0][0] = 0;
    twenty_one[0][1] = 7;
    twenty_one.push_back(bytes(7, 2));
    bytes b21;
    // The pieces fill the bank exactly: 40 + 20 * 10 + 7 = 247 bytes. Taking bytes 42 and 43 (1,
    // 1) for one more entry would ask for 257 bytes and run past the end.
    ASSERT_TRUE(bank::join_bank(twenty_one, b21));
    const struct {
        const char* name;
        bytes bank;
    } cases[] = {
        {"empty: a zero entry", {0, 0}},
        {"empty: forty zeros and junk",
         [] {
             // The first entry is already zero, so there are no pieces and all 140 bytes must come
             // back through the rest.
             bytes b(40, 0);
             b.insert(b.end(), 100, 0x55);
             return b;
         }()},
        {"the largest raw piece", bank_of({bytes(65535, 0xAB)}, 40, 0, 0)},
        {"a compressed piece of 65535 bytes",
         [] {
             // Random data may grow by an eighth when encoded. The input is 57339 bytes, so 4 of
             // header, 57339 of data and 7168 of flags make 64511, which a two-byte size can still
             // hold.
             bytes p = encode_piece(encoder::classic, support::random_like(65535 - 4 - 65535 / 8 - 1, 9));
             EXPECT_LE(p.size(), 65535u);
             return bank_of({p}, 40, 3, 0);
         }()},
        {"twenty pieces", bank_of(twenty, 40, 17, 0x11)},
        {"twenty-one pieces spelled by the data", b21},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(no_bank_reason(c.bank), "") << c.name;
        EXPECT_TRUE(round_trip(c.bank) == c.bank) << c.name;
    }
}

TEST(TavolBank, GeneratedBanksComeBack) {
    // A property over banks made from seeds: any count up to 20, any mix of
    // kinds and sizes, junk and padding or none.
    for (std::uint64_t seed = 1; seed <= 150; ++seed) {
        support::rng r = support::seeded(seed);
        std::vector<bytes> pieces;
        std::size_t count = r.below(21);
        for (std::size_t k = 0; k < count; ++k) {
            // The 1 keeps a raw piece from being empty: a size of 0 would end the table early.
            std::size_t size = 1 + r.below(r.below(8) == 0 ? 60000 : 3000);
            pieces.push_back(piece_of(static_cast<kind>(r.below(4)), size, seed * 100 + k));
            // 60000 bytes that grow by an eighth come to 67500, too many for a two-byte size. The
            // cut may leave a compressed piece incomplete, and its bytes must come back all the
            // same.
            if (pieces.back().size() > 65535)
                pieces.back().resize(65535);
        }
        // Twenty pieces that do not reach the end have a 21st entry read
        // from the data: no padding after them.
        std::size_t padding = r.below(3) == 0 || count == 20 ? 0 : r.below(5000);
        bytes b = bank_of(pieces, r.below(41), padding, static_cast<std::uint8_t>(r.below(256)));
        ASSERT_EQ(no_bank_reason(b), "") << seed;
        EXPECT_TRUE(round_trip(b) == b) << seed;
    }
}

TEST(TavolBank, ChangedPieceChangesOnlyItsBytes) {
    bytes b = bank_of({bytes(100, 1), bytes(200, 2), bytes(5, 3)}, 8, 1000, 0xEE);
    bank_model m = model_of(b, true);
    // The second piece grows from 200 to 300 bytes, so the third has to move while its own bytes
    // stay the same.
    std::vector<bytes> stored{bytes(100, 1), bytes(70000 - 69900, 9), bytes(5, 3)};
    stored[1].resize(300, 9);
    bytes out;
    ASSERT_EQ(rebuild_bank(m, stored, out), rebuilt::ok);
    ASSERT_TRUE(prove_bank(out, stored, std::vector<bytes>(3), {false, false, false}));
    bytes want = b;
    // Entry 1 is bytes 2 and 3 of the table, high byte first: 300 becomes 1, 44.
    want[2] = 300 >> 8;
    want[3] = 300 & 0xFF;
    // Piece 1 starts at 40 + 100 = 140 and ends at 340. Swapping just that range moves the third
    // piece and the padding along by 100, and the junk in the table stays.
    want.erase(want.begin() + 140, want.begin() + 340);
    want.insert(want.begin() + 140, stored[1].begin(), stored[1].end());
    EXPECT_TRUE(out == want);
}

TEST(TavolBank, NotABankSaysWhy) {
    EXPECT_EQ(no_bank_reason({}), "its size table runs past its end (entry 0 at 0x00000, 0 bytes)");
    EXPECT_EQ(no_bank_reason(bytes{0, 50, 0, 0}), "piece 0 (50 bytes at 0x00028) runs past its end (4 bytes)");
}

TEST(TavolManifest, RefusesWhatIsNotOne) {
    manifest m;
    m.bank_name = "b.bin";
    m.model = model_of(bank_of({bytes(10, 1), bytes(20, 2)}, 40, 0, 0), true);
    m.piece_files = {"b.000", "b.001"};
    m.rest_file = "b.rest";
    std::string good = manifest_text(m);
    // Changes the first match only, so `from` must first occur at the field meant. Where it does
    // not occur, the failure names it before replace throws.
    auto edited = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        std::size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    // Each text but the first two has one edit, and the reason must match word for word. The bank
    // is 40 + 10 + 20 = 70 bytes, so a size of 21 breaks the sum, while 70000 must be refused for
    // its range instead.
    const struct {
        std::string text;
        std::string why;
    } cases[] = {
        {"{\"format\": ", "it is not JSON"},
        {"[1, 2]", "format is missing"},
        {edited("\"format_version\": 1", "\"format_version\": 2"),
         "its format_version 2 is newer than this tavol's 1; a newer tavol packs it"},
        {edited("\"b.001\"", "\"../b.001\""), "pieces[1].file is not a plain file name in the folder"},
        {edited("\"b.001\"", "\"x/b.001\""), "pieces[1].file is not a plain file name in the folder"},
        {edited("\"b.001\"", "\"..\""), "pieces[1].file is not a plain file name in the folder"},
        {edited("\"b.001\"", "\"b.000\""), "pieces[1].file b.000 is named twice"},
        {edited("\"size\": 20", "\"size\": 21"), "the sizes of the pieces and of rest do not add up to bank.size"},
        {edited("\"size\": 20", "\"size\": 70000"), "pieces[1].size is not a number from 0 to 65535"},
        {edited("\"number\": 1", "\"number\": 5"), "pieces[1].number is not 1"},
    };
    for (const auto& c : cases) {
        manifest back;
        std::string why;
        EXPECT_FALSE(read_manifest(c.text, back, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
    // The unedited text is accepted, so the refusals above come from the edits.
    manifest back;
    std::string why;
    EXPECT_TRUE(read_manifest(good, back, why)) << why;
}
