// The SN76489 of a VGM on the PSG's MIDI channels 10-13: random writes
// checked tick by tick against a model of the chip, a score played by a
// driver of our own checked note by note, and the choice between it and a
// PSG with the notes that name what is left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver/messages.h"
#include "support/midi_dump.h"
#include "support/trickle_source.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

struct Converted {
    Status status;
    Bytes midi;
    Report report;
};

Converted convert_bytes(const Bytes& vgm, const Options& options = {}, bool can_rewind = true) {
    TrickleSource source(vgm, can_rewind);
    Converted c{};
    BufferSink sink(c.midi);
    c.status = convert(source, sink, options, &c.report);
    return c;
}

constexpr std::uint32_t master_system_clock = 3579545;

// A VGM of an SN76489 at `clock`, written one interrupt at a time.
VgmFile sn76489_file(std::uint32_t clock = master_system_clock) {
    VgmFile f;
    f.field(0x0C, clock).rate(60);
    return f;
}
VgmFile& sn(VgmFile& f, int value) { return f.raw({0x50, value}); }

// What a channel sounds at one tick: a note and its bend, or nothing, at a
// channel volume.
struct ChannelState {
    int note = 0;  // 0: silent
    int bend = 8192;
    int volume = 0;
    bool operator==(const ChannelState&) const = default;
};

std::string describe(const ChannelState& s) {
    if (s.note == 0) return "silent, volume " + std::to_string(s.volume);
    return "note " + std::to_string(s.note) + " bend " + std::to_string(s.bend) + " volume " + std::to_string(s.volume);
}

// The note and bend of a tone of `hz`: the nearest note (60 = 261.63 Hz) and
// a bend of 4096 units an octave for the rest; note 0 for none.
ChannelState pitch_of(double hz) {
    const double x = 60 + 12 * std::log2(hz / 261.63);
    if (x < 0) return {};
    const double n = std::floor(x + 0.5);
    if (n > 127) return {127, 8192, 0};
    return {static_cast<int>(n), 8192 + static_cast<int>(std::floor((x - n) * 4096 / 12)), 0};
}

// The chip as the datasheet tells it, apart from the converter's code: its
// registers, and what each MIDI channel should sound.
struct ChipModel {
    double clock = master_system_clock;
    int width = 16;
    bool zero_is_1024 = false;
    std::array<int, 3> tone{};
    int noise = 0;
    std::array<int, 4> attenuation{15, 15, 15, 15};
    int latched = 3;  // channel 1's attenuation

    void write(int byte) {
        if ((byte & 0x80) != 0) latched = byte >> 4 & 7;
        const int ch = latched >> 1;
        if ((latched & 1) != 0) {
            attenuation[ch] = byte & 0x0F;
        } else if (ch == 3) {
            noise = byte & 0x07;
        } else if ((byte & 0x80) != 0) {
            tone[ch] = (tone[ch] & 0x3F0) | (byte & 0x0F);
        } else {
            tone[ch] = (byte & 0x3F) << 4 | (tone[ch] & 0x0F);
        }
    }

    int period(int ch) const { return tone[ch] == 0 && zero_is_1024 ? 1024 : tone[ch]; }

    // The pitch key of a tone period or of the noise: a period p sounds at
    // clock / (32 p); keys below 10 sound nothing, keys past 4095 are 4095.
    ChannelState sound(int key, int att) const {
        ChannelState s;
        const int level = 15 - att;
        s.volume = level == 0 ? 0 : 127 - 16 * (15 - level) / 3;
        if (att == 15 || key < 10) return s;
        const ChannelState p = pitch_of(clock / (32.0 * std::min(key, 4095)));
        s.note = p.note;
        s.bend = p.bend;
        return s;
    }

    int noise_key() const {
        const int rates[] = {16, 32, 64, period(2)};
        const int rate = rates[noise & 3];
        return (noise & 4) != 0 ? 8 * rate + 16 : rate * width;
    }

    // Channels 10-13.
    std::array<ChannelState, 4> expected() const {
        return {sound(period(0), attenuation[0]), sound(period(1), attenuation[1]), sound(period(2), attenuation[2]),
                sound(noise_key(), attenuation[3])};
    }
};

