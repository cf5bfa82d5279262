// The OPLL translator end to end: small sound logs converted in memory, the
// events after the channel set-up compared as whole dumps. The PSG stays on
// (it writes nothing unless its registers are written).
//
// Pitches used below, block and F-number -> key: note, bend (bend bytes):
//   4/289 -> 6433: 69, 8205 (0D 40)    5/289 -> 6945: 81, 8205 (0D 40)
//   4/290 -> 6434: 69, 8225 (21 40)    4/256 -> 6400: 67, 8171 (6B 3F)
//   0/33, 0/85, 0/0 -> note 0, 8192 (00 40)    0/86 -> note 0, 8210 (12 40)
#include <gtest/gtest.h>

#include <memory>

#include "chips/chips.h"
#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

std::string opll_dump(const SoundLog& log) {
    const Converted c = convert_bytes(log.bytes, Options{.opll = Options::Pick::on});
    EXPECT_EQ(c.status, Status::ok);
    return dump_after_setup(c.midi, opll_setup_events);
}

// Stores channel ch's block and F-number with the key off, then keys it on.
SoundLog& key_on(SoundLog& log, int ch, int block, int fnum) {
    const int high = block << 1 | fnum >> 8;
    return log.opll(0x20 + ch, high).opll(0x10 + ch, fnum & 0xFF).opll(0x20 + ch, 0x10 | high);
}

// What the end of the input writes on the percussion channel at `tick` when
// no drum key was ever applied: a velocity-0 note-on for each of the five.
std::string five_drums_off(const std::string& tick, const std::string& delta = "0") {
    return tick + " +" + delta + " 99 2A 00\n" + tick + " +0 99 31 00\n" + tick + " +0 99 2F 00\n" + tick +
           " +0 99 28 00\n" + tick + " +0 99 24 00\n";
}

struct DrumCase {
    const char* name;
    SoundLog log;
    std::string expected;
};

void PrintTo(const DrumCase& c, std::ostream* os) { *os << c.name; }

class FirstDrumUpdate : public ::testing::TestWithParam<DrumCase> {};

