// The SCC translator end to end: small sound logs converted in memory, the
// events after the channel set-up compared as whole dumps. The PSG stays on
// (it writes nothing unless its registers are written).
//
// Periods used below -> note, bend (bend bytes):
//   254: 69, 8197 (05 40)   508: 57, 8197 (05 40)   510: 57, 8174 (6E 3F)
//   256: 69, 8150 (56 3F)   300: 66, 8237 (2D 40)   600: 54, 8237 (2D 40)
//   1000: 45, 8291 (63 40)
#include <gtest/gtest.h>

#include <memory>

#include "chips/chips.h"
#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

std::string scc_dump(const SoundLog& log) {
    const Converted c = convert_bytes(log.bytes, Options{.scc = Options::Pick::on});
    EXPECT_EQ(c.status, Status::ok);
    return dump_after_setup(c.midi, scc_setup_events);
}

TEST(Scc, EachPeriodHalfRetunesAtOnce) {
    SoundLog log;
    log.scc(0x80, 0xFE).scc(0x81, 0x00).wait(1);  // stored while the channel is off
    log.scc(0x8F, 0x01).wait(1);
    log.scc(0x81, 0x11);  // high half 1 (bit 4 dropped): 510
    log.scc(0x80, 0xFC);  // with the stored high half: 508
    log.wait(1);
    EXPECT_EQ(scc_dump(log),
              "4 +4 90 45 64\n4 +0 E0 05 40\n"
              "8 +4 90 45 00\n8 +0 90 39 64\n8 +0 E0 6E 3F\n8 +0 E0 05 40\n"
              "12 +4 90 39 00\n12 +0 FF 2F 00\n");
}

class LowPeriod : public ::testing::TestWithParam<int> {};

TEST_P(LowPeriod, EndsTheNoteAndLeavesTheChannelOn) {
    SoundLog log;
    log.scc(0x84, 0xFE).scc(0x8F, 0x04).wait(1);
    log.scc(0x84, GetParam()).wait(1);
    log.scc(0x84, 0xFE);  // sounds again without an enable write
    EXPECT_EQ(scc_dump(log),
              "0 +0 92 45 64\n0 +0 E2 05 40\n4 +4 92 45 00\n8 +4 92 45 64\n"
              "8 +0 92 45 00\n8 +0 FF 2F 00\n");
}

INSTANTIATE_TEST_SUITE_P(ZeroToNine, LowPeriod, ::testing::Range(0, 10));

TEST(Scc, EnablingAChannelWithPeriodZeroWritesNothing) {
    SoundLog log;
    log.scc(0x8F, 0x02).wait(1);
    log.scc(0x83, 0x01).wait(1);  // 256 sounds at once
    EXPECT_EQ(scc_dump(log), "4 +4 91 45 64\n4 +0 E1 56 3F\n8 +4 91 45 00\n8 +0 FF 2F 00\n");
}

TEST(Scc, OneEnableWriteChangesChannelsInChannelOrder) {
    SoundLog log;
    log.scc(0x80, 0xFE);                  // 254
    log.scc(0x82, 0xFC).scc(0x83, 0x01);  // 508
    log.scc(0x84, 0x2C).scc(0x85, 0x01);  // 300
    log.scc(0x86, 0x58).scc(0x87, 0x02);  // 600
    log.scc(0x88, 0xE8).scc(0x89, 0x03);  // 1000
    log.scc(0x8F, 0xF5).wait(1);          // 0, 2 and 4; bits 5-7 do nothing
    log.scc(0x8F, 0x0E).wait(1);          // 0 and 4 off, 1 and 3 on, 2 stays
    EXPECT_EQ(scc_dump(log),
              "0 +0 90 45 64\n0 +0 E0 05 40\n0 +0 92 42 64\n0 +0 E2 2D 40\n"
              "0 +0 94 2D 64\n0 +0 E4 63 40\n"
              "4 +4 90 45 00\n4 +0 91 39 64\n4 +0 E1 05 40\n4 +0 93 36 64\n"
              "4 +0 E3 2D 40\n4 +0 94 2D 00\n"
              "8 +4 91 39 00\n8 +0 92 42 00\n8 +0 93 36 00\n8 +0 FF 2F 00\n");
}

TEST(Scc, VolumesPerChannelAndVolumeZeroKeepsTheNote) {
    SoundLog log;
    log.scc(0x80, 0xFE).scc(0x8F, 0x01);
    // Levels 1, 2, 7, 12 and 15 on channels 0-4; bits 4-7 do nothing.
    log.scc(0x8A, 0x01).scc(0x8B, 0x12).scc(0x8C, 0x27).scc(0x8D, 0x3C).scc(0x8E, 0x4F).wait(1);
    log.scc(0x8A, 0xF0).scc(0x8A, 0x00).wait(1);
    EXPECT_EQ(scc_dump(log),
              "0 +0 90 45 64\n0 +0 E0 05 40\n"
              "0 +0 B0 07 35\n0 +0 B1 07 3A\n0 +0 B2 07 55\n0 +0 B3 07 6F\n0 +0 B4 07 7F\n"
              "4 +4 B0 07 00\n"
              "8 +4 90 45 00\n8 +0 FF 2F 00\n");
}

TEST(Scc, WaveformRegistersWriteAndStoreNothing) {
    SoundLog log;
    log.scc(0x80, 0xFE).scc(0x8F, 0x01).wait(1);
    for (int reg = 0x00; reg <= 0x7F; ++reg) log.scc(reg, 0x07);
    log.scc(0x81, 0x00).scc(0x80, 0xFE).wait(1);  // the period as it was: nothing
    EXPECT_EQ(scc_dump(log), "0 +0 90 45 64\n0 +0 E0 05 40\n8 +8 90 45 00\n8 +0 FF 2F 00\n");
}

TEST(Scc, RegistersAboveTheMapAreDroppedUnstored) {
    // The event loop never passes them; the translator drops them itself.
    Bytes out;
    BufferSink sink(out);
    auto chips = std::make_unique<Chips>(ChipSettings{.scc = true});
    chips->voices.writer().sink = &sink;
    chips->scc_write(0x80, 0xFE);
    chips->scc_write(0x8F, 0x01);
    for (int reg = 0x90; reg <= 0xFF; ++reg) chips->scc_write(static_cast<std::uint8_t>(reg), 0);
    flush_writer(chips->voices.writer());
    EXPECT_EQ(hex(out), "00 90 45 64 00 E0 05 40");
    for (int r = 0; r < 16; ++r) {
        EXPECT_EQ(chips->scc.registers().reg[r], r == 0 ? 0xFE : r == 15 ? 0x01 : 0) << r;
    }
}

TEST(Scc, WithThePsgInOneFile) {
    // PSG tone A at period 254 with the mixer letting it through; at the end
    // the PSG is silenced first.
    SoundLog log;
    log.psg(0, 254).psg(7, 0x3E);
    log.scc(0x80, 0xFE).scc(0x8F, 0x01).wait(1);
    EXPECT_EQ(scc_dump(log),
              "0 +0 9A 45 64\n0 +0 EA 05 40\n0 +0 90 45 64\n0 +0 E0 05 40\n"
              "4 +4 9A 45 00\n4 +0 90 45 00\n4 +0 FF 2F 00\n");
}

}  // namespace
}  // namespace regtune::test
