// The channel voice layer: change-only events, gates, levels and programs;
// and the set-up each chip writes from the channel map.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "chips/chips.h"
#include "chips/pitch_table.h"
#include "midi/channel_voice.h"
#include "support/expected_files.h"
#include "support/midi_dump.h"

namespace regtune::test {
namespace {

// A fresh voice layer writing into memory, with the bytes written so far in hex.
struct Layer {
    Bytes out;
    BufferSink sink{out};
    std::unique_ptr<VoiceLayer> v;
    explicit Layer(bool wheel = true) : v(std::make_unique<VoiceLayer>(pitch_table, wheel)) {
        v->writer().sink = &sink;
    }
    std::string written() {
        flush_writer(v->writer());
        return hex(out);
    }
};

// The chips' set-up at the start of a file.
struct ChipStart {
    Bytes out;
    BufferSink sink{out};
    std::unique_ptr<Chips> chips;
    explicit ChipStart(const ChipSettings& on) : chips(std::make_unique<Chips>(on)) {
        chips->voices.writer().sink = &sink;
        chips->start(50);
    }
    std::string written() {
        flush_writer(chips->voices.writer());
        return hex(out);
    }
};

TEST(ChannelSetup, DefaultOptionsWriteThe66Bytes) {
    ChipStart l({});
    EXPECT_EQ(l.written(), psg_setup);
    EXPECT_EQ(l.chips->voices.program(10), 80);
    EXPECT_EQ(l.chips->voices.program(15), 81);
    EXPECT_EQ(l.chips->voices.volume(10), 0);
}

TEST(ChannelSetup, WithoutPsgOnlyTheVolumesOfTenToFifteen) {
    ChipStart l({.psg = false});
    EXPECT_EQ(l.written(), silent_setup);
}

TEST(ChannelSetup, SccAndOpllChannels) {
    ChipStart scc({.psg = false, .scc = true});
    EXPECT_EQ(scc.written(),
              "00 C0 57 00 C1 57 00 C2 57 00 C3 57 00 C4 57 "
              "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00 "
              "00 B0 07 00 00 B1 07 00 00 B2 07 00 00 B3 07 00 00 B4 07 00");
    ChipStart opll({.psg = false, .opll = true});
    const std::string setup = opll.written();
    EXPECT_EQ(setup,
              "00 C0 5A 00 C1 5A 00 C2 5A 00 C3 5A 00 C4 5A 00 C5 5A 00 C6 5A 00 C7 5A 00 C8 5A "
              "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00 "
              "00 B0 07 00 00 B1 07 00 00 B2 07 00 00 B3 07 00 00 B4 07 00 00 B5 07 00 00 B6 07 00 "
              "00 B7 07 00 00 B8 07 00 00 B9 07 7F");
    // The volumes go on from those of the set-up: a silent channel is not
    // silenced again, a level is written once.
    opll.chips->voices.set_level(0, 0);
    opll.chips->voices.set_level(1, 15);
    opll.chips->voices.set_level(1, 15);
    EXPECT_EQ(opll.written(), setup + " 00 B1 07 7F");
}

TEST(VoiceLayer, PeriodWithGateClosedIsStoredAndSoundsWhenTheGateOpens) {
    Layer l;
    l.v->set_pitch_key(0, 254);
    EXPECT_EQ(l.written(), "");
    l.v->set_gate(0, true);
    // note 69, bend 8197 (0x2005: 05 40)
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40");
    l.v->set_pitch_key(0, 254);  // the same key again
    l.v->set_gate(0, true);      // an unchanged gate
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40");
}

TEST(VoiceLayer, KeysNineAndTenWithTheGateOpen) {
    Layer l;
    l.v->set_gate(0, true);
    EXPECT_EQ(l.written(), "");  // key 0: nothing sounds
    l.v->set_pitch_key(0, 254);
    l.v->set_pitch_key(0, 9);   // ends the note, leaves the bend
    l.v->set_pitch_key(0, 10);  // note 125, bend 8197, already cached
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 90 45 00 00 7D 64");
    EXPECT_EQ(l.v->gate_open(0), true);
}

TEST(VoiceLayer, ANoteChangeWritesOffOnAndBendInThatOrder) {
    Layer l;
    l.v->set_gate(3, true);
    l.v->set_pitch_key(3, 254);   // 69, 8197
    l.v->set_pitch_key(3, 1865);  // 35, 8021 = 0x1F55: 55 3E
    EXPECT_EQ(l.written(), "00 93 45 64 00 E3 05 40 00 93 45 00 00 23 64 00 E3 55 3E");
}

TEST(VoiceLayer, SameNoteOtherBendWritesOnlyTheBendAndNothingWithoutWheel) {
    // Keys 2555 and 2556 both give note 29, with bends 8209 and 8206.
    Layer wheel;
    wheel.v->set_gate(1, true);
    wheel.v->set_pitch_key(1, 2555);
    wheel.v->set_pitch_key(1, 2556);
    EXPECT_EQ(wheel.written(), "00 91 1D 64 00 E1 11 40 00 0E 40");

    Layer no_wheel(false);
    no_wheel.v->set_gate(1, true);
    no_wheel.v->set_pitch_key(1, 2555);
    no_wheel.v->set_pitch_key(1, 2556);
    EXPECT_EQ(no_wheel.written(), "00 91 1D 64");
    EXPECT_EQ(no_wheel.v->bend(1), 8192);
}

TEST(VoiceLayer, ClosingTheGateEndsTheNoteAndKeepsTheBend) {
    Layer l;
    l.v->set_gate(2, true);
    l.v->set_pitch_key(2, 254);
    l.v->set_gate(2, false);
    l.v->set_gate(2, false);  // already closed
    EXPECT_EQ(l.written(), "00 92 45 64 00 E2 05 40 00 92 45 00");
    EXPECT_EQ(l.v->bend(2), 8197);
    l.v->set_gate(2, true);  // sounds again, bend unchanged
    EXPECT_EQ(l.written(), "00 92 45 64 00 E2 05 40 00 92 45 00 00 45 64");
}

TEST(VoiceLayer, DirectNoteOffLeavesTheGateOpen) {
    Layer l;
    l.v->set_gate(0, true);
    l.v->set_pitch_key(0, 254);
    l.v->note_off(0);
    l.v->note_off(0);            // nothing sounds: nothing written
    l.v->set_pitch_key(0, 254);  // the same key sounds again
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 90 45 00 00 45 64");
}

TEST(VoiceLayer, NoteZeroFromTheTableEndsTheNote) {
    Layer l;
    l.v->set_gate(4, true);
    l.v->set_pitch_key(4, 4096 + 3 * 512 + 289);  // a sounding OPLL pitch
    l.v->set_pitch_key(4, 4182);                  // note 0, bend 8210
    l.v->set_pitch_key(4, 4181);                  // note 0, bend 8192
    EXPECT_EQ(l.written(), "00 94 39 64 00 E4 0D 40 00 94 39 00 00 E4 12 40 00 00 40");
    EXPECT_EQ(l.v->note(4), 0);
}

TEST(VoiceLayer, EachChannelLooksItsKeysUpInTheTableItWasGiven) {
    // Another chip clock: every key of channel 1 is note 60 bent up by 100.
    const std::vector<PitchEntry> other(pitch_table_size, PitchEntry{60, 8292});
    Layer l;
    l.v->use_pitch_table(1, other.data());
    l.v->set_gate(0, true);
    l.v->set_gate(1, true);
    l.v->set_pitch_key(0, 254);
    l.v->set_pitch_key(1, 254);
    l.v->set_pitch_key(1, 9);  // below the lowest sounding key whatever the table
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 91 3C 64 00 E1 64 40 00 91 3C 00");
}

struct LevelCase {
    int level;
    int volume;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << "level " << c.level; }

class ChipLevelVolume : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ChipLevelVolume, MapsToTheChannelVolume) { EXPECT_EQ(chip_level_volume(GetParam().level), GetParam().volume); }

INSTANTIATE_TEST_SUITE_P(Levels, ChipLevelVolume,
                         ::testing::Values(LevelCase{0, 0}, LevelCase{1, 53}, LevelCase{2, 58}, LevelCase{3, 63},
                                           LevelCase{4, 69}, LevelCase{5, 74}, LevelCase{6, 79}, LevelCase{7, 85},
                                           LevelCase{8, 90}, LevelCase{9, 95}, LevelCase{10, 101}, LevelCase{11, 106},
                                           LevelCase{12, 111}, LevelCase{13, 117}, LevelCase{14, 122},
                                           LevelCase{15, 127}),
                         [](const auto& tested) { return "level_" + std::to_string(tested.param.level); });

class EnvelopeLevelVolume : public ::testing::TestWithParam<LevelCase> {};

TEST_P(EnvelopeLevelVolume, MapsToTheChannelVolume) {
    EXPECT_EQ(envelope_level_volume(GetParam().level), GetParam().volume);
}

INSTANTIATE_TEST_SUITE_P(Levels, EnvelopeLevelVolume,
                         ::testing::Values(LevelCase{0, 7}, LevelCase{1, 11}, LevelCase{2, 15}, LevelCase{24, 103},
                                           LevelCase{30, 127}),
                         [](const auto& tested) { return "envelope_" + std::to_string(tested.param.level); });

TEST(VoiceLayer, LevelsWriteOnChangeAndNeverStopTheNote) {
    Layer l;
    l.v->set_gate(0, true);
    l.v->set_pitch_key(0, 254);
    l.v->set_level(0, 0);  // cached volume is 0: nothing
    l.v->set_level(0, 15);
    l.v->set_envelope_level(0, 30);  // also 127: nothing
    l.v->set_level(0, 0);
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 B0 07 7F 00 07 00");
    EXPECT_EQ(l.v->note(0), 69);
}

TEST(VoiceLayer, ProgramChangesOnlyOnChangeAndClearRunningStatus) {
    Layer l;
    l.v->set_gate(0, true);
    l.v->set_pitch_key(0, 254);
    l.v->set_program(0, 0);  // the cached program
    l.v->set_program(0, 5);
    l.v->set_program(0, 5);
    l.v->note_off(0);  // status written again after the program change
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 C0 05 00 90 45 00");
}

// Settling: channel 0 sounds note 69 (key 254, bend 8197) when the layer
// starts settling, one tick passes, the case's requests come within the next
// tick, and time passes again; what the file gets for that tick.
struct SettleCase {
    const char* name;
    void (*requests)(VoiceLayer&);
    const char* written;  // the tick's events, after the set-up's
};

class Settle : public ::testing::TestWithParam<SettleCase> {};

TEST_P(Settle, WritesTheTicksOutcome) {
    Layer l;
    l.v->set_gate(0, true);
    l.v->set_pitch_key(0, 254);
    l.v->start_settling();
    l.v->pass_ticks(4);
    GetParam().requests(*l.v);
    l.v->pass_ticks(4);
    l.v->write_settled();
    const std::string setup = "00 90 45 64 00 E0 05 40";
    const std::string tick = GetParam().written;
    EXPECT_EQ(l.written(), tick.empty() ? setup : setup + " " + tick);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, Settle,
    ::testing::Values(
        // 254 to 257, low byte first: key 1 cannot sound, 257 is note 69 again
        // with bend 8127 (3F 3F): only the bend, in the set-up's running status.
        SettleCase{"PeriodInTwoStepsThroughASilentKey",
                   [](VoiceLayer& v) {
                       v.set_pitch_key(0, 0x001);
                       v.set_pitch_key(0, 0x101);
                   },
                   "04 3F 3F"},
        // Through note 57 (key 510) and back: nothing changed.
        SettleCase{"ThroughAnotherNoteAndBack",
                   [](VoiceLayer& v) {
                       v.set_pitch_key(0, 0x1FE);
                       v.set_pitch_key(0, 254);
                   },
                   ""},
        // Key off and on again: struck again.
        SettleCase{"KeyOffAndOnStrikesAgain",
                   [](VoiceLayer& v) {
                       v.set_gate(0, false);
                       v.set_gate(0, true);
                   },
                   "04 90 45 00 00 45 64"},
        SettleCase{"KeyOffOnlyEndsTheNote", [](VoiceLayer& v) { v.set_gate(0, false); }, "04 90 45 00"},
        // A new note through another one: the old ended, its bend, the new one.
        SettleCase{"ANewNoteThroughAnother",
                   [](VoiceLayer& v) {
                       v.set_pitch_key(0, 0x1FE);
                       v.set_pitch_key(0, 1865);  // 35, 8021 = 55 3E
                   },
                   "04 90 45 00 00 E0 55 3E 00 90 23 64"},
        // A volume that comes back, and one that stays: the last only.
        SettleCase{"VolumesAsTheyEnd",
                   [](VoiceLayer& v) {
                       v.set_level(0, 15);
                       v.set_level(0, 0);
                       v.set_level(1, 3);
                       v.set_level(1, 15);
                   },
                   "04 B1 07 7F"},
        // A drum is written as it comes, the channels at the end of its tick.
        SettleCase{"DrumsComeFirst",
                   [](VoiceLayer& v) {
                       v.set_pitch_key(0, 1865);
                       v.set_drum(9, 36, 100);
                       v.set_drum(9, 36, 0);
                   },
                   "04 99 24 64 00 24 00 00 90 45 00 00 E0 55 3E 00 90 23 64"},
        // A long gap before the tick: a two-byte delta time, 204 ticks.
        SettleCase{"AfterALongGap",
                   [](VoiceLayer& v) {
                       v.pass_ticks(200);
                       v.set_program(0, 5);
                   },
                   "81 4C C0 05"}),
    [](const ::testing::TestParamInfo<SettleCase>& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace regtune::test
