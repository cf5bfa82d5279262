// The chips' own pitch (-chippitch) at the clocks of an MSX and of other
// machines, and the PSG envelope's speed at other clocks, each through a
// whole conversion of a VGM (or a sound log) made here.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "chips/pitch_table.h"
#include "regtune/regtune.h"
#include "support/midi_dump.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

Bytes convert_vgm(const VgmFile& vgm, const Options& options) {
    const Bytes in = vgm.bytes();
    MemorySource source(in.data(), in.size());
    Bytes out;
    BufferSink sink(out);
    EXPECT_EQ(convert(source, sink, options), Status::ok);
    return out;
}

Options with_chippitch(bool on) {
    Options o;
    o.chippitch = on;
    return o;
}

// The last note a channel sounds and the bend in force at the end, as
// "note n bend b"; empty when it sounds none.
std::string sounded(const Bytes& midi, int channel) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    int note = -1;
    int bend = 8192;
    for (const MidiEvent& e : m.events) {
        if (e.status == 0x90 + channel && e.data[1] != 0) note = e.data[0];
        if (e.status == 0xE0 + channel) bend = e.data[0] | e.data[1] << 7;
    }
    return note < 0 ? std::string() : "note " + std::to_string(note) + " bend " + std::to_string(bend);
}

enum class Chip { psg, scc, opll, sn76489 };

struct PitchRow {
    Chip chip;
    std::uint32_t clock;  // as the VGM header gives it
    int block;            // OPLL only
    int value;            // the period, or the F-number
    const char* want;     // the chip's frequency f and x = 60 + 12 log2(f / 261.63), worked out below
};

VgmFile one_note(const PitchRow& r) {
    VgmFile f;
    f.rate(50);
    switch (r.chip) {
    case Chip::psg: f.psg_clock(r.clock).psg(8, 15).psg(0, r.value & 0xFF).psg(1, r.value >> 8).psg(7, 0x3E); break;
    case Chip::scc:
        f.scc_clock(r.clock).scc(1, 0, r.value & 0xFF).scc(1, 1, r.value >> 8).scc(2, 0, 15).scc(3, 0, 1);
        break;
    case Chip::opll:
        f.opll_clock(r.clock).opll(0x30, 0x10).opll(0x10, r.value & 0xFF);
        f.opll(0x20, 0x10 | r.block << 1 | r.value >> 8);
        break;
    case Chip::sn76489:
        f.field(0x0C, r.clock).raw({0x50, 0x80 | (r.value & 0x0F), 0x50, r.value >> 4, 0x50, 0x90});
        break;
    }
    f.wait(4410).end();
    return f;
}

int channel_of(Chip chip) { return chip == Chip::psg || chip == Chip::sn76489 ? 10 : 0; }