// The state of channels 10-13 at every tick up to `ticks`, from the events.
std::vector<std::array<ChannelState, 4>> states_by_tick(const Bytes& midi, std::uint64_t ticks) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    std::vector<std::array<ChannelState, 4>> states;
    std::array<ChannelState, 4> now{};
    std::size_t next = 0;
    for (std::uint64_t tick = 0; tick < ticks; ++tick) {
        for (; next < m.events.size() && m.events[next].tick <= tick; ++next) {
            const MidiEvent& e = m.events[next];
            const int ch = (e.status & 0x0F) - 10;
            if (e.status >= 0xF0 || ch < 0 || ch > 3) continue;
            ChannelState& s = now[static_cast<std::size_t>(ch)];
            switch (e.status & 0xF0) {
            case 0x90:
                if (e.data[1] != 0) {
                    s.note = e.data[0];
                } else if (s.note == e.data[0]) {
                    s.note = 0;
                }
                break;
            case 0xE0: s.bend = e.data[0] | e.data[1] << 7; break;
            case 0xB0:
                if (e.data[0] == 7) s.volume = e.data[1];
                break;
            default: break;
            }
        }
        states.push_back(now);
    }
    return states;
}

// A silent channel's bend is whatever it was: only a sounding one's counts.
bool same_sound(const ChannelState& a, const ChannelState& b) {
    return a.note == b.note && a.volume == b.volume && (a.note == 0 || a.bend == b.bend);
}

struct Kind {
    const char* name;
    std::uint32_t clock;
    std::uint32_t version;
    int width_field;  // 0x2A
    int flags_field;  // 0x2B
    int width;        // what the chip then is
    bool zero_is_1024;
};

TEST(Sn76489, EveryTickOfChannels10To13IsWhatTheWritesSay) {
    const Kind kinds[] = {
        {"Master System", master_system_clock, 0x161, 16, 0, 16, false},
        {"a PAL clock, 15-bit noise, period 0 as 1024", 3546893, 0x161, 15, 1, 15, true},
        {"1.10: the width but not the flags", master_system_clock, 0x110, 15, 1, 15, false},
    };
    for (const Kind& kind : kinds) {
        std::mt19937 random(36);
        VgmFile f = sn76489_file(kind.clock);
        f.version(kind.version);
        if (kind.version < 0x150) f.header.resize(0x40);  // the data then starts at 0x40
        f.header[0x2A] = static_cast<std::uint8_t>(kind.width_field);
        f.header[0x2B] = static_cast<std::uint8_t>(kind.flags_field);
        ChipModel chip;
        chip.clock = kind.clock;
        chip.width = kind.width;
        chip.zero_is_1024 = kind.zero_is_1024;
        std::vector<std::array<ChannelState, 4>> want;
        constexpr int frames = 600;
        for (int k = 0; k < frames; ++k) {
            // The first interrupt with a write is the music's tick 0.
            const int writes = static_cast<int>(random() % 5) + (k == 0 ? 1 : 0);
            for (int w = 0; w < writes; ++w) {
                const int ch = static_cast<int>(random() % 4);
                int byte = 0;
                if (random() % 16 == 0 && ch < 3) {  // a period of 0
                    chip.write(0x80 | ch << 5);
                    sn(f, 0x80 | ch << 5);
                }
                switch (random() % 6) {
                case 0:
                case 1: byte = 0x80 | ch << 5 | static_cast<int>(random() % 16); break;  // tone or noise, low bits
                case 2: byte = static_cast<int>(random() % 64); break;                   // data: high bits
                case 3: byte = 0x90 | ch << 5 | (random() % 2 == 0 ? 15 : static_cast<int>(random() % 16)); break;
                case 4: byte = 0x80 | 3 << 5 | static_cast<int>(random() % 8); break;  // the noise
                default: byte = static_cast<int>(random() % 256); break;
                }
                chip.write(byte);
                sn(f, byte);
            }
            f.raw({0x62});
            for (int t = 0; t < 4; ++t) want.push_back(chip.expected());
        }
        const Converted c = convert_bytes(f.end().bytes());
        ASSERT_EQ(c.status, Status::ok) << kind.name;
        EXPECT_EQ(c.report.chips_converted, unsigned{chip_sn76489}) << kind.name;
        const auto got = states_by_tick(c.midi, want.size());
        int wrong = 0;
        for (std::size_t t = 0; t < want.size() && wrong < 5; ++t) {
            for (std::size_t ch = 0; ch < 4; ++ch) {
                if (same_sound(got[t][ch], want[t][ch])) continue;
                ADD_FAILURE() << kind.name << ": tick " << t << " channel " << 10 + ch << ": " << describe(got[t][ch])
                              << ", want " << describe(want[t][ch]);
                ++wrong;
            }
        }
        // The end of the music ends every note.
        const auto last = states_by_tick(c.midi, want.size() + 8).back();
        for (const ChannelState& s : last) EXPECT_EQ(s.note, 0) << kind.name;
    }
}