TEST_P(FirstDrumUpdate, WritesAllFiveDrums) { EXPECT_EQ(opll_dump(GetParam().log), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Rhythm, FirstDrumUpdate,
    ::testing::Values(
        // The end of the input is the first update.
        DrumCase{"never_written", SoundLog().wait(2), five_drums_off("8", "8") + "8 +0 FF 2F 00\n"},
        // Rhythm mode off: the key bits (and bits 6-7) are disregarded; the
        // end of the input then has nothing left to end.
        DrumCase{"rhythm_off_with_every_other_bit", SoundLog().wait(1).opll(0x0E, 0xDF).wait(1),
                 five_drums_off("4", "4") + "8 +4 FF 2F 00\n"},
        // Switched on with keys set: hi-hat and tom start at the loudest
        // velocity of an all-zero mirror, the others get velocity 0.
        DrumCase{"some_keys_set", SoundLog().opll(0x0E, 0x25).wait(1),
                 "0 +0 99 2A 7F\n0 +0 99 31 00\n0 +0 99 2F 7F\n0 +0 99 28 00\n0 +0 99 24 00\n"
                 "4 +4 99 2A 00\n4 +0 99 2F 00\n4 +0 FF 2F 00\n"},
        // The volume registers written before rhythm mode act on channels
        // 6-8 (program and volume) and are the drum volumes when the drums
        // start: hi-hat 5 -> 112, cymbal 3 -> 118, tom 9 -> 100, snare 2 ->
        // 121, bass drum 11 -> 94.
        DrumCase{"velocities_from_the_mirror",
                 SoundLog().opll(0x36, 0x0B).opll(0x37, 0x52).opll(0x38, 0x93).wait(1).opll(0x0E, 0x3F).wait(1),
                 "0 +0 B6 07 45\n0 +0 C7 47\n0 +0 B7 07 75\n0 +0 C8 3A\n0 +0 B8 07 6F\n"
                 "4 +4 99 2A 70\n4 +0 99 31 76\n4 +0 99 2F 64\n4 +0 99 28 79\n4 +0 99 24 5E\n" +
                     five_drums_off("8", "4") + "8 +0 FF 2F 00\n"}),
    [](const auto& tested) { return tested.param.name; });

TEST(Opll, HeldDrumsStartOnceAndTakeTheirVolumeWhenTheyStart) {
    SoundLog log;
    log.opll(0x0E, 0x20).wait(1);
    log.opll(0x36, 0x05).opll(0x37, 0x3A).opll(0x38, 0x71);  // drum volumes only, in rhythm mode
    log.opll(0x0E, 0x31).wait(1);                            // hi-hat 3 -> 118, bass drum 5 -> 112
    log.opll(0x37, 0xF0);                                    // while held: nothing
    log.opll(0x0E, 0x31).opll(0x0E, 0x39).wait(1);           // held again; the snare, 0 -> 127
    log.opll(0x0E, 0x38).opll(0x0E, 0x39).wait(1);           // hi-hat again, now 15 -> 82
    log.opll(0x0E, 0x1F);                                    // rhythm off: the held drums end
    EXPECT_EQ(opll_dump(log), five_drums_off("0") +
                                  "4 +4 99 2A 76\n4 +0 99 24 70\n"
                                  "8 +4 99 28 7F\n"
                                  "12 +4 99 2A 00\n12 +0 99 2A 52\n"
                                  "16 +4 99 2A 00\n16 +0 99 28 00\n16 +0 99 24 00\n16 +0 FF 2F 00\n");
}

TEST(Opll, RhythmModeEndsChannelsSixToEightAndThenIgnoresThem) {
    SoundLog log;
    key_on(log, 7, 4, 289).wait(1);
    log.opll(0x0E, 0x20);  // channel 7's note ends, its gate stays open
    // Only mirrored while rhythm mode is on.
    log.opll(0x17, 0x22).opll(0x16, 0x21).opll(0x26, 0x19).opll(0x38, 0x10).opll(0x28, 0x19);
    log.opll(0x0E, 0x20).wait(1);  // again: nothing sounds on 6-8 to end
    log.opll(0x0E, 0x00).wait(1);  // rhythm off: 6-8 are not restored
    log.opll(0x17, 0x22).wait(1);  // channel 7 sounds again, 4/290, without a key-on
    log.opll(0x26, 0x19);          // channel 6 keys on with the F-number mirrored in rhythm mode
    EXPECT_EQ(opll_dump(log),
              "0 +0 97 45 64\n0 +0 E7 0D 40\n"
              "4 +4 97 45 00\n" +
                  five_drums_off("4") +
                  "12 +8 97 45 64\n12 +0 E7 21 40\n"
                  "16 +4 96 45 64\n16 +0 E6 0D 40\n"
                  "16 +0 96 45 00\n16 +0 97 45 00\n16 +0 FF 2F 00\n");
}

TEST(Opll, KeyOnWithANewBlockSoundsTheOldPitchThenRetunes) {
    SoundLog log;
    log.opll(0x20, 0x09).opll(0x10, 0x21).wait(1);  // 4/289 stored, key off
    log.opll(0x20, 0x1B).wait(1);                   // key on, block 5
    EXPECT_EQ(opll_dump(log), "4 +4 90 45 64\n4 +0 E0 0D 40\n4 +0 90 45 00\n4 +0 90 51 64\n" +
                                  five_drums_off("8", "4") + "8 +0 90 51 00\n8 +0 FF 2F 00\n");
}

TEST(Opll, KeyOffEndsTheNoteBeforeTheNewKeyIsStored) {
    SoundLog log;
    key_on(log, 0, 4, 289).wait(1);
    log.opll(0x20, 0x0B).wait(1);  // key off with block 5: only the note-off
    log.opll(0x20, 0x1B).wait(1);  // key on: 5/289 sounds, same bend
    EXPECT_EQ(opll_dump(log), "0 +0 90 45 64\n0 +0 E0 0D 40\n4 +4 90 45 00\n8 +4 90 51 64\n" +
                                  five_drums_off("12", "4") + "12 +0 90 51 00\n12 +0 FF 2F 00\n");
}

TEST(Opll, InstrumentsAndVolumeFields) {
    // Instrument i with volume field i on channel 1, for i = 0 to 15: every
    // instrument's program, every attenuation's channel volume. Volume field
    // 15 gives channel volume 0 and leaves the note sounding.
    SoundLog log;
    key_on(log, 1, 4, 289);
    for (int i = 0; i < 16; ++i) log.opll(0x31, i << 4 | i);
    log.wait(1).opll(0x31, 0x0F);  // instrument 0 again, volume unchanged
    log.opll(0x31, 0x0F);          // nothing changes
    log.opll(0x31, 0x00).wait(1);  // loudest again
    EXPECT_EQ(opll_dump(log),
              "0 +0 91 45 64\n0 +0 E1 0D 40\n"
              "0 +0 B1 07 7F\n"
              "0 +0 C1 28\n0 +0 B1 07 7A\n"
              "0 +0 C1 1B\n0 +0 B1 07 75\n"
              "0 +0 C1 01\n0 +0 B1 07 6F\n"
              "0 +0 C1 49\n0 +0 B1 07 6A\n"
              "0 +0 C1 47\n0 +0 B1 07 65\n"
              "0 +0 C1 44\n0 +0 B1 07 5F\n"
              "0 +0 C1 38\n0 +0 B1 07 5A\n"
              "0 +0 C1 14\n0 +0 B1 07 55\n"
              "0 +0 C1 3A\n0 +0 B1 07 4F\n"
              "0 +0 C1 32\n0 +0 B1 07 4A\n"
              "0 +0 C1 06\n0 +0 B1 07 45\n"
              "0 +0 C1 0B\n0 +0 B1 07 3F\n"
              "0 +0 C1 26\n0 +0 B1 07 3A\n"
              "0 +0 C1 22\n0 +0 B1 07 35\n"
              "0 +0 C1 21\n0 +0 B1 07 00\n"
              "4 +4 C1 5A\n"
              "4 +0 B1 07 7F\n" +
                  five_drums_off("8", "4") + "8 +0 91 45 00\n8 +0 FF 2F 00\n");
}

TEST(Opll, RegistersWithoutAMeaningAreOnlyMirrored) {
    SoundLog log;
    key_on(log, 0, 4, 289).wait(1);
    // The user instrument and the other group 0 registers, the F-number,
    // key and instrument registers of channels 9-15 (their F-numbers first,
    // so a key-on there would have a pitch).
    for (int reg = 0x00; reg <= 0x0F; ++reg) {
        if (reg != 0x0E) log.opll(reg, 0xFF);
    }
    for (int reg = 0x19; reg <= 0x1F; ++reg) log.opll(reg, 0x21);
    for (int reg = 0x29; reg <= 0x2F; ++reg) log.opll(reg, 0xFF);
    for (int reg = 0x39; reg <= 0x3F; ++reg) log.opll(reg, 0xFF);
    // Sustain and bits 6-7 of the key register change nothing, neither now
    // nor in the key that the next F-number write forms.
    for (int value : {0x39, 0x59, 0x99, 0xF9}) log.opll(0x20, value);
    log.opll(0x10, 0x21);
    // Codes 224-253 would be registers 0x40-0x5D: they carry no register write.
    for (int code = 224; code <= 253; ++code) log.record(code, 0xFF);
    log.wait(1);
    EXPECT_EQ(opll_dump(log),
              "0 +0 90 45 64\n0 +0 E0 0D 40\n" + five_drums_off("8", "8") + "8 +0 90 45 00\n8 +0 FF 2F 00\n");
}

TEST(Opll, RegistersAboveTheMapAreDroppedUnstored) {
    // The event loop never passes them; the translator drops them itself.
    Bytes out;
    BufferSink sink(out);
    auto chips = std::make_unique<Chips>(ChipSettings{.opll = true});
    chips->voices.writer().sink = &sink;
    chips->opll_write(0x20, 0x19);  // channel 0 keyed on at 4/256
    for (int reg = 0x40; reg <= 0xFF; ++reg) chips->opll_write(static_cast<std::uint8_t>(reg), 0x21);
    flush_writer(chips->voices.writer());
    EXPECT_EQ(hex(out), "00 90 43 64 00 E0 6B 3F");
    for (int reg = 0; reg < opll_registers; ++reg) {
        EXPECT_EQ(chips->opll.registers().reg[reg], reg == 0x20 ? 0x19 : 0) << reg;
    }
}

TEST(Opll, TheEndOfTheInputEndsTheDrumsThenTheChannelsInOrder) {
    SoundLog log;
    key_on(log, 5, 4, 289);
    key_on(log, 0, 5, 289);
    log.opll(0x0E, 0x30).wait(2);  // the bass drum held to the end
    EXPECT_EQ(opll_dump(log),
              "0 +0 95 45 64\n0 +0 E5 0D 40\n0 +0 90 51 64\n0 +0 E0 0D 40\n"
              "0 +0 99 2A 00\n0 +0 99 31 00\n0 +0 99 2F 00\n0 +0 99 28 00\n0 +0 99 24 7F\n"
              "8 +8 99 24 00\n8 +0 90 51 00\n8 +0 95 45 00\n8 +0 FF 2F 00\n");
}

TEST(Opll, PitchesBelowTheLowestNoteSilenceTheChannel) {
    SoundLog log;
    key_on(log, 0, 4, 289).wait(1);
    log.opll(0x20, 0x10).wait(1);                   // 0/33: the note ends, centre bend
    log.opll(0x10, 0x55);                           // 0/85: still note 0, bend 8192
    log.opll(0x10, 0x56).opll(0x10, 0x00).wait(1);  // 0/86 bends, 0/0 back to the centre
    log.opll(0x20, 0x19).wait(1);                   // 4/256 sounds again
    EXPECT_EQ(opll_dump(log),
              "0 +0 90 45 64\n0 +0 E0 0D 40\n"
              "4 +4 90 45 00\n4 +0 E0 00 40\n"
              "8 +4 E0 12 40\n8 +0 E0 00 40\n"
              "12 +4 90 43 64\n12 +0 E0 6B 3F\n" +
                  five_drums_off("16", "4") + "16 +0 90 43 00\n16 +0 FF 2F 00\n");
}

TEST(Opll, WithThePsgInOneFile) {
    // PSG tone A at period 254 with the mixer letting it through.
    SoundLog log;
    log.psg(0, 254).psg(7, 0x3E);
    key_on(log, 0, 4, 289).wait(1);
    EXPECT_EQ(opll_dump(log),
              "0 +0 9A 45 64\n0 +0 EA 05 40\n0 +0 90 45 64\n0 +0 E0 0D 40\n"
              "4 +4 9A 45 00\n" +
                  five_drums_off("4") + "4 +0 90 45 00\n4 +0 FF 2F 00\n");
}

TEST(Opll, NotTogetherWithTheScc) {
    for (bool psg : {true, false}) {
        const Converted c = convert_bytes(SoundLog().bytes, Options{.psg = psg ? Options::Pick::on : Options::Pick::off,
                                                                    .scc = Options::Pick::on,
                                                                    .opll = Options::Pick::on});
        EXPECT_EQ(c.status, Status::bad_options) << psg;
        EXPECT_TRUE(c.midi.empty());
    }
}

}  // namespace
}  // namespace regtune::test