// f: the PSG at clock / (16 P), the SN76489 at clock / (32 P), the SCC at clock / (16 (P + 1)) with the
// header's clock (half the SCC's own, so the chip's clock / (32 (P + 1))), the
// OPLL at F x (clock / 72) / 2^(19 - block). The note is x rounded, the bend
// 8192 + floor((x - note) x 4096 / 12).
const PitchRow pitch_rows[] = {
    // PSG: the default rule is already the chip's.
    {Chip::psg, 1789773, 0, 254, "note 69 bend 8197"},   // 440.397 Hz, x = 69.0153
    {Chip::psg, 1789773, 0, 1000, "note 45 bend 8291"},  // 111.861 Hz, x = 45.2901
    {Chip::psg, 2000000, 0, 254, "note 71 bend 8170"},   // 492.126 Hz, x = 70.9380
    {Chip::psg, 2000000, 0, 1000, "note 47 bend 8264"},  // 125.000 Hz, x = 47.2128
    {Chip::psg, 1000000, 0, 254, "note 59 bend 8170"},   // 246.063 Hz, x = 58.9380
    {Chip::psg, 1000000, 0, 1000, "note 35 bend 8264"},  // 62.500 Hz, x = 35.2128
    // SN76489: the PSG's rule at half its clock, the chip's own pitch too.
    {Chip::sn76489, 3579545, 0, 254, "note 69 bend 8197"},   // 440.396 Hz, x = 69.0153
    {Chip::sn76489, 3579545, 0, 1000, "note 45 bend 8291"},  // 111.861 Hz, x = 45.2901
    {Chip::sn76489, 4000000, 0, 254, "note 71 bend 8170"},   // 492.126 Hz, x = 70.9380
    {Chip::sn76489, 3546893, 0, 254, "note 69 bend 8143"},   // 436.380 Hz, x = 68.8567
    // SCC, at 1789772.5 Hz for an MSX's 1789773.
    {Chip::scc, 1789773, 0, 16, "note 116 bend 8133"},  // 1789772.5 / 272 = 6580.046 Hz, x = 115.8300
    {Chip::scc, 1789773, 0, 126, "note 81 bend 8197"},  // 1789772.5 / 2032 = 880.794 Hz, x = 81.0153
    {Chip::scc, 1789773, 0, 508, "note 57 bend 8185"},  // 1789772.5 / 8144 = 219.766 Hz, x = 56.9813
    {Chip::scc, 1500000, 0, 16, "note 113 bend 8114"},  // 5514.706 Hz, x = 112.7722
    {Chip::scc, 1500000, 0, 126, "note 78 bend 8177"},  // 738.189 Hz, x = 77.9575
    {Chip::scc, 1500000, 0, 508, "note 54 bend 8165"},  // 184.185 Hz, x = 53.9235
    {Chip::scc, 2000000, 0, 16, "note 118 bend 8107"},  // 7352.941 Hz, x = 117.7527
    {Chip::scc, 2000000, 0, 126, "note 83 bend 8170"},  // 984.252 Hz, x = 82.9380
    {Chip::scc, 2000000, 0, 508, "note 59 bend 8159"},  // 245.580 Hz, x = 58.9040
    // OPLL: 3579545 / 72 = 49715.90 Hz, 4000000 / 72 = 55555.56 Hz, 3000000 / 72 = 41666.67 Hz.
    {Chip::opll, 3579545, 2, 289, "note 45 bend 8171"},  // 109.618 Hz, x = 44.9395
    {Chip::opll, 3579545, 4, 289, "note 69 bend 8171"},  // 438.473 Hz, x = 68.9395
    {Chip::opll, 3579545, 6, 289, "note 93 bend 8171"},  // 1753.894 Hz, x = 92.9395
    {Chip::opll, 4000000, 2, 289, "note 47 bend 8144"},  // 122.494 Hz, x = 46.8622
    {Chip::opll, 4000000, 4, 289, "note 71 bend 8144"},  // 489.977 Hz, x = 70.8622
    {Chip::opll, 4000000, 6, 289, "note 95 bend 8144"},  // 1959.907 Hz, x = 94.8622
    {Chip::opll, 3000000, 2, 289, "note 42 bend 8151"},  // 91.871 Hz, x = 41.8818
    {Chip::opll, 3000000, 4, 289, "note 66 bend 8151"},  // 367.483 Hz, x = 65.8818
    {Chip::opll, 3000000, 6, 289, "note 90 bend 8151"},  // 1469.930 Hz, x = 89.8818
};

TEST(ChipPitch, EveryChipSoundsItsOwnFrequencyAtItsClock) {
    for (const PitchRow& r : pitch_rows) {
        const std::string what = "chip " + std::to_string(static_cast<int>(r.chip)) + " clock " +
                                 std::to_string(r.clock) + " block " + std::to_string(r.block) + " value " +
                                 std::to_string(r.value);
        const VgmFile vgm = one_note(r);
        const Bytes chip = convert_vgm(vgm, with_chippitch(true));
        EXPECT_EQ(sounded(chip, channel_of(r.chip)), r.want) << what;
        // The PSG's default is its own pitch, and the SN76489's: the same file either way.
        const Bytes plain = convert_vgm(vgm, with_chippitch(false));
        if (r.chip == Chip::psg || r.chip == Chip::sn76489) EXPECT_EQ(chip, plain) << what;
        else EXPECT_NE(sounded(plain, channel_of(r.chip)), r.want) << what;
    }
}

TEST(ChipPitch, ASoundLogTakesTheClocksOfAnMsx) {
    // The MSX rows above, written to a sound log's SCC and OPLL.
    for (const PitchRow& r : pitch_rows) {
        if (r.chip == Chip::psg || r.chip == Chip::sn76489 || (r.clock != 1789773 && r.clock != 3579545)) continue;
        SoundLog log;
        Options o = with_chippitch(true);
        if (r.chip == Chip::scc) {
            log.scc(0x80, r.value & 0xFF).scc(0x81, r.value >> 8).scc(0x8A, 15).scc(0x8F, 1);
            o.scc = Options::Pick::on;
        } else {
            log.opll(0x30, 0x10).opll(0x10, r.value & 0xFF).opll(0x20, 0x10 | r.block << 1 | r.value >> 8);
            o.opll = Options::Pick::on;
        }
        log.wait(10);
        const Converted c = convert_bytes(log.bytes, o);
        ASSERT_EQ(c.status, Status::ok);
        EXPECT_EQ(sounded(c.midi, 0), r.want) << r.value;
    }
    // A log of the PSG alone converts to the same bytes with the option.
    SoundLog psg;
    psg.psg(8, 15).psg(0, 254).psg(7, 0x3E).wait(10).psg(0, 100).wait(10);
    EXPECT_EQ(convert_bytes(psg.bytes, with_chippitch(true)).midi, convert_bytes(psg.bytes).midi);
}

