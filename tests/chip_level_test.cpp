// -chiplevel: the volumes of each chip's levels and the balance between the
// chips; -drums: the PSG's noise struck on the percussion channel, alone and
// beside the OPLL's rhythm, in one track and in a track of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chips/chip_levels.h"
#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

struct BalanceCase {
    const char* name;
    bool psg, scc, opll;
    // The volumes of the loudest and the softest level of each chip
    // converted: PSG level 15 and 1, SCC volume 15 and 1, OPLL attenuation
    // 0 and 14 (levels 15 and 1).
    int psg_top, psg_soft, scc_top, scc_soft, opll_top, opll_soft;
};

void PrintTo(const BalanceCase& c, std::ostream* os) { *os << c.name; }

class Balance : public ::testing::TestWithParam<BalanceCase> {};

// The loudest chip converted keeps 127; the others are set down by their
// distance to it, and nothing goes above 127.
TEST_P(Balance, TheLoudestChipKeeps127) {
    const BalanceCase& c = GetParam();
    const ChipLevelVolumes v = chip_level_volumes_for(c.psg, c.scc, c.opll);
    if (c.psg) {
        EXPECT_EQ(v.psg.level[15], c.psg_top);
        EXPECT_EQ(v.psg.level[1], c.psg_soft);
        EXPECT_EQ(v.psg.envelope[30], c.psg_top);  // the envelope's top is level 15's
    }
    if (c.scc) {
        EXPECT_EQ(v.scc.level[15], c.scc_top);
        EXPECT_EQ(v.scc.level[1], c.scc_soft);
    }
    if (c.opll) {
        EXPECT_EQ(v.opll.level[15], c.opll_top);
        EXPECT_EQ(v.opll.level[1], c.opll_soft);
    }
}

INSTANTIATE_TEST_SUITE_P(ChipLevels, Balance,
                         ::testing::Values(BalanceCase{"psg", true, false, false, 127, 11, 0, 0, 0, 0},
                                           BalanceCase{"psg_scc", true, true, false, 127, 11, 108, 28, 0, 0},
                                           BalanceCase{"psg_opll", true, false, true, 127, 11, 0, 0, 96, 9},
                                           BalanceCase{"scc", false, true, false, 0, 0, 127, 33, 0, 0},
                                           BalanceCase{"opll", false, false, true, 0, 0, 0, 0, 127, 11}),
                         [](const auto& tested) { return tested.param.name; });

// With no chip converted (-nopsg alone) the tables are made all the same,
// never read, and stay within the volumes.
TEST(ChipLevels, NoChipConvertedGivesTheBalanceOfThePsg) {
    const ChipLevelVolumes v = chip_level_volumes_for(false, false, false);
    EXPECT_EQ(v.psg.level[15], 127);
    EXPECT_EQ(v.scc.level[15], 108);
    EXPECT_EQ(v.opll.level[15], 96);
}

// Every table: level 0 silent, each level louder than the one below, each
// volume the nearest in decibels to the level's target, which the tables
// reach within a quarter of a volume step at the bottom of the curve.
TEST(ChipLevels, EveryLevelIsSilentOnlyAtZeroAndRisesStepByStep) {
    const ChipLevelVolumes v = chip_level_volumes_for(true, false, true);
    for (const LevelVolumes* t : {&v.psg, &v.opll}) {
        EXPECT_EQ(t->level[0], 0);
        for (int level = 1; level <= highest_chip_level; ++level) EXPECT_GT(t->level[level], t->level[level - 1]);
    }
    EXPECT_EQ(v.psg.envelope[0], 0);
    for (int level = 1; level <= highest_envelope_level; ++level) {
        EXPECT_GT(v.psg.envelope[level], v.psg.envelope[level - 1]) << level;
        // Envelope level 2L stands where fixed level L does.
        if (level % 2 == 0) {
            EXPECT_EQ(v.psg.envelope[level], v.psg.level[level / 2]) << level;
        }
    }
    for (int volume = 1; volume <= 127; ++volume) EXPECT_EQ(volume_for_db(db_of_volume(volume)), volume);
    EXPECT_EQ(volume_for_db(-100.0), 1);
    EXPECT_EQ(volume_for_db(0.5), 127);
    EXPECT_EQ(volume_for_db(1000.0), 127);
}

Options with(bool chiplevel, bool drums) {
    Options o;
    o.chiplevel = chiplevel;
    o.drums = drums;
    return o;
}