// One note of a score: a MIDI key on a chip channel (3 the noise, whose key
// is the periodic noise's pitch), from one interrupt to another.
struct ScoreNote {
    int channel;
    int key;
    int from;
    int to;
};

// A small music driver, as a game would have one: at each interrupt it
// starts the notes that begin there (period, then attenuation 2) and ends
// those that end (attenuation 15). The period is the nearest to the key's
// equal-tempered pitch (A4 = 440 Hz).
Bytes play_score(const std::vector<ScoreNote>& score, int interrupts) {
    VgmFile f = sn76489_file();
    for (int k = 0; k < interrupts; ++k) {
        for (const ScoreNote& n : score) {
            if (n.to == k) sn(f, 0x9F | n.channel << 5);
        }
        for (const ScoreNote& n : score) {
            if (n.from != k) continue;
            const double hz = 440.0 * std::pow(2.0, (n.key - 69) / 12.0);
            if (n.channel == 3) {
                // Periodic noise at tone 2's rate: a pulse 16 shifts long,
                // four octaves below tone 2, which stays silent.
                const int period = static_cast<int>(std::lround(master_system_clock / (32.0 * 16 * hz)));
                sn(f, 0xC0 | (period & 0x0F));
                sn(f, period >> 4);
                sn(f, 0xE3);
            } else {
                const int period = static_cast<int>(std::lround(master_system_clock / (32.0 * hz)));
                sn(f, 0x80 | n.channel << 5 | (period & 0x0F));
                sn(f, period >> 4);
            }
            sn(f, 0x92 | n.channel << 5);
        }
        f.raw({0x62});
    }
    return f.end().bytes();
}

TEST(Sn76489, AScorePlayedByADriverComesBackNoteByNote) {
    const std::vector<ScoreNote> score = {
        {0, 72, 0, 8},   {0, 74, 8, 16}, {0, 76, 16, 24}, {0, 77, 24, 40}, {1, 60, 0, 16},  {1, 64, 16, 32},
        {1, 67, 32, 40}, {2, 48, 0, 20}, {3, 36, 20, 28}, {3, 31, 30, 38}, {0, 79, 40, 44}, {1, 55, 40, 44},
    };
    const Converted c = convert_bytes(play_score(score, 46));
    ASSERT_EQ(c.status, Status::ok);
    const ParsedMidi m = parse_midi(c.midi);
    ASSERT_TRUE(m.ok) << m.error;
    std::vector<ScoreNote> heard;
    for (const MidiEvent& e : m.events) {
        if ((e.status & 0xF0) != 0x90) continue;
        const int ch = (e.status & 0x0F) - 10;
        ASSERT_TRUE(ch >= 0 && ch <= 3) << "a note on channel " << (e.status & 0x0F);
        if (e.data[1] != 0) {
            EXPECT_EQ(e.data[1], 100);
            heard.push_back({ch, e.data[0], static_cast<int>(e.tick / 4), -1});
        } else {
            for (auto it = heard.rbegin(); it != heard.rend(); ++it) {
                if (it->channel == ch && it->key == e.data[0] && it->to < 0) {
                    it->to = static_cast<int>(e.tick / 4);
                    break;
                }
            }
        }
    }
    const auto order = [](const ScoreNote& a, const ScoreNote& b) {
        return std::tie(a.channel, a.from) < std::tie(b.channel, b.from);
    };
    std::vector<ScoreNote> want = score;
    std::sort(want.begin(), want.end(), order);
    std::sort(heard.begin(), heard.end(), order);
    ASSERT_EQ(heard.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(heard[i].channel, want[i].channel) << i;
        EXPECT_EQ(heard[i].key, want[i].key) << "channel " << want[i].channel << " from " << want[i].from;
        EXPECT_EQ(heard[i].from, want[i].from) << "channel " << want[i].channel << " key " << want[i].key;
        EXPECT_EQ(heard[i].to, want[i].to) << "channel " << want[i].channel << " key " << want[i].key;
    }
}