TEST(ChipPitch, APeriodOrFNumberOfZeroIsTakenAsTheDefaultTakesIt) {
    PitchTable table{};
    for (double clock : {1789772.5, 1500000.0}) {
        make_scc_chip_pitch_table(table, clock);
        EXPECT_EQ(table[0].note, pitch_table[0].note);  // 127, the centre bend
        EXPECT_EQ(table[0].bend, pitch_table[0].bend);
    }
    for (double clock : {3579545.0, 3000000.0}) {
        make_opll_chip_pitch_table(table, clock);
        for (int block = 0; block < 8; ++block) {
            const int key = opll_key_base + block * 512;  // F-number 0
            EXPECT_EQ(table[key].note, 0) << block;
            EXPECT_EQ(table[key].bend, 8192) << block;
        }
    }
}

// ---- the envelope ---------------------------------------------------------

// The PSG's envelope in its one decay (shape 0) at period 5000 on channel A,
// 50 interrupts a second, for 4 seconds: 30 steps, then silence.
VgmFile one_decay(std::uint32_t clock, bool divider) {
    VgmFile f;
    f.psg_clock(clock).rate(50);
    if (divider) {
        f.header[0x78] = 0x10;  // a YM2149
        f.header[0x79] = 0x10;  // with its clock divider on
    }
    f.psg(11, 5000 & 0xFF).psg(12, 5000 >> 8).psg(13, 0).psg(0, 254).psg(7, 0x3E).psg(8, 0x10);
    f.wait(4 * 44100).end();
    return f;
}

// The channel volumes of MIDI channel 10 from the envelope's start on: ticks
// counted from the start, and the controller's values.
std::vector<std::pair<std::uint64_t, int>> volumes(const Bytes& midi) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    std::vector<std::pair<std::uint64_t, int>> out;
    std::uint64_t start = 0;
    for (const MidiEvent& e : m.events) {
        if (e.status != 0xBA || e.data[0] != 7) continue;
        if (out.empty() && e.data[1] != 127) continue;  // the set-up's volume 0
        if (out.empty()) start = e.tick;
        out.emplace_back(e.tick - start, e.data[1]);
    }
    return out;
}

// What the envelope must give at the PSG clock `clock`: on an MSX it moves
// one position every 65536 x period x ifreq / 3663932985 ticks (here
// 65536 x 5000 x 50 / 3663932985 = 4.4717 ticks), and
// at another clock that time scaled by 1789772.5 / clock. Position k is
// reached at the first whole tick at or after k times it; level 30 - k gives
// the volume 7 + 4 (30 - k), and position 30 ends the decay at volume 0.
std::vector<std::pair<std::uint64_t, int>> expected_volumes(double clock) {
    const double ticks_per_position = 65536.0 * 5000.0 * 50.0 / 3663932985.0 * (1789772.5 / clock);
    std::vector<std::pair<std::uint64_t, int>> out{{0, 127}};
    for (int k = 1; k <= 30; ++k) {
        const auto tick = static_cast<std::uint64_t>(std::ceil(k * ticks_per_position));
        out.emplace_back(tick, k < 30 ? 7 + 4 * (30 - k) : 0);
    }
    return out;
}

TEST(ChipPitch, TheEnvelopeFollowsThePsgsClock) {
    const auto msx = volumes(convert_vgm(one_decay(1789773, false), {}));
    EXPECT_EQ(msx, expected_volumes(1789772.5));
    EXPECT_EQ(msx.back().first, 135u);  // 30 x 4.4717 = 134.15
    const auto fast = volumes(convert_vgm(one_decay(2000000, false), {}));
    EXPECT_EQ(fast, expected_volumes(2000000.0));
    EXPECT_EQ(fast.back().first, 121u);  // 134.15 x 0.894886 = 120.05
    const auto slow = volumes(convert_vgm(one_decay(1000000, false), {}));
    EXPECT_EQ(slow, expected_volumes(1000000.0));
    EXPECT_EQ(slow.back().first, 241u);  // 134.15 x 1.789773 = 240.10
    // A YM2149 at 4 MHz with its divider runs at 2 MHz; at 3579545 Hz with it, an MSX's.
    EXPECT_EQ(volumes(convert_vgm(one_decay(4000000, true), {})), fast);
    EXPECT_EQ(convert_vgm(one_decay(3579545, true), {}), convert_vgm(one_decay(1789773, false), {}));
    // -chippitch changes nothing of the PSG.
    EXPECT_EQ(convert_vgm(one_decay(1000000, false), with_chippitch(true)), convert_vgm(one_decay(1000000, false), {}));
}

}  // namespace
}  // namespace regtune::test
