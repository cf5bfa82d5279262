// The PSG translator end to end: register writes in crafted sound logs
// against the whole list of events they give after the channel set-up.
// Tone A, B, C play on MIDI channels 10, 11, 12, the noise on them on 13, 14, 15.
#include <gtest/gtest.h>

#include <ostream>

#include "support/expected_dump.h"

namespace regtune::test {
namespace {

constexpr int mixer = 7;
constexpr int tones_on = 0x38;   // tone A B C enabled, noise off
constexpr int noises_on = 0x07;  // noise on A B C, tones off

TEST(PsgTone, EachPairJoinsTheNewHalfWithTheOtherAsStored) {
    SoundLog log;
    log.psg(mixer, tones_on).psg(1, 0x01).wait();  // no low half yet: key 0x100 on 10
    log.psg(2, 0x34).wait();                       // 0x034 on 11
    log.psg(3, 0xF2).wait();                       // high half reduced to 2: 0x234
    log.psg(2, 0x80).wait();                       // the stored high half is 2: 0x280
    log.psg(5, 0x13).wait();                       // 0x300 on 12
    log.psg(4, 0x21).wait();                       // 0x321
    log.psg(0, 0x40).wait();                       // 0x140 on 10
    ExpectedDump e;
    e.note_on(0, 10, 0x100).bend(0, 10, 0x100);
    e.note_on(4, 11, 0x034).bend(4, 11, 0x034);
    e.note_off(8, 11, 0x034).note_on(8, 11, 0x234).bend(8, 11, 0x234);
    e.note_off(12, 11, 0x234).note_on(12, 11, 0x280).bend(12, 11, 0x280);
    e.note_on(16, 12, 0x300).bend(16, 12, 0x300);
    e.note_off(20, 12, 0x300).note_on(20, 12, 0x321).bend(20, 12, 0x321);
    e.note_off(24, 10, 0x100).note_on(24, 10, 0x140).bend(24, 10, 0x140);
    e.note_off(28, 10, 0x140).note_off(28, 11, 0x280).note_off(28, 12, 0x321).end(28);
    EXPECT_EQ(convert_dump(log), e.text());
}

TEST(PsgTone, PeriodsOfNineOrLessStopTheNoteWithTheGateOpen) {
    SoundLog log;
    log.psg(mixer, tones_on).psg(0, 32).wait();
    log.psg(0, 5).wait();   // stops the note, the bend stays
    log.psg(0, 9).wait();   // nothing sounds: nothing to stop
    log.psg(0, 10).wait();  // sounds again
    ExpectedDump e;
    e.note_on(0, 10, 32).bend(0, 10, 32);
    e.note_off(4, 10, 32);
    e.note_on(12, 10, 10).bend(12, 10, 10);
    e.note_off(16, 10, 10).end(16);
    EXPECT_EQ(convert_dump(log), e.text());
}

TEST(PsgNoise, ThePeriodGivesKeyEightNPlusSixteenOnChannels13To15InOrder) {
    SoundLog log;
    log.psg(mixer, noises_on).psg(6, 0x00).wait();  // key 16
    log.psg(6, 0x25).wait();                        // reduced to 5: key 56
    log.psg(6, 0x1F).wait();                        // key 264
    log.psg(6, 0xFF).wait();                        // reduced to 31 again: no change
    ExpectedDump e;
    for (int ch = 13; ch <= 15; ++ch) e.note_on(0, ch, 16).bend(0, ch, 16);
    for (int ch = 13; ch <= 15; ++ch) e.note_off(4, ch, 16).note_on(4, ch, 56).bend(4, ch, 56);
    for (int ch = 13; ch <= 15; ++ch) e.note_off(8, ch, 56).note_on(8, ch, 264).bend(8, ch, 264);
    for (int ch = 13; ch <= 15; ++ch) e.note_off(16, ch, 264);
    e.end(16);
    EXPECT_EQ(convert_dump(log), e.text());
}

TEST(PsgMixer, SixGatesInChannelOrder) {
    // Every channel has a pitch while all gates are closed: nothing is written
    // until the mixer opens them.
    SoundLog log;
    log.psg(0, 254).psg(2, 0x34).psg(5, 0x01).psg(4, 0x80).psg(6, 3);
    log.psg(mixer, 0x38).wait();  // tones open
    log.psg(mixer, 0x07).wait();  // tones close, noises open
    log.psg(mixer, 0xC0).wait();  // bits 6 and 7 mean nothing: all six open
    log.psg(mixer, 0x38).wait();  // noises close
    log.psg(mixer, 0xFF).wait();  // all closed
    const int tone_keys[] = {254, 0x34, 0x180};
    ExpectedDump e;
    for (int i = 0; i < 3; ++i) e.note_on(0, 10 + i, tone_keys[i]).bend(0, 10 + i, tone_keys[i]);
    for (int i = 0; i < 3; ++i) e.note_off(4, 10 + i, tone_keys[i]);
    for (int ch = 13; ch <= 15; ++ch) e.note_on(4, ch, 40).bend(4, ch, 40);
    for (int i = 0; i < 3; ++i) e.note_on(8, 10 + i, tone_keys[i]);  // bends as cached
    for (int ch = 13; ch <= 15; ++ch) e.note_off(12, ch, 40);
    for (int i = 0; i < 3; ++i) e.note_off(16, 10 + i, tone_keys[i]);
    e.end(20);
    EXPECT_EQ(convert_dump(log), e.text());
}

// Fixed levels and the envelope on the two MIDI channels of each PSG channel.
class PsgVolume : public ::testing::TestWithParam<int> {};

TEST_P(PsgVolume, SetsToneAndNoiseChannelsOfItsChannel) {
    const int c = GetParam();
    const int tone = 10 + c;
    const int noise = 13 + c;
    SoundLog log;
    // A running envelope (5 positions a tick, shape 8) that only a channel
    // following it hears.
    log.psg(11, 1).psg(13, 8);
    log.psg(2 * c, 254).psg(6, 0).psg(mixer, 0x3F & ~(1 << c) & ~(8 << c));
    log.psg(8 + c, 0x0F).wait();  // level 15
    log.psg(8 + c, 0xE5).wait();  // bits 5-7 dropped: level 5
    log.psg(8 + c, 0x00).wait();  // level 0 keeps the notes
    log.psg(8 + c, 0x30).wait();  // bit 5 dropped: the envelope, from level 15
    log.psg(8 + c, 0x2F).wait();  // fixed level 15 again: off the envelope
    ExpectedDump e;
    e.note_on(0, tone, 254).bend(0, tone, 254).note_on(0, noise, 16).bend(0, noise, 16);
    e.volume(0, tone, 127).volume(0, noise, 127);
    e.volume(4, tone, 74).volume(4, noise, 74);
    e.volume(8, tone, 0).volume(8, noise, 0);
    e.volume(12, tone, 127).volume(12, noise, 127);
    e.volume(13, tone, 103).volume(13, noise, 103);  // envelope level 24
    e.volume(16, tone, 127).volume(16, noise, 127);
    e.note_off(20, tone, 254).note_off(20, noise, 16).end(20);
    EXPECT_EQ(convert_dump(log), e.text());
}

INSTANTIATE_TEST_SUITE_P(Channels, PsgVolume, ::testing::Values(0, 1, 2));

// The level a channel starts the envelope at: 1 when the shape in force at
// the volume write has its attack bit (0x04), else 15. With no envelope
// period written the step is 0, so that level stands to the end.
struct StartCase {
    const char* name;
    int shape_before;  // -1: none written
    int reg;
    int value;
    int shape_after;  // -1: none written
    int volume;
};
void PrintTo(const StartCase& k, std::ostream* os) { *os << k.name; }

class PsgEnvelopeStart : public ::testing::TestWithParam<StartCase> {};

TEST_P(PsgEnvelopeStart, TakesTheAttackBitOfTheShapeAtTheVolumeWrite) {
    const StartCase& k = GetParam();
    SoundLog log;
    if (k.shape_before >= 0) log.psg(13, k.shape_before);
    log.psg(k.reg, k.value);
    if (k.shape_after >= 0) log.psg(13, k.shape_after);
    log.wait(50);
    const int c = k.reg - 8;
    ExpectedDump e;
    e.volume(0, 10 + c, k.volume).volume(0, 13 + c, k.volume).end(200);
    EXPECT_EQ(convert_dump(log), e.text());
}

INSTANTIATE_TEST_SUITE_P(Cases, PsgEnvelopeStart,
                         ::testing::Values(StartCase{"initial_shape_0", -1, 8, 0x10, -1, 127},
                                           StartCase{"later_shape_13_changes_nothing", -1, 8, 0x10, 13, 127},
                                           StartCase{"shape_13_on_a", 13, 8, 0x10, -1, 53},
                                           StartCase{"level_bits_unused", 13, 8, 0x1F, -1, 53},
                                           StartCase{"shape_13_on_b", 13, 9, 0x10, -1, 53},
                                           StartCase{"shape_9_on_b", 9, 9, 0x10, -1, 127},
                                           StartCase{"shape_4_on_c", 4, 10, 0x1F, 0, 53},
                                           StartCase{"shape_12_high_bits_dropped", 12, 10, 0xFA, -1, 53},
                                           StartCase{"shape_8", 8, 8, 0x1A, -1, 127}),
                         [](const auto& tested) { return tested.param.name; });

// A short tune on all three channels, with noise and an envelope (shape 14,
// one position a tick at 37 Hz) running on B while the ports are written
// with values that would show if any register took them.
SoundLog tune(bool with_ports) {
    SoundLog log(16, 37);
    auto ports = [&](int value) {
        if (with_ports) log.psg(14, value).psg(15, value);
    };
    log.psg(0, 0x1C).psg(1, 0x01).psg(2, 0xFE).psg(4, 0x7C).psg(5, 0x02).psg(6, 0x12);
    log.psg(11, 0xE7).psg(12, 0x05).psg(13, 0x0E);
    log.psg(mixer, 0x30).psg(8, 0x0F).psg(9, 0x10).psg(10, 0x0B).wait(3);
    for (int value : {0x08, 0xFF, 0x00, 0x12, 0x35}) {
        ports(value);
        log.wait(2);
    }
    // High halves and the envelope period read the mirror of their partners.
    log.psg(1, 0x00).psg(3, 0x01).psg(5, 0x03).psg(12, 0x04).psg(13, 0x0C).psg(10, 0x10);
    ports(0x1F);
    log.wait(10);
    return log;
}

TEST(PsgPorts, WritesToRegisters14And15ChangeNothing) {
    const std::string plain = convert_dump(tune(false));
    EXPECT_NE(plain, ExpectedDump().end(92).text());  // the tune sounds
    EXPECT_EQ(convert_dump(tune(true)), plain);
}

TEST(PsgSilence, TheEndOfTheLogEndsEveryPsgNote) {
    SoundLog log;
    log.psg(0, 254).psg(2, 0x34).psg(4, 0x80).psg(5, 0x01).psg(6, 3).psg(mixer, 0x00);
    log.psg(8, 0x0F).psg(9, 0x10).psg(10, 0x10).wait(3);
    ExpectedDump e;
    const int keys[] = {254, 0x34, 0x180, 40, 40, 40};
    for (int i = 0; i < 6; ++i) e.note_on(0, 10 + i, keys[i]).bend(0, 10 + i, keys[i]);
    for (int c = 0; c < 3; ++c) e.volume(0, 10 + c, 127).volume(0, 13 + c, 127);
    for (int i = 0; i < 6; ++i) e.note_off(12, 10 + i, keys[i]);
    e.end(12);
    EXPECT_EQ(convert_dump(log), e.text());
}

}  // namespace
}  // namespace regtune::test
