// The pitch table generated at build time against the table made at run time
// for the same clocks, and against the facts its rule is known to give.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "chips/pitch_table.h"

namespace regtune::test {
namespace {

// Keys from 4096 up hold eight blocks of 512 F-numbers, so block must be 0 to 7 and fnum 0 to 511.
// Block 4 with F-number 289 gives 4096 + 2048 + 289 = 6433.
int opll_key(int block, int fnum) { return 4096 + block * 512 + fnum; }

// The table generated at build time is the one a conversion makes at run
// time for the same clocks.
TEST(PitchTable, IsTheTableMadeAtRunTimeForTheMsxClocks) {
    const auto made = std::make_unique<PitchTable>();
    make_pitch_table(*made, 1789772.5, 50000);
    for (int key = 0; key < pitch_table_size; ++key) {
        // ASSERT ends the test at the first key that differs, where EXPECT could report thousands.
        ASSERT_EQ(pitch_table[key].note, (*made)[key].note) << "key " << key;
        ASSERT_EQ(pitch_table[key].bend, (*made)[key].bend) << "key " << key;
    }
}

struct Row {
    int key;
    int note;
    int bend;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Row's namespace; without
// it a failing parameter prints as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << "key " << r.key; }

class TellingRow : public ::testing::TestWithParam<Row> {};

TEST_P(TellingRow, HasItsNoteAndBend) {
    const Row r = GetParam();
    EXPECT_EQ(pitch_table[r.key].note, r.note) << "key " << r.key;
    EXPECT_EQ(pitch_table[r.key].bend, r.bend) << "key " << r.key;
}

// The rows sit at edges and in octave families. Keys 4181 and 4182 straddle the first audible
// F-number of block 0, and 4591 to 8175 are F-number 495 in blocks 0 to 7, twelve notes apart with
// one bend. Keys become test names, so none may appear twice.
INSTANTIATE_TEST_SUITE_P(Keys, TellingRow,
                         ::testing::Values(Row{0, 127, 8192}, Row{1, 127, 8192}, Row{8, 127, 8192}, Row{9, 127, 8137},
                                           Row{10, 125, 8197}, Row{12, 122, 8144}, Row{254, 69, 8197},
                                           Row{1865, 35, 8021}, Row{3730, 23, 8021}, Row{4095, 21, 8152},
                                           Row{4096, 0, 8192}, Row{4181, 0, 8192}, Row{4182, 0, 8210},
                                           Row{4591, 30, 8313}, Row{5103, 42, 8313}, Row{5615, 54, 8313},
                                           Row{6127, 66, 8313}, Row{6639, 78, 8313}, Row{7151, 90, 8313},
                                           Row{7663, 102, 8313}, Row{8175, 114, 8313}, Row{1919, 34, 8194},
                                           Row{3838, 22, 8194}, Row{6433, 69, 8205}, Row{8191, 115, 8159},
                                           Row{247, 69, 8362}),
                         [](const auto& tested) { return "key_" + std::to_string(tested.param.key); });

TEST(PitchTable, BendsStayWithinTheirRangeAndHighestFirstAt247) {
    int lowest = 1 << 16, highest = 0, first_highest = -1;
    for (int key = 0; key < pitch_table_size; ++key) {
        const int bend = pitch_table[key].bend;
        lowest = std::min(lowest, bend);
        // Strictly greater keeps the first key with the highest bend. Key 494, twice 247, has the
        // same bend an octave lower and would replace it otherwise.
        if (bend > highest) {
            highest = bend;
            first_highest = key;
        }
    }
    EXPECT_EQ(lowest, 8021);
    EXPECT_EQ(highest, 8362);
    EXPECT_EQ(first_highest, 247);
}

TEST(PitchTable, LowerHalfNotes) {
    for (int key = 1; key <= 8; ++key) EXPECT_EQ(pitch_table[key].note, 127);
    std::set<int> notes;
    // Starting at 126 makes key 10 drop at least one note below the 127 of the keys before it.
    // Later neighbours may share a note.
    int previous = 126;
    for (int key = 10; key < 4096; ++key) {
        const int note = pitch_table[key].note;
        EXPECT_LE(note, previous) << "notes fall as the period grows, key " << key;
        previous = note;
        notes.insert(note);
    }
    EXPECT_EQ(*notes.begin(), 21);
    EXPECT_EQ(*notes.rbegin(), 125);
    // Added only after the check of the highest note, which covers keys from 10 up and expects
    // 125.
    notes.insert(127);  // keys 0-9
    for (int note = 21; note <= 127; ++note) {
        // Periods are whole numbers, so at the top one step can jump over a note: key 10 gives 125
        // and key 12 gives 122, which leaves 123 to key 11 and 124 to none.
        const bool unused = note == 121 || note == 124 || note == 126;
        EXPECT_EQ(notes.count(note) == 0, unused) << "note " << note;
    }
}

TEST(PitchTable, UpperHalfSilentEntriesAndFirstAudibleFNumbers) {
    int silent = 0;
    for (int key = 4096; key < 8192; ++key) {
        // Note 0 alone does not mean silence: key 4182 has note 0 with bend 8210 and counts as
        // audible.
        if (pitch_table[key].note == 0 && pitch_table[key].bend == 8192) ++silent;
    }
    EXPECT_EQ(silent, 174);
    // Each block doubles the frequency, so the threshold halves, rounded up: 86, 43, 22, 11 and so
    // on. They add up to the 174 silent entries counted above, so no silent entry lies past the
    // first audible one.
    const int first_audible[8] = {86, 43, 22, 11, 6, 3, 2, 1};
    for (int block = 0; block < 8; ++block) {
        EXPECT_EQ(pitch_table[opll_key(block, 0)].note, 0);
        EXPECT_EQ(pitch_table[opll_key(block, 0)].bend, 8192);
        int first = -1;
        for (int fnum = 0; fnum < 512 && first < 0; ++fnum) {
            const PitchEntry e = pitch_table[opll_key(block, fnum)];
            if (e.note != 0 || e.bend != 8192) first = fnum;
        }
        EXPECT_EQ(first, first_audible[block]) << "block " << block;
    }
    int highest = 0;
    for (int key = 4096; key < 8192; ++key) highest = std::max<int>(highest, pitch_table[key].note);
    EXPECT_EQ(highest, 115);
}

TEST(PitchTable, OctavesShiftTheNoteByTwelveAndKeepTheBend) {
    for (int block = 0; block < 7; ++block) {
        for (int fnum = 0; fnum < 512; ++fnum) {
            const PitchEntry low = pitch_table[opll_key(block, fnum)];
            // A silent entry has no pitch to shift, and the block above may already sound:
            // F-number 43 is silent in block 0 but audible in block 1.
            if (low.note == 0 && low.bend == 8192) continue;
            const PitchEntry high = pitch_table[opll_key(block + 1, fnum)];
            ASSERT_EQ(high.note, low.note + 12) << "block " << block << " F-number " << fnum;
            ASSERT_EQ(high.bend, low.bend) << "block " << block << " F-number " << fnum;
        }
    }
    // Doubling a period halves the frequency, so key 1865 with note 35 pairs with key 3730 with
    // note 23. The loop ends at 2047 because 4094 is the last even key of the lower half.
    for (int p = 10; p <= 2047; ++p) {
        ASSERT_EQ(pitch_table[2 * p].note + 12, pitch_table[p].note) << "period " << p;
        ASSERT_EQ(pitch_table[2 * p].bend, pitch_table[p].bend) << "period " << p;
    }
}

}  // namespace
}  // namespace regtune::test