// The levels reach the channels of tone and noise: level 1 at volume 11,
// and an envelope's steps at half a level each.
TEST(ChipLevels, TheLevelsReachToneAndNoise) {
    SoundLog log;
    log.psg(0, 254).psg(7, 0x36).psg(8, 1).wait(1).psg(8, 15).wait(1);
    log.psg(11, 0x5E).psg(12, 0x04).psg(13, 0).psg(8, 0x10).wait(1);  // period 1118: a position a tick
    const Converted c = convert_bytes(log.bytes, with(true, false));
    ASSERT_EQ(c.status, Status::ok);
    EXPECT_EQ(dump_after_setup(c.midi, psg_setup_events),
              "0 +0 9A 45 64\n0 +0 EA 05 40\n0 +0 BA 07 0B\n0 +0 BD 07 0B\n4 +4 BA 07 7F\n4 +0 BD 07 7F\n"
              "9 +5 BA 07 74\n9 +0 BD 07 74\n10 +1 BA 07 6B\n10 +0 BD 07 6B\n11 +1 BA 07 62\n11 +0 BD 07 62\n"
              "12 +1 BA 07 5A\n12 +0 BD 07 5A\n12 +0 9A 45 00\n12 +0 FF 2F 00\n");
}

// The set-up with drums and without the OPLL: the tone channels' banks,
// programs and volumes, then the percussion channel at 127; nothing on the
// noise channels.
constexpr std::size_t drum_setup_events = 10;

bool touches_noise_channels(const Bytes& midi) {
    const ParsedMidi m = parse_midi(midi);
    for (const MidiEvent& e : m.events) {
        if (e.status < 0xF0 && (e.status & 0x0F) >= 13) return true;
    }
    return false;
}

// Each hit of the noise on A: struck when the mixer lets it through at a
// level above 0, at the level's volume; struck again when the level rises
// or the envelope starts again; released when the level reaches 0 or the
// mixer shuts the noise off. The key follows the period at the strike.
TEST(Drums, TheNoiseStrikesAndReleasesAsItsGateAndLevelGo) {
    SoundLog log;
    log.psg(6, 20).psg(8, 15).wait(1);    // key 45, the mixer still shut: nothing
    log.psg(7, 0x37).wait(1);             // noise on A: struck at 127
    log.psg(8, 8).wait(1);                // falls: no new strike
    log.psg(8, 12).wait(1);               // rises: struck again at 111
    log.psg(6, 3).wait(1);                // a new period sounds at the next strike
    log.psg(8, 0).wait(1);                // released
    log.psg(8, 15).wait(1);               // struck, key 42
    log.psg(7, 0x3F).wait(1);             // released
    log.psg(7, 0x37).wait(1);             // struck
    log.psg(13, 0).psg(8, 0x10).wait(1);  // the envelope started again: struck again
    const Converted c = convert_bytes(log.bytes, with(false, true));
    ASSERT_EQ(c.status, Status::ok);
    EXPECT_EQ(dump_after_setup(c.midi, drum_setup_events),
              "0 +0 BA 07 7F\n4 +4 99 2D 7F\n8 +4 BA 07 5A\n"
              "12 +4 BA 07 6F\n12 +0 99 2D 00\n12 +0 99 2D 6F\n"
              "20 +8 BA 07 00\n20 +0 99 2D 00\n24 +4 BA 07 7F\n24 +0 99 2A 7F\n28 +4 99 2A 00\n"
              "32 +4 99 2A 7F\n36 +4 99 2A 00\n36 +0 99 2A 7F\n40 +4 99 2A 00\n40 +0 FF 2F 00\n");
    EXPECT_FALSE(touches_noise_channels(c.midi));
}

// Before any write of the noise period the chip's period is 0: a hit
// strikes the closed hi-hat, once, however the level then moves.
TEST(Drums, TheNoisePeriodStartsAtZero) {
    SoundLog log;
    log.psg(8, 15).psg(7, 0x37).wait(1).psg(8, 14).wait(1).psg(7, 0x3F).wait(1);
    const Converted c = convert_bytes(log.bytes, with(false, true));
    ASSERT_EQ(c.status, Status::ok);
    EXPECT_EQ(dump_after_setup(c.midi, drum_setup_events),
              "0 +0 BA 07 7F\n0 +0 99 2A 7F\n4 +4 BA 07 7A\n8 +4 99 2A 00\n12 +4 FF 2F 00\n");
}

// "tick status data..." of the channel messages of a track or a file.
std::vector<std::string> channel_messages(const ParsedMidi& m) {
    std::vector<std::string> found;
    for (const MidiEvent& e : m.events) {
        if (e.status >= 0xF0) continue;
        char line[48];
        int at = std::snprintf(line, sizeof line, "%llu %u", static_cast<unsigned long long>(e.tick), e.status);
        for (std::uint8_t d : e.data)
            at += std::snprintf(line + at, sizeof line - static_cast<std::size_t>(at), " %u", d);
        found.emplace_back(line);
    }
    return found;
}

std::string track_name(const ParsedMidi& m) {
    for (const MidiEvent& e : m.events) {
        if (e.status == 0xFF && e.data[0] == 0x03) return meta_payload(e);
    }
    return "";
}

