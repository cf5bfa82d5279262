// The PSG envelope end to end: envelope periods, shapes and volume writes in
// crafted sound logs against the whole list of events they give.
//
// Speeds used. The step per tick is 0xDA632E39 / (period * ifreq), rounded
// down, in 1/65536 of a position, and never above five positions. The one
// product that gives exactly one position a tick is 55907 (0xDA632E39 / 55907
// = 65536.2), and 55907 = 37 * 1511: period 1511 at 37 Hz, and period 1 at
// 55907 Hz, step one position a tick with no fraction. Any period up to 302
// at 37 Hz, or up to 223 at 50 Hz, is clamped to five positions a tick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/expected_dump.h"

namespace regtune::test {
namespace {

constexpr int mixer = 7;
constexpr int tone_key = 254;  // on channel A's tone
constexpr int noise_key = 16;  // noise period 0
constexpr int silence = -1;    // in a level list: the envelope ends at silence

using Levels = std::vector<int>;

Levels ramp(int from, int to) {
    Levels out;
    for (int v = from;; v += from < to ? 1 : -1) {
        out.push_back(v);
        if (v == to) return out;
    }
}

Levels join(std::initializer_list<Levels> parts) {
    Levels out;
    for (const Levels& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// `cycle` over and over, cut at `length` levels.
Levels repeat(const Levels& cycle, std::size_t length) {
    Levels out;
    while (out.size() < length) out.push_back(cycle[out.size() % cycle.size()]);
    return out;
}

Levels take(Levels levels, std::size_t length) {
    levels.resize(length);
    return levels;
}

Options no_wheel() {
    Options o;
    o.wheel = false;
    return o;
}

// What the test expects of one PSG channel's two MIDI channels, which the
// envelope always gives the same volume.
struct Voice {
    int psg = 0;
    int volume = 0;
    int tone_key = 0;  // sounding, 0 for none
    int noise_key = 0;

    void set_volume(ExpectedDump& e, std::uint64_t tick, int value) {
        if (value == volume) return;
        e.volume(tick, 10 + psg, value).volume(tick, 13 + psg, value);
        volume = value;
    }
    void notes_off(ExpectedDump& e, std::uint64_t tick) {
        if (tone_key) e.note_off(tick, 10 + psg, tone_key);
        if (noise_key) e.note_off(tick, 13 + psg, noise_key);
        tone_key = noise_key = 0;
    }
    // Envelope levels at the ticks from `first` on, one a tick.
    void levels(ExpectedDump& e, std::uint64_t first, const Levels& levels) {
        for (std::size_t i = 0; i < levels.size(); ++i) level(e, first + i, levels[i]);
    }
    void level(ExpectedDump& e, std::uint64_t tick, int level) {
        if (level == silence) {
            set_volume(e, tick, 0);
            notes_off(e, tick);
        } else {
            set_volume(e, tick, 7 + 4 * level);
        }
    }
};

// Channel A with tone and noise sounding (no pitch bends written), then put
// on the envelope at tick 0 with the shape `shape`.
struct EnvelopeOnA {
    SoundLog log;
    ExpectedDump e;
    Voice a;

    EnvelopeOnA(int frequency, int period, int shape) : log(16, frequency) {
        log.psg(13, shape).psg(12, period >> 8).psg(11, period & 0xFF);
        log.psg(0, tone_key).psg(6, 0).psg(mixer, 0x36).psg(8, 0x10);
        e.note_on(0, 10, tone_key).note_on(0, 13, noise_key);
        a.tone_key = tone_key;
        a.noise_key = noise_key;
        a.set_volume(e, 0, shape & 0x04 ? 53 : 127);  // level 1 with the attack bit, else 15
    }
    // The silencing at the end of the log, then the end of track.
    std::string finish(std::uint64_t tick) {
        a.notes_off(e, tick);
        e.end(tick);
        return e.text();
    }
};

struct ShapeCase {
    const char* name;
    int shape;  // as written to register 13
    bool clamped;
    Levels levels;
};
void PrintTo(const ShapeCase& k, std::ostream* os) { *os << k.name; }

class EnvelopeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(EnvelopeShape, SendsItsLevelsTickByTick) {
    const ShapeCase& k = GetParam();
    EnvelopeOnA s = k.clamped ? EnvelopeOnA(50, 100, k.shape) : EnvelopeOnA(37, 1511, k.shape);
    const int interrupts = k.clamped ? 8 : 33;
    s.log.wait(interrupts);
    s.a.levels(s.e, 1, take(k.levels, std::min<std::size_t>(k.levels.size(), 4 * interrupts)));
    EXPECT_EQ(convert_dump(s.log, no_wheel()), s.finish(4 * interrupts));
}

const Levels decay = join({ramp(29, 1), {silence}});
const Levels attack = join({ramp(1, 30), {silence}});
const Levels saw_down = repeat(ramp(29, 0), 132);
const Levels triangle_down = join({ramp(29, 0), repeat(join({ramp(1, 30), ramp(29, 0)}), 102)});
const Levels saw_up = repeat(ramp(1, 30), 132);
const Levels triangle_up = repeat(join({ramp(1, 30), ramp(29, 0)}), 132);
const Levels decay_5 = {25, 20, 15, 10, 5, silence};
const Levels attack_5 = {5, 10, 15, 20, 25, 30, silence};
const Levels clamped_repeat = {24};

INSTANTIATE_TEST_SUITE_P(
    OnePositionATick, EnvelopeShape,
    ::testing::Values(ShapeCase{"shape_0", 0, false, decay}, ShapeCase{"shape_1", 1, false, decay},
                      ShapeCase{"shape_2", 2, false, decay}, ShapeCase{"shape_3", 3, false, decay},
                      ShapeCase{"shape_4", 4, false, attack}, ShapeCase{"shape_5", 5, false, attack},
                      ShapeCase{"shape_6", 6, false, attack}, ShapeCase{"shape_7", 7, false, attack},
                      ShapeCase{"shape_8", 8, false, saw_down}, ShapeCase{"shape_9", 9, false, decay},
                      ShapeCase{"shape_10", 10, false, triangle_down},
                      ShapeCase{"shape_11", 11, false, join({ramp(29, 0), {30}})},
                      ShapeCase{"shape_12", 12, false, saw_up},
                      ShapeCase{"shape_13", 13, false, join({ramp(1, 30), {30}})},
                      ShapeCase{"shape_14", 14, false, triangle_up}, ShapeCase{"shape_15", 15, false, attack},
                      ShapeCase{"register_0x1C_is_shape_12", 0x1C, false, saw_up},
                      ShapeCase{"register_0xEA_is_shape_10", 0xEA, false, triangle_down}),
    [](const auto& tested) { return tested.param.name; });

INSTANTIATE_TEST_SUITE_P(
    FivePositionsATick, EnvelopeShape,
    ::testing::Values(ShapeCase{"shape_0", 0, true, decay_5}, ShapeCase{"shape_1", 1, true, decay_5},
                      ShapeCase{"shape_2", 2, true, decay_5}, ShapeCase{"shape_3", 3, true, decay_5},
                      ShapeCase{"shape_4", 4, true, attack_5}, ShapeCase{"shape_5", 5, true, attack_5},
                      ShapeCase{"shape_6", 6, true, attack_5}, ShapeCase{"shape_7", 7, true, attack_5},
                      ShapeCase{"shape_8", 8, true, clamped_repeat}, ShapeCase{"shape_9", 9, true, decay_5},
                      ShapeCase{"shape_10", 10, true, clamped_repeat},
                      ShapeCase{"shape_11", 11, true, {25, 20, 15, 10, 5, 0, 30}},
                      ShapeCase{"shape_12", 12, true, clamped_repeat},
                      ShapeCase{"shape_13", 13, true, {5, 10, 15, 20, 25, 30, 30}},
                      ShapeCase{"shape_14", 14, true, clamped_repeat}, ShapeCase{"shape_15", 15, true, attack_5}),
    [](const auto& tested) { return tested.param.name; });

// The step a period gives, seen through shape 0 (a decay from level 30).
struct StepCase {
    const char* name;
    std::int32_t ifreq;  // 0: the log's 50 Hz
    int period;          // -1: never written
    int interrupts;
    std::vector<std::pair<std::uint64_t, int>> levels;  // tick, level
};
void PrintTo(const StepCase& k, std::ostream* os) { *os << k.name; }

class EnvelopeStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(EnvelopeStep, MovesThePositionAtTheRateOfThePeriod) {
    const StepCase& k = GetParam();
    SoundLog log(16, 50);
    if (k.period >= 0) log.psg(12, k.period >> 8).psg(11, k.period & 0xFF);
    log.psg(0, tone_key).psg(6, 0).psg(mixer, 0x36).psg(8, 0x10).wait(k.interrupts);
    ExpectedDump e;
    e.note_on(0, 10, tone_key).note_on(0, 13, noise_key);
    Voice a{0, 0, tone_key, noise_key};
    a.set_volume(e, 0, 127);
    for (const auto& [tick, level] : k.levels) a.level(e, tick, level);
    a.notes_off(e, 4u * k.interrupts);
    e.end(4u * k.interrupts);
    Options o = no_wheel();
    o.ifreq = k.ifreq;
    EXPECT_EQ(convert_dump(log, o), e.text());
}

// The decay of shape 0 at a step: position k is reached at the first tick t
// with t * step >= k * 65536.
std::vector<std::pair<std::uint64_t, int>> decay_at_step(std::uint64_t step) {
    std::vector<std::pair<std::uint64_t, int>> out;
    for (std::uint64_t k = 1; k <= 30; ++k) {
        const std::uint64_t tick = (k * 65536 + step - 1) / step;
        out.push_back({tick, k < 30 ? static_cast<int>(30 - k) : silence});
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Periods, EnvelopeStep,
    ::testing::Values(
        // 3663932985 / 11150 = 328603: clamped to 5 positions.
        StepCase{"period_223_clamped", 0, 223, 3, {{1, 25}, {2, 20}, {3, 15}, {4, 10}, {5, 5}, {6, silence}}},
        // 327136 a tick, just under 5 positions: the 7th tick reaches position 34.
        StepCase{"period_224", 0, 224, 3, {{1, 26}, {2, 21}, {3, 16}, {4, 11}, {5, 6}, {6, 1}, {7, silence}}},
        // 1118 a tick: positions change at ticks 59, 118, 176, 235, ...
        StepCase{"period_65535", 0, 65535, 440, decay_at_step(1118)},
        StepCase{"period_1_at_55907", 55907, 1, 8, decay_at_step(65536)},
        StepCase{"period_0_counts_as_1", 55907, 0, 8, decay_at_step(65536)},
        // 65535 * 65537 still fits in 32 bits; the step rounds down to 0.
        StepCase{"step_0_at_65537", 65537, 65535, 50, {}}, StepCase{"no_period_step_0", 0, -1, 50, {}}),
    [](const auto& tested) { return tested.param.name; });

TEST(EnvelopePeriod, EitherHalfAloneIsJoinedWithTheOtherAsStored) {
    // Register 11 first this time; each half written again alone later must
    // leave the period at 1511.
    SoundLog log(16, 37);
    log.psg(13, 8).psg(11, 0xE7).psg(12, 0x05);
    log.psg(0, tone_key).psg(6, 0).psg(mixer, 0x36).psg(8, 0x10).wait(2);
    log.psg(12, 0x05).wait();
    log.psg(11, 0xE7).wait(2);
    Voice a{0, 0, tone_key, noise_key};
    ExpectedDump e;
    e.note_on(0, 10, tone_key).note_on(0, 13, noise_key);
    a.set_volume(e, 0, 127);
    a.levels(e, 1, ramp(29, 10));
    a.notes_off(e, 20);
    EXPECT_EQ(convert_dump(log, no_wheel()), e.end(20).text());
}

TEST(EnvelopeStart, AVolumeWriteWithTheEnvelopeBitStartsItAgain) {
    EnvelopeOnA s(37, 1511, 0);
    s.log.wait(2).psg(8, 0x10).wait(2);
    s.a.levels(s.e, 1, ramp(29, 22));
    s.a.set_volume(s.e, 8, 127);
    s.a.levels(s.e, 9, ramp(29, 22));
    EXPECT_EQ(convert_dump(s.log, no_wheel()), s.finish(16));
}

TEST(EnvelopeSwitch, TenToEightFoldsPosition46To16AndTheFoldSticks) {
    // Five positions a tick for 8 ticks, to position 40 (level 24 while
    // clamped), then period 1165: 85000 a tick, 1.297 positions, which reaches
    // position 45 at tick 12 and 46 at tick 13.
    EnvelopeOnA s(37, 1, 10);
    s.log.wait(2).psg(11, 0x8D).psg(12, 0x04).wait();
    s.log.psg(13, 8).wait();   // 46 folds to 16: level 14
    s.log.psg(13, 10).wait();  // from 21, where the fold left the phase
    s.a.level(s.e, 1, 24);
    s.a.levels(s.e, 9, {11, 12, 13, 15});   // positions 41, 42, 43, 45
    s.a.levels(s.e, 13, {14, 13, 11, 10});  // positions 16, 17, 19, 20
    s.a.levels(s.e, 17, {9, 8, 6, 5});      // positions 21, 22, 24, 25
    EXPECT_EQ(convert_dump(s.log, no_wheel()), s.finish(20));
}

TEST(EnvelopeSwitch, FourteenToTwelveAtPosition60FoldsTwice) {
    // Clamped to position 60 at tick 12, then one position a tick: 61 folds
    // by 30 twice, to 1.
    EnvelopeOnA s(37, 1, 14);
    s.log.wait(3).psg(11, 0xE7).psg(12, 0x05).psg(13, 12).wait();
    s.a.level(s.e, 1, 24);
    s.a.levels(s.e, 13, {1, 2, 3, 4});
    EXPECT_EQ(convert_dump(s.log, no_wheel()), s.finish(16));
}

struct OneShotCase {
    int shape;
    bool at_silence;  // else at level 30
};
void PrintTo(const OneShotCase& k, std::ostream* os) { *os << "shape " << k.shape; }

class EnvelopeOneShot : public ::testing::TestWithParam<OneShotCase> {};

TEST_P(EnvelopeOneShot, PastItsEndEndsAtOnceAndStaysEndedUntilAVolumeWrite) {
    const OneShotCase& k = GetParam();
    // Shape 10 clamped to position 40 at tick 8, then one position a tick
    // with the one-shot shape: position 41 lies past its end.
    EnvelopeOnA s(37, 1, 10);
    s.log.wait(2).psg(11, 0xE7).psg(12, 0x05).psg(13, k.shape).wait();
    s.log.psg(13, 8).wait(2);   // a new shape does not start it again
    s.log.psg(8, 0x10).wait();  // the volume register does
    s.a.level(s.e, 1, 24);
    s.a.level(s.e, 9, k.at_silence ? silence : 30);
    s.a.set_volume(s.e, 20, 127);
    s.a.levels(s.e, 21, ramp(29, 26));
    EXPECT_EQ(convert_dump(s.log, no_wheel()), s.finish(24));
}

INSTANTIATE_TEST_SUITE_P(Shapes, EnvelopeOneShot,
                         ::testing::Values(OneShotCase{0, true}, OneShotCase{4, true}, OneShotCase{9, true},
                                           OneShotCase{15, true}, OneShotCase{11, false}, OneShotCase{13, false}),
                         [](const auto& tested) { return "shape_" + std::to_string(tested.param.shape); });

// The end at silence: controller 0 on the tone channel, then the noise
// channel, then their note-offs, each only where it changes something.
struct EndCase {
    const char* name;
    int psg;
    int mixer;
    bool tone;
    bool noise;
};
void PrintTo(const EndCase& k, std::ostream* os) { *os << k.name; }

class EnvelopeEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(EnvelopeEnd, WritesOnlyWhatChanges) {
    const EndCase& k = GetParam();
    SoundLog log(16, 50);
    log.psg(11, 100).psg(2 * k.psg, tone_key).psg(6, 0).psg(mixer, k.mixer).psg(8 + k.psg, 0x10).wait(3);
    ExpectedDump e;
    Voice v{k.psg, 0, k.tone ? tone_key : 0, k.noise ? noise_key : 0};
    if (k.tone) e.note_on(0, 10 + k.psg, tone_key);
    if (k.noise) e.note_on(0, 13 + k.psg, noise_key);
    v.set_volume(e, 0, 127);
    v.levels(e, 1, decay_5);
    // The gates stay open, but no tick starts a note again.
    EXPECT_EQ(convert_dump(log, no_wheel()), e.end(12).text());
}

TEST(EnvelopeEnd, TonePeriodsWrittenAgainAfterItSoundTheNotesAgain) {
    // A player routine writes its registers again on every interrupt. After
    // the end at silence the same tone and noise periods start the notes
    // again; the same mixer, envelope period and shape change nothing.
    SoundLog log(16, 50);
    log.psg(11, 100).psg(13, 0).psg(0, tone_key).psg(1, 0).psg(6, 0).psg(mixer, 0x36).psg(8, 0x10).wait(3);
    log.psg(mixer, 0x36).psg(11, 100).psg(13, 0).psg(1, 0).psg(0, tone_key).psg(6, 0).wait();
    ExpectedDump e;
    Voice v{0, 0, tone_key, noise_key};
    e.note_on(0, 10, tone_key).note_on(0, 13, noise_key);
    v.set_volume(e, 0, 127);
    v.levels(e, 1, decay_5);
    e.note_on(12, 10, tone_key).note_on(12, 13, noise_key);
    e.note_off(16, 10, tone_key).note_off(16, 13, noise_key);  // the chips silenced at the end
    EXPECT_EQ(convert_dump(log, no_wheel()), e.end(16).text());
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeEnd,
                         ::testing::Values(EndCase{"a_both", 0, 0x36, true, true},
                                           EndCase{"a_tone_only", 0, 0x3E, true, false},
                                           EndCase{"a_noise_only", 0, 0x37, false, true},
                                           EndCase{"a_none", 0, 0x3F, false, false},
                                           EndCase{"c_both", 2, 0x1B, true, true}),
                         [](const auto& tested) { return tested.param.name; });

TEST(EnvelopeChannels, FixedVolumesAreNeverTouchedAndClosedGatesStillGetLevels) {
    // A on a fixed level, sounding; B and C on shape 12, one position a tick,
    // C with its gates closed. At tick 8 B takes a fixed level.
    SoundLog log(16, 37);
    log.psg(13, 12).psg(11, 0xE7).psg(12, 0x05);
    log.psg(0, tone_key).psg(6, 0).psg(mixer, 0x36);
    log.psg(8, 0x09).psg(9, 0x10).psg(10, 0x10).wait(2);
    log.psg(9, 0x05).wait(2);
    ExpectedDump e;
    e.note_on(0, 10, tone_key).note_on(0, 13, noise_key);
    e.volume(0, 10, 95).volume(0, 13, 95);
    Voice b{1, 0, 0, 0};
    Voice c{2, 0, 0, 0};
    b.set_volume(e, 0, 53);
    c.set_volume(e, 0, 53);
    for (int t = 1; t <= 16; ++t) {
        if (t == 9) b.set_volume(e, 8, 74);
        if (t <= 8) b.level(e, t, t);
        c.level(e, t, t);
    }
    e.note_off(16, 10, tone_key).note_off(16, 13, noise_key);
    EXPECT_EQ(convert_dump(log, no_wheel()), e.end(16).text());
}

// Long stretches at the clamped speed, where the ticks that change nothing
// are skipped, must leave the phase where tick-by-tick stepping leaves it.
struct StretchCase {
    int shape;
    int count;     // 255 interrupts, then `count` more, clamped
    Levels after;  // one position a tick afterwards
};
void PrintTo(const StretchCase& k, std::ostream* os) { *os << "shape " << k.shape << " plus " << k.count; }

class EnvelopeStretch : public ::testing::TestWithParam<StretchCase> {};

TEST_P(EnvelopeStretch, ClampedThenOnePositionATick) {
    const StretchCase& k = GetParam();
    EnvelopeOnA s(37, 1, k.shape);
    s.log.wait_n(255).wait_n(k.count).psg(11, 0xE7).psg(12, 0x05).wait(16);
    const std::uint64_t switched = 4u * (255 + k.count);
    s.a.level(s.e, 1, 24);
    s.a.levels(s.e, switched + 1, take(k.after, 64));
    EXPECT_EQ(convert_dump(s.log, no_wheel()), s.finish(switched + 64));
}

// 1048 ticks reach position 5240, which folds by 60 to 20, and by 30 to 20;
// 1032 ticks reach 5160, which folds to 60 and to 30.
INSTANTIATE_TEST_SUITE_P(Shapes, EnvelopeStretch,
                         ::testing::Values(StretchCase{8, 7, join({ramp(9, 0), repeat(ramp(29, 0), 60)})},
                                           StretchCase{8, 3, repeat(ramp(29, 0), 64)},
                                           StretchCase{10, 7, join({ramp(9, 0), ramp(1, 30), ramp(29, 0)})},
                                           StretchCase{10, 3, join({ramp(29, 0), ramp(1, 30), ramp(29, 0)})},
                                           StretchCase{12, 3, repeat(ramp(1, 30), 64)},
                                           StretchCase{14, 7, join({ramp(21, 30), ramp(29, 0), ramp(1, 30)})}),
                         [](const auto& tested) {
                             return "shape_" + std::to_string(tested.param.shape) + "_plus_" +
                                    std::to_string(tested.param.count);
                         });

// The fast paths: ticks in which nothing can change are skipped at once, and
// writes that repeat a register's value are dropped when they can change
// nothing. Both must give exactly the file that stepping every tick and
// translating every write give.

// A small deterministic generator, so a failing seed can be replayed alone.
struct Random {
    std::uint64_t state;
    int below(int n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    }
};

// Envelope periods around the clamp (223/224 at 50 Hz) and far from it.
constexpr int periods[] = {0, 1, 11, 12, 186, 187, 223, 224, 300, 1000, 4000, 65535};

// Music-like PSG logs whose envelopes change in the middle of long rests, at
// the header's frequency or the option's: shapes switched, channels put on
// and off the envelope (the level's other bits at random too), the period
// moved across the clamp or one half at a time, tones and the mixer changed,
// and registers written again with the value they hold, as a player routine
// does.
Bytes random_envelope_log(Random& r) {
    constexpr int header_frequencies[] = {10, 37, 50, 60, 1000};
    SoundLog log(16, header_frequencies[r.below(5)]);
    int last[14] = {};  // each register as last written
    auto psg = [&](int reg, int value) {
        log.psg(reg, value);
        last[reg] = value;
    };
    psg(mixer, 0x38);
    psg(0, 254);
    psg(2, 200);
    psg(4, 100);
    psg(6, 7);
    for (int i = 0; i < 300; ++i) {
        switch (r.below(14)) {
        case 0: psg(13, r.below(16)); break;
        case 1: psg(8 + r.below(3), r.below(4) == 0 ? r.below(16) : 0x10); break;
        case 2: psg(8 + r.below(3), r.below(3) != 0 ? 0x10 | r.below(16) : r.below(256)); break;
        case 3: {
            const int p = periods[r.below(12)];
            psg(11, p & 0xFF);
            psg(12, p >> 8);
            break;
        }
        case 4: psg(11 + r.below(2), r.below(2) != 0 ? r.below(4) : r.below(256)); break;
        case 5: psg(mixer, r.below(64)); break;
        case 6: psg(r.below(7), r.below(256)); break;
        case 7: log.wait(1 + r.below(4)); break;
        case 8:
        case 9: {  // a register written again
            const int reg = r.below(14);
            psg(reg, last[reg]);
            break;
        }
        default: log.wait_n(r.below(256)); break;
        }
    }
    return log.bytes;
}

TEST(EnvelopeFastPath, RandomLogsGiveTheSameFileAsTickByTick) {
    // 55907 Hz with period 1 steps exactly one position a tick; 65537 Hz
    // with a long period gives a step of 0.
    const std::int32_t frequencies[] = {0, 0, 2, 10, 60, 1000, 11181, 55907, 65537};
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        Random r{seed};
        const Bytes log = random_envelope_log(r);
        Options o;
        o.ifreq = frequencies[r.below(9)];
        o.wheel = r.below(5) != 0;
        const Converted fast = convert_bytes(log, o);
        const Converted reference = convert_run(log, o, true);
        ASSERT_EQ(fast.status, Status::ok) << "seed " << seed;
        ASSERT_EQ(reference.status, Status::ok) << "seed " << seed;
        ASSERT_TRUE(fast.midi == reference.midi)
            << "seed " << seed << "\n"
            << dump_after_setup(fast.midi, psg_setup_events) << "--- tick by tick:\n"
            << dump_after_setup(reference.midi, psg_setup_events);
    }
}

TEST(EnvelopeFastPath, MatchesTickByTickForEveryShapeThroughALongRest) {
    for (int shape = 0; shape < 16; ++shape) {
        for (int period : periods) {
            SoundLog log;
            log.psg(mixer, 0x30).psg(0, 100).psg(2, 101).psg(13, shape);
            log.psg(11, period & 0xFF).psg(12, period >> 8);
            log.psg(8, 0x10).wait(1).psg(9, 0x10).wait_n(3).psg(10, 0x10);
            for (int i = 0; i < 40; ++i) log.wait_n(255);
            log.psg(13, (shape + 3) % 16).wait_n(255).wait_n(255);
            const Converted fast = convert_bytes(log.bytes, {});
            const Converted reference = convert_run(log.bytes, {}, true);
            ASSERT_EQ(fast.status, Status::ok);
            ASSERT_TRUE(fast.midi == reference.midi) << "shape " << shape << " period " << period;
        }
    }
}

}  // namespace
}  // namespace regtune::test