// A tone on channel 0 of each chip the file has: 60 interrupts of writes.
struct Mix {
    bool psg = false;
    bool sn76489 = true;
    bool opll = false;
    bool second_sn76489 = false;
    bool stereo = false;              // a Game Gear stereo mask (4F) at each interrupt
    std::uint32_t sn76489_flags = 0;  // bits 30 and 31 of the clock
};

Bytes mixed(const Mix& mix) {
    VgmFile f;
    f.rate(60);
    if (mix.sn76489) f.field(0x0C, master_system_clock | mix.sn76489_flags);
    if (mix.psg) f.psg_clock(1789773);
    if (mix.opll) f.opll_clock(master_system_clock);
    for (int k = 0; k < 60; ++k) {
        if (mix.sn76489) sn(sn(sn(f, 0x8E), 0x0F), 0x90 | k % 4);
        if (mix.second_sn76489) f.raw({0x30, 0x9F});
        if (mix.stereo) f.raw({0x4F, 0xF0 | k % 16});
        if (mix.psg) f.psg(0, 254).psg(7, 0x3E).psg(8, 12 + k % 4);
        if (mix.opll) f.opll(0x30, 0x10).opll(0x10, 172).opll(0x20, 0x18);
        f.raw({0x62});
    }
    return f.end().bytes();
}

// Whether the channel plays a note.
bool plays(const Bytes& midi, int channel) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    return std::any_of(m.events.begin(), m.events.end(), [channel](const MidiEvent& e) {
        return e.status == 0x90 + channel && e.data.size() == 2 && e.data[1] != 0;
    });
}

TEST(Sn76489, ThePsgsChannelsTakeThePsgWhereItIsWrittenToElseTheSn76489) {
    struct Case {
        const char* name;
        Mix mix;
        Options options;
        bool can_rewind;
        unsigned converted;
        std::string notes;  // for "x.vgm"
    };
    using Pick = Options::Pick;
    const std::string sn_left = "regtune: note: x.vgm also writes to an SN76489, which is not converted\n";
    const Case cases[] = {
        {"an SN76489 alone", {}, {}, true, chip_sn76489, ""},
        {"-psg converts it", {}, {.psg = Pick::on}, true, chip_sn76489, ""},
        {"-auto too", {}, {.follow_input = true}, true, chip_sn76489, ""},
        {"-nopsg: nothing, and no note", {}, {.psg = Pick::off}, true, 0, ""},
        {"with an OPLL: both", {.opll = true}, {}, true, chip_sn76489 | chip_opll, ""},
        {"with a PSG: the PSG", {.psg = true}, {}, true, chip_psg, sn_left},
        {"with a PSG, -psg: the PSG", {.psg = true}, {.psg = Pick::on}, true, chip_psg, sn_left},
        {"with a PSG, -nopsg: neither", {.psg = true}, {.psg = Pick::off}, true, 0, ""},
        {"an SN76489 with its stereo mask", {.stereo = true}, {}, true, chip_sn76489, ""},
        {"a stereo mask is no sound", {.psg = true, .sn76489 = false, .stereo = true}, {}, true, chip_psg, ""},
        {"read once: by the clocks", {.opll = true}, {}, false, chip_sn76489 | chip_opll, ""},
        {"read once, with a PSG's clock", {.psg = true}, {}, false, chip_psg, ""},
        {"a second SN76489",
         {.second_sn76489 = true, .sn76489_flags = 0x40000000},
         {},
         true,
         chip_sn76489,
         "regtune: note: x.vgm also writes to a second SN76489, which is not converted\n"},
        {"a T6W28 is not converted",
         {.opll = true, .second_sn76489 = true, .sn76489_flags = 0xC0000000},
         {},
         true,
         chip_opll,
         "regtune: note: x.vgm also writes to a T6W28, which is not converted\n"},
    };
    for (const Case& c : cases) {
        const Converted o = convert_bytes(mixed(c.mix), c.options, c.can_rewind);
        ASSERT_EQ(o.status, Status::ok) << c.name;
        EXPECT_EQ(o.report.chips_converted, c.converted) << c.name;
        EXPECT_EQ(vgm_notes("x.vgm", o.report), c.notes) << c.name;
        // Channel 10 plays the chip converted on it; the OPLL's channel 0 its own.
        EXPECT_EQ(plays(o.midi, 10), (c.converted & psg_channel_chips) != 0) << c.name;
        EXPECT_EQ(plays(o.midi, 0), (c.converted & chip_opll) != 0) << c.name;
    }
    // A file that writes only to a T6W28 converts nothing, and says what it
    // writes to (the line on a file without a note follows on the command line).
    const Converted t6w28 = convert_bytes(mixed({.sn76489_flags = 0x80000000}));
    EXPECT_EQ(t6w28.report.chips_converted, 0u);
    EXPECT_EQ(t6w28.report.notes, 0u);
    EXPECT_EQ(vgm_notes("x.vgm", t6w28.report),
              "regtune: note: x.vgm also writes to a T6W28, which is not converted\n");
}