// The PSG's drums share the percussion channel with the OPLL's rhythm: in
// one track of a format 0 file, and with -tracks in a track of their own
// after the channels' tracks, while the OPLL's stay in "OPLL rhythm".
TEST(Drums, ShareThePercussionChannelWithTheOpllsRhythm) {
    SoundLog log;
    log.opll(0x36, 0x00).opll(0x0E, 0x30).psg(6, 10).psg(8, 15).psg(7, 0x37).wait(2);
    log.opll(0x0E, 0x20).psg(7, 0x3F).wait(2);
    Options o = with(false, true);
    o.opll = Options::Pick::on;
    const Converted single = convert_bytes(log.bytes, o);
    ASSERT_EQ(single.status, Status::ok);
    const ParsedMidi one = parse_midi(single.midi);
    ASSERT_TRUE(one.ok) << one.error;
    std::vector<std::string> percussion;
    for (const std::string& line : channel_messages(one)) {
        if (line.find(" 153 ") != std::string::npos) percussion.push_back(line);
    }
    // The OPLL's bass drum at 127 (and the other four released at its first
    // update), then the PSG's snare, both released at tick 8.
    EXPECT_EQ(percussion, (std::vector<std::string>{"0 153 42 0", "0 153 49 0", "0 153 47 0", "0 153 40 0",
                                                    "0 153 36 127", "0 153 38 127", "8 153 36 0", "8 153 38 0"}));
    EXPECT_FALSE(touches_noise_channels(single.midi));

    o.tracks = true;
    o.title = "";
    const Converted multi = convert_bytes(log.bytes, o);
    ASSERT_EQ(multi.status, Status::ok);
    const std::vector<ParsedMidi> tracks = read_tracks(multi.midi);
    // The first, OPLL rhythm and PSG drums: no other channel plays a note.
    ASSERT_EQ(tracks.size(), 3u);
    const ParsedMidi& rhythm = tracks[1];
    const ParsedMidi& drums = tracks[2];
    EXPECT_EQ(track_name(rhythm), "OPLL rhythm");
    EXPECT_EQ(track_name(drums), "PSG drums");
    EXPECT_EQ(channel_messages(rhythm),
              (std::vector<std::string>{"0 185 7 127", "0 153 42 0", "0 153 49 0", "0 153 47 0", "0 153 40 0",
                                        "0 153 36 127", "8 153 36 0"}));
    EXPECT_EQ(channel_messages(drums), (std::vector<std::string>{"0 153 38 127", "8 153 38 0"}));
}

// Settling, the drums are written as they come: every hit of the noise
// strikes and is released as without it, and the noise channels stay
// silent, in one track and in the drums' own.
TEST(Drums, SettlingKeepsEveryHit) {
    SoundLog log;
    log.psg(6, 20).psg(8, 15).psg(7, 0x37).wait(1);   // struck
    log.psg(8, 0).psg(8, 12).wait(1);                 // released and struck again within a tick
    log.psg(7, 0x3F).psg(6, 3).psg(7, 0x37).wait(1);  // and again, at a new period
    log.psg(8, 0).wait(2);
    Options o = with(false, true);
    const Converted plain = convert_bytes(log.bytes, o);
    o.settle = true;
    const Converted settled = convert_bytes(log.bytes, o);
    ASSERT_EQ(settled.status, Status::ok);
    const auto hits = [](const Bytes& midi) {
        std::vector<std::string> found;
        for (const std::string& line : channel_messages(parse_midi(midi))) {
            if (line.find(" 153 ") != std::string::npos) found.push_back(line);
        }
        return found;
    };
    EXPECT_EQ(hits(settled.midi), hits(plain.midi));
    EXPECT_EQ(hits(settled.midi).size(), 6u);
    EXPECT_FALSE(touches_noise_channels(settled.midi));
    o.tracks = true;
    o.title = "";
    const Converted split = convert_bytes(log.bytes, o);
    ASSERT_EQ(split.status, Status::ok);
    const std::vector<ParsedMidi> tracks = read_tracks(split.midi);
    ASSERT_EQ(tracks.size(), 2u);  // the first and PSG drums
    EXPECT_EQ(track_name(tracks[1]), "PSG drums");
}

// Without the OPLL the percussion channel's volume goes with the PSG's drums.
TEST(Drums, ThePercussionChannelsVolumeIsInTheDrumsTrack) {
    SoundLog log;
    log.psg(6, 31).psg(8, 15).psg(7, 0x37).wait(1);
    Options o = with(true, true);
    o.tracks = true;
    o.title = "";
    const Converted c = convert_bytes(log.bytes, o);
    ASSERT_EQ(c.status, Status::ok);
    const std::vector<ParsedMidi> tracks = read_tracks(c.midi);
    ASSERT_EQ(tracks.size(), 2u);  // the first and PSG drums: the tones play no note
    EXPECT_EQ(track_name(tracks[1]), "PSG drums");
    EXPECT_EQ(channel_messages(tracks[1]), (std::vector<std::string>{"0 185 7 127", "0 153 36 127", "4 153 36 0"}));
}

}  // namespace
}  // namespace regtune::test
