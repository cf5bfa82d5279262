// The channel voice layer: change-only events, gates, levels and the set-up.
#include <gtest/gtest.h>

#include <memory>

#include "chips/pitch_table.h"
#include "driver/run.h"
#include "midi/channel_voice.h"
#include "support/midi_dump.h"

namespace regtune::test {
namespace {

// A fresh run writing into memory, with the bytes written so far in hex.
struct Layer {
    Bytes out;
    BufferSink sink{out};
    std::unique_ptr<Run> run = std::make_unique<Run>();
    Layer() { run->writer.sink = &sink; }
    std::string written() {
        flush_writer(run->writer);
        return hex(out);
    }
};

TEST(ChannelSetup, DefaultOptionsWriteThe66Bytes) {
    Layer l;
    write_channel_setup(*l.run);
    EXPECT_EQ(l.written(),
              "00 BA 00 01 00 BB 00 01 00 BC 00 01 00 BD 00 01 00 BE 00 01 00 BF 00 01 "
              "00 CA 50 00 CB 50 00 CC 50 00 CD 51 00 CE 51 00 CF 51 "
              "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00");
    EXPECT_EQ(l.run->channels.program[10], 80);
    EXPECT_EQ(l.run->channels.program[15], 81);
    EXPECT_EQ(l.run->channels.volume[10], 0);
}

TEST(ChannelSetup, WithoutPsgOnlyTheVolumesOfTenToFifteen) {
    Layer l;
    l.run->settings.psg_enabled = 0;
    write_channel_setup(*l.run);
    EXPECT_EQ(l.written(), "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00");
}

TEST(ChannelSetup, SccAndOpllChannels) {
    Layer scc;
    scc.run->settings = {0, 1, 0, 1, 50, false};
    write_channel_setup(*scc.run);
    EXPECT_EQ(scc.written(),
              "00 C0 57 00 C1 57 00 C2 57 00 C3 57 00 C4 57 "
              "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00 "
              "00 B0 07 00 00 B1 07 00 00 B2 07 00 00 B3 07 00 00 B4 07 00");
    Layer opll;
    opll.run->settings = {0, 0, 1, 1, 50, false};
    write_channel_setup(*opll.run);
    EXPECT_EQ(opll.written(),
              "00 C0 5A 00 C1 5A 00 C2 5A 00 C3 5A 00 C4 5A 00 C5 5A 00 C6 5A 00 C7 5A 00 C8 5A "
              "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00 "
              "00 B0 07 00 00 B1 07 00 00 B2 07 00 00 B3 07 00 00 B4 07 00 00 B5 07 00 00 B6 07 00 "
              "00 B7 07 00 00 B8 07 00 00 B9 07 7F");
    EXPECT_EQ(opll.run->channels.volume[9], 0);  // the set-up volumes leave the cache alone
}

TEST(VoiceLayer, PeriodWithGateClosedIsStoredAndSoundsWhenTheGateOpens) {
    Layer l;
    set_period(*l.run, 0, 254);
    EXPECT_EQ(l.written(), "");
    set_gate(*l.run, 0, 0);
    // note 69, bend 8197 (0x2005: 05 40)
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40");
    set_period(*l.run, 0, 254);  // the same key again
    set_gate(*l.run, 0, 0);      // an unchanged gate
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40");
}

TEST(VoiceLayer, KeysNineAndTenWithTheGateOpen) {
    Layer l;
    set_gate(*l.run, 0, 0);
    EXPECT_EQ(l.written(), "");  // key 0: nothing sounds
    set_period(*l.run, 0, 254);
    set_period(*l.run, 0, 9);   // ends the note, leaves the bend
    set_period(*l.run, 0, 10);  // note 125, bend 8197, already cached
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 90 45 00 00 7D 64");
    EXPECT_EQ(l.run->channels.gate[0], 1);
}

TEST(VoiceLayer, ANoteChangeWritesOffOnAndBendInThatOrder) {
    Layer l;
    set_gate(*l.run, 3, 0);
    set_period(*l.run, 3, 254);   // 69, 8197
    set_period(*l.run, 3, 1865);  // 35, 8021 = 0x1F55: 55 3E
    EXPECT_EQ(l.written(), "00 93 45 64 00 E3 05 40 00 93 45 00 00 23 64 00 E3 55 3E");
}

TEST(VoiceLayer, SameNoteOtherBendWritesOnlyTheBendAndNothingWithoutWheel) {
    // Keys 2555 and 2556 both give note 29, with bends 8209 and 8206.
    Layer wheel;
    set_gate(*wheel.run, 1, 0);
    set_period(*wheel.run, 1, 2555);
    set_period(*wheel.run, 1, 2556);
    EXPECT_EQ(wheel.written(), "00 91 1D 64 00 E1 11 40 00 0E 40");

    Layer no_wheel;
    no_wheel.run->settings.wheel_enabled = 0;
    set_gate(*no_wheel.run, 1, 0);
    set_period(*no_wheel.run, 1, 2555);
    set_period(*no_wheel.run, 1, 2556);
    EXPECT_EQ(no_wheel.written(), "00 91 1D 64");
    EXPECT_EQ(no_wheel.run->channels.bend[1], 8192);
}

TEST(VoiceLayer, ClosingTheGateEndsTheNoteAndKeepsTheBend) {
    Layer l;
    set_gate(*l.run, 2, 0);
    set_period(*l.run, 2, 254);
    set_gate(*l.run, 2, 4);  // any nonzero value closes
    set_gate(*l.run, 2, 1);  // already closed
    EXPECT_EQ(l.written(), "00 92 45 64 00 E2 05 40 00 92 45 00");
    EXPECT_EQ(l.run->channels.bend[2], 8197);
    set_gate(*l.run, 2, 0);  // sounds again, bend unchanged
    EXPECT_EQ(l.written(), "00 92 45 64 00 E2 05 40 00 92 45 00 00 45 64");
}

TEST(VoiceLayer, DirectNoteOffLeavesTheGateOpen) {
    Layer l;
    set_gate(*l.run, 0, 0);
    set_period(*l.run, 0, 254);
    note_off(*l.run, 0);
    note_off(*l.run, 0);         // nothing sounds: nothing written
    set_period(*l.run, 0, 254);  // the same key sounds again
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 90 45 00 00 45 64");
}

TEST(VoiceLayer, NoteZeroFromTheTableEndsTheNote) {
    Layer l;
    set_gate(*l.run, 4, 0);
    set_period(*l.run, 4, 4096 + 3 * 512 + 289);  // a sounding OPLL pitch
    set_period(*l.run, 4, 4182);                  // note 0, bend 8210
    set_period(*l.run, 4, 4181);                  // note 0, bend 8192
    EXPECT_EQ(l.written(), "00 94 39 64 00 E4 0D 40 00 94 39 00 00 E4 12 40 00 00 40");
    EXPECT_EQ(l.run->channels.note[4], 0);
}

struct LevelCase {
    int level;
    int volume;
};

class LevelVolume : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelVolume, MapsToTheChannelVolume) { EXPECT_EQ(volume_for_level(GetParam().level), GetParam().volume); }

INSTANTIATE_TEST_SUITE_P(Levels, LevelVolume,
                         ::testing::Values(LevelCase{0, 0}, LevelCase{1, 53}, LevelCase{2, 58}, LevelCase{3, 63},
                                           LevelCase{4, 69}, LevelCase{5, 74}, LevelCase{6, 79}, LevelCase{7, 85},
                                           LevelCase{8, 90}, LevelCase{9, 95}, LevelCase{10, 101}, LevelCase{11, 106},
                                           LevelCase{12, 111}, LevelCase{13, 117}, LevelCase{14, 122},
                                           LevelCase{15, 127}, LevelCase{-1, 7}, LevelCase{-2, 11}, LevelCase{-3, 15},
                                           LevelCase{-25, 103}, LevelCase{-31, 127}),
                         [](const auto& info) {
                             const int level = info.param.level;
                             return (level < 0 ? "envelope_" + std::to_string(-level - 1)
                                               : "level_" + std::to_string(level));
                         });

TEST(VoiceLayer, LevelsWriteOnChangeAndNeverStopTheNote) {
    Layer l;
    set_gate(*l.run, 0, 0);
    set_period(*l.run, 0, 254);
    set_level(*l.run, 0, 0);  // cached volume is 0: nothing
    set_level(*l.run, 0, 15);
    set_level(*l.run, 0, -31);  // also 127: nothing
    set_level(*l.run, 0, 0);
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 B0 07 7F 00 07 00");
    EXPECT_EQ(l.run->channels.note[0], 69);
}

TEST(VoiceLayer, ProgramChangesOnlyOnChangeAndClearRunningStatus) {
    Layer l;
    set_gate(*l.run, 0, 0);
    set_period(*l.run, 0, 254);
    set_program(*l.run, 0, 0);  // the cached program
    set_program(*l.run, 0, 5);
    set_program(*l.run, 0, 5);
    note_off(*l.run, 0);  // status written again after the program change
    EXPECT_EQ(l.written(), "00 90 45 64 00 E0 05 40 00 C0 05 00 90 45 00");
}

}  // namespace
}  // namespace regtune::test