// The SN76489 takes the PSG's set-up: the tempo, then banks, programs and
// volumes of channels 10-15 (and with -bendrange their bend ranges), the
// same events as a PSG's conversion.
TEST(Sn76489, ItsSetUpIsThePsgs) {
    for (const Options& options : {Options{}, Options{.bendrange = true}}) {
        const ParsedMidi sn76489 = parse_midi(convert_bytes(mixed({}), options).midi);
        const ParsedMidi psg = parse_midi(convert_bytes(mixed({.psg = true, .sn76489 = false}), options).midi);
        ASSERT_TRUE(sn76489.ok && psg.ok);
        const std::size_t setup = 1 + 18 + (options.bendrange ? 36 : 0);
        ASSERT_GT(sn76489.events.size(), setup);
        ASSERT_GT(psg.events.size(), setup);
        EXPECT_EQ(dump_events({sn76489.events.begin(), sn76489.events.begin() + setup}),
                  dump_events({psg.events.begin(), psg.events.begin() + setup}))
            << options.bendrange;
        // What follows is the music: channel 10's volume, then its note.
        EXPECT_EQ(dump_events({sn76489.events.begin() + setup, sn76489.events.begin() + setup + 2}),
                  "0 +0 BA 07 7F\n0 +0 9A 45 64\n");
    }
}

// -chiplevel: the SN76489 attenuates 2 dB a step, so each attenuation 0-14
// is written as the channel volume whose loudness through the General MIDI
// volume curve, 40 log10(v / 127) dB, is 2 dB a step below 127.
TEST(Sn76489, ChipLevelsStepByTheChipsOwnTwoDecibels) {
    VgmFile f = sn76489_file();
    sn(f, 0x80 | 0x0E);  // tone 0, period 0x0FE
    sn(f, 0x0F);
    for (int attenuation = 0; attenuation < 15; ++attenuation) {
        sn(f, 0x90 | attenuation);
        f.raw({0x62});
    }
    const Converted c = convert_bytes(f.end().bytes(), Options{.chiplevel = true});
    ASSERT_EQ(c.status, Status::ok);
    const ParsedMidi m = parse_midi(c.midi);
    ASSERT_TRUE(m.ok) << m.error;
    std::vector<int> volumes;
    for (const MidiEvent& e : m.events) {
        if (e.status == 0xBA && e.data.size() == 2 && e.data[0] == 7 && e.tick < 15 * 4) volumes.push_back(e.data[1]);
    }
    // The set-up's volume 0, then one volume an attenuation.
    ASSERT_EQ(volumes.size(), 16u);
    for (int attenuation = 0; attenuation < 15; ++attenuation) {
        const double db = 40.0 * std::log10(volumes[static_cast<std::size_t>(attenuation) + 1] / 127.0);
        EXPECT_NEAR(db, -2.0 * attenuation, 0.4) << attenuation;
    }
}

}  // namespace
}  // namespace regtune::test
