// tavol's folder rules over bytes alone, as the web page runs them: the
// files of unpack packed back with no bank at hand, and what that cannot
// do without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/be.h"
#include "splitter/bank.h"
#include "tavolbank/bank_model.h"
#include "tavolbank/folder_model.h"
#include "tavolbank/manifest.h"
#include "tests/support/data_gen.h"

using namespace tavolbank;

namespace {

using support::literals_only;

// The files `tavol unpack` writes for `bank` named b.bin.
folder_files unpacked(const bytes& bank) {
    // The manifest decides every file name here: piece k goes under piece_files[k], so the two
    // lists must run in step, and the bytes outside the pieces go under rest_file.
    manifest m = unpacked_manifest(bank, "b.bin");
    folder_files files;
    for (std::size_t k = 0; k < m.model.pieces.size(); ++k)
        files[m.piece_files[k]] = file_bytes(bank, m.model.pieces[k]);
    files[m.rest_file] = m.model.rest;
    // The manifest joins the folder as the bytes of its text, because pack_in_memory gets only
    // these files and perhaps a bank, and no manifest object.
    std::string text = manifest_text(m);
    files[manifest_name] = bytes(text.begin(), text.end());
    return files;
}

// One row of the table below. A row that leaves out beside packs with no bank at hand.
struct memory_case {
    const char* name;
    bool neither;                                    // piece 1 made by no encoder of ours
    bool change_piece_1;                             // its file changed
    std::string failure;                             // empty: packs
    enum { none, the_bank, another } beside = none;  // the file given beside the folder
};

class PackInMemory : public testing::TestWithParam<memory_case> {};

TEST_P(PackInMemory, PacksWhatNeedsNoBank) {
    const memory_case& c = GetParam();
    bytes text = support::text_like(3000, 5);
    // Piece 1 is the one the cases vary; pieces 0 and 2 stay as they are in every case.
    std::vector<bytes> pieces{support::random_like(100, 1),
                              c.neither ? literals_only(text) : encode_piece(encoder::optimal, text),
                              encode_piece(encoder::classic, support::text_like(2000, 6))};
    bytes bank;
    ASSERT_TRUE(bank::join_bank(pieces, bank));
    folder_files files = unpacked(bank);
    // Three pieces, the rest and the manifest make five.
    EXPECT_EQ(files.size(), 5u);
    // The new file is plain text, not encoded, and shorter than the old one (2500 bytes against
    // 3000), so packing has to cope with a new length too.
    if (c.change_piece_1)
        files["b.001"] = support::text_like(2500, 7);
    // Both outcomes are checked: packing where a failure is due trips the first check below, and a
    // failure where none is due is compared with the empty string in the catch.
    try {
        bytes other = bank;
        // One flipped bit in the last byte keeps the size equal, so size alone cannot tell this
        // bank from the right one.
        other.back() ^= 1;
        const bytes* beside = c.beside == memory_case::none       ? nullptr
                              : c.beside == memory_case::the_bank ? &bank
                                                                  : &other;
        packed_bank b = pack_in_memory(files, beside);
        EXPECT_EQ(c.failure, "");
        EXPECT_EQ(b.name, "b.bin");
        EXPECT_EQ(b.changed, c.change_piece_1 ? 1u : 0u);
        // It holds both ways: an unchanged folder must give back the bank byte for byte, and a
        // changed piece must show in it.
        EXPECT_EQ(b.data == bank, !c.change_piece_1);
        manifest m = unpacked_manifest(b.data, "b.bin");
        // This stops the test on a wrong count, since the next line indexes piece 1.
        ASSERT_EQ(m.model.pieces.size(), 3u);
        EXPECT_EQ(file_bytes(b.data, m.model.pieces[1]), c.change_piece_1 ? support::text_like(2500, 7) : text);
    } catch (const pack_failure& f) {
        EXPECT_EQ(f.text, c.failure);
    }
}

// The literals-only piece fails only while its file is unchanged and the right bank is not beside
// it; once changed, its old stored bytes are no longer needed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackInMemory,
    testing::Values(memory_case{"made_by_ours", false, false, ""}, memory_case{"changed", false, true, ""},
                    memory_case{"made_by_none", true, false,
                                "piece 1 (b.001) is unchanged, but no encoder of tavol makes its stored bytes, and "
                                "b.bin, which holds them, is gone or changed: put the bank it was unpacked from back "
                                "there"},
                    memory_case{"made_by_none_changed", true, true, ""},
                    memory_case{"made_by_none_bank_beside", true, false, "", memory_case::the_bank},
                    memory_case{"made_by_none_another_beside", true, false,
                                "piece 1 (b.001) is unchanged, but no encoder of tavol makes its stored bytes, and "
                                "b.bin, which holds them, is gone or changed: put the bank it was unpacked from back "
                                "there",
                                memory_case::another},
                    memory_case{"changed_bank_beside", false, true, "", memory_case::the_bank}),
    [](const testing::TestParamInfo<memory_case>& i) { return std::string(i.param.name); });

}  // namespace
