// The interrupt grid of a VGM: the frame and phase found from the writes'
// times for each pattern of writes a music routine makes, the refusal where
// there is none, the count on the grid over long files, times and counts
// that no length of file can wrap, and whole conversions of logs written as
// VGMs in those patterns, which must give the log's own events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "input/vgm_timing.h"
#include "support/command_words.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

constexpr double grid_one = 4294967296.0;

double grid_samples(std::uint64_t v) { return static_cast<double>(v) / grid_one; }
double grid_samples(std::int64_t v) { return static_cast<double>(v) / grid_one; }

// How a music routine writes, as burst times.
struct Pattern {
    const char* name;
    double frame;            // samples
    int jitter;              // each interrupt this many samples either way
    int interrupts;          // of the whole music
    int every;               // writes only at multiples of this many interrupts
    bool long_notes;         // writes only at changes, 6 to 16 interrupts apart (in steps of `every`)
    int phases;              // 1 to 3
    int delay;               // samples between phases
    double offset;           // the time of interrupt 0
    std::uint32_t guide_hz;  // 0: none
    double want_frame;       // 0: no frame is found
    bool odd_gaps = false;   // writes every other interrupt, and at 1 in 48 of those between
    double place = 0;        // at each interrupt at random: at it, or this share of a frame later
    // Above 1: samples the start drifts to and fro, slowly; below: the share
    // of a frame it drifts by over the last third of the music.
    double wander = 0;
    int fill = 0;            // a pass of bursts 48 samples apart over this many samples
    bool alternate = false;  // with fill: over half as many at every other interrupt
    bool odd_only = false;   // gaps of 5 interrupts, 1 in 8 of 3
};

struct PatternWrite {
    std::uint64_t time;
    int interrupt;
};

// Interrupt k at offset + k frames (+- jitter); its writes 2 samples apart,
// a few at the interrupt and some in each later phase (the first phase left
// out now and then).
std::vector<PatternWrite> writes_of(const Pattern& p, std::uint32_t seed = 5) {
    std::vector<PatternWrite> writes;
    std::mt19937 random(seed);
    int next = 0;
    for (int k = 0; k < p.interrupts; ++k) {
        if (k % p.every != 0) continue;
        if (p.long_notes) {
            if (k < next) continue;
            next = k + (6 + static_cast<int>(random() % 11) + p.every - 1) / p.every * p.every;
        }
        if (p.odd_gaps) {
            // Every other interrupt, as a routine at half the rate would,
            // and now and then one between.
            if (k % 2 == 1 && random() % 48 != 0) continue;
        }
        if (p.odd_only) {
            if (k < next) continue;
            next = k + (random() % 8 == 0 ? 3 : 5);
        }
        const double jitter = p.jitter > 0 ? static_cast<int>(random() % (2 * p.jitter + 1)) - p.jitter : 0;
        double at = p.offset + k * p.frame + jitter;
        if (p.place > 0 && random() % 2 == 0) at += p.place * p.frame;
        if (p.wander > 1) at += p.wander * std::sin(k * 2 * std::acos(-1.0) / 5000);
        if (std::abs(p.wander) < 1 && 3 * k > 2 * p.interrupts) {
            at += p.wander * p.frame * (3.0 * k - 2 * p.interrupts) / p.interrupts;
        }
        const auto burst = [&](double time) {
            const auto start = static_cast<std::uint64_t>(std::max(0.0, std::floor(time)));
            for (int w = 0; w < 4; ++w) writes.push_back({start + 2 * static_cast<std::uint64_t>(w), k});
        };
        if (p.fill > 0) {
            const int fill = p.alternate && k % 2 == 0 ? p.fill / 2 : p.fill;
            for (int b = 0; b < fill / 48; ++b) burst(at + 48 * b);
            continue;
        }
        for (int phase = 0; phase < p.phases; ++phase) {
            if (phase == 0 && p.phases > 1 && random() % 5 == 0) continue;
            if (phase > 0 && random() % 3 == 0) continue;
            burst(at + phase * p.delay);
        }
    }
    return writes;
}

FrameFinder finder_for(const Pattern& p, std::uint32_t seed = 5) {
    FrameFinder finder;
    std::vector<PatternWrite> writes = writes_of(p, seed);
    std::stable_sort(writes.begin(), writes.end(),
                     [](const PatternWrite& a, const PatternWrite& b) { return a.time < b.time; });
    for (const PatternWrite& w : writes) finder.write_at(w.time);
    return finder;
}

constexpr double ntsc = 59736.0 * 44100.0 / 3579545.0;  // 735.95
constexpr double pal = 71364.0 * 44100.0 / 3579545.0;   // 879.23

const Pattern patterns[] = {
    {"735 exact", 735, 0, 3000, 1, false, 1, 0, 0, 0, 735},
    {"882 exact, every other interrupt", 882, 0, 3000, 2, false, 1, 0, 0, 0, 882},
    {"882, every other interrupt, guide of 25 Hz", 882, 0, 3000, 2, false, 1, 0, 0, 25, 1764},
    {"emulated 60 Hz, +-75", ntsc, 75, 20000, 1, false, 1, 0, 300, 0, ntsc},
    {"emulated 50 Hz, +-75", pal, 75, 20000, 1, false, 1, 0, 17, 0, pal},
    {"two phases 56 apart, emulated 60 Hz", ntsc, 40, 5000, 1, false, 2, 56, 100, 0, ntsc},
    {"two phases 250 apart, +-75", ntsc, 75, 5000, 1, false, 2, 250, 640, 0, ntsc},
    {"two phases 300 apart, 50 Hz exact", 882, 0, 5000, 1, false, 2, 300, 0, 0, 882},
    {"three phases 180 apart, 60 Hz", 735, 20, 5000, 1, false, 3, 180, 400, 0, 735},
    {"three phases 200 apart, 60 Hz exact", 735, 0, 5000, 1, false, 3, 200, 0, 0, 735},
    {"long notes, emulated 60 Hz", ntsc, 75, 20000, 1, true, 1, 0, 50, 0, ntsc},
    {"long notes, emulated 50 Hz, -ifreq 50", pal, 75, 20000, 1, true, 1, 0, 50, 50, pal},
    {"long notes in two phases", ntsc, 60, 20000, 1, true, 2, 120, 0, 0, ntsc},
    {"every 3rd interrupt of 50 Hz", 882, 0, 6000, 3, false, 1, 0, 0, 0, 882},
    {"every 3rd of 50 Hz, guide 50", 882, 30, 6000, 3, false, 1, 0, 0, 50, 882},
    {"every 4th of 60 Hz", 735, 0, 8000, 4, false, 1, 0, 0, 0, 735},
    {"every 4th of 60 Hz, guide 60", ntsc, 50, 8000, 4, false, 1, 0, 0, 60, ntsc},
    {"every 4th of 60 Hz, guide 45", 735, 0, 8000, 4, false, 1, 0, 0, 45, 980},
    {"every 2nd of 60 Hz, guide 60", 735, 40, 8000, 2, false, 1, 0, 0, 60, 735},
    {"long notes on 3 interrupts, guide 60", 735, 40, 12000, 3, true, 1, 0, 0, 60, 735},
    {"rate 60 given, music at 725", 725, 30, 5000, 1, false, 1, 0, 0, 60, 725},
    {"rate 60 given, music at 732 in long notes", 732, 30, 20000, 1, true, 1, 0, 0, 60, 732},
    {"-ifreq 50 on 60 Hz music", 735, 0, 3000, 1, false, 1, 0, 0, 50, 735},
    {"a guide of 120 Hz on exact 60 Hz", 735, 0, 3000, 1, false, 1, 0, 0, 120, 367.5},
    {"a guide of 20000 Hz", 735, 0, 3000, 1, false, 1, 0, 0, 20000, 735},
    {"100 Hz timer", 441, 20, 10000, 1, false, 1, 0, 0, 0, 441},
    {"100 Hz timer, header rate 50", 441, 20, 10000, 1, false, 1, 0, 0, 50, 441},
    {"145 Hz timer", 44100.0 / 145, 10, 10000, 1, false, 1, 0, 0, 0, 44100.0 / 145},
    {"10 Hz, guide 10", 4410, 30, 2000, 1, false, 1, 0, 1000, 10, 4410},
    {"10 Hz, no guide: every 5th of 50 Hz", 4410, 0, 2000, 1, false, 1, 0, 1000, 0, 882},
    {"1000 Hz exact", 44.1, 0, 20000, 1, false, 1, 0, 0, 0, 44.1},
    {"first write late in its frame after 20 silent", 735, 40, 5000, 1, false, 1, 0, 20 * 735 + 700, 0, 735},
    {"too few interrupts to tell", 735, 0, 5, 1, false, 1, 0, 0, 0, 0},
    {"first write on a point of the grid, 882 exact", 882, 0, 3000, 1, false, 1, 0, 882, 0, 882},
    {"first write on a point of the grid, 735 exact", 735, 0, 3000, 1, false, 1, 0, 735, 0, 735},
    {"first write on a point of the grid, 882 +-40", 882, 40, 3000, 1, false, 1, 0, 882, 0, 882},
    {"first write on a point of the grid, 735 +-40", 735, 40, 3000, 1, false, 1, 0, 735, 0, 735},
    {"first write on the grid at sample 0, two phases", 735, 0, 3000, 1, false, 2, 200, 0, 0, 735},
    {"100 Hz timer, odd gaps", 441, 10, 30000, 1, false, 1, 0, 0, 0, 441, true},
    {"353-sample timer, odd gaps", 353, 10, 30000, 1, false, 1, 0, 100, 0, 353, true},
    {"130 Hz timer, odd gaps", 44100.0 / 130, 8, 30000, 1, false, 1, 0, 0, 0, 44100.0 / 130, true},
    {"100 Hz timer, odd gaps, header rate 50", 441, 10, 30000, 1, false, 1, 0, 0, 50, 441, true},
    {"once a frame at one of two places 0.6 apart", 735, 10, 5000, 1, false, 1, 0, 0, 0, 735, false, 0.6},
    {"two places 0.6 apart, emulated 50 Hz", pal, 30, 5000, 1, false, 1, 0, 300, 0, pal, false, 0.6},
    {"a start that wanders slowly by a fifth of a frame", ntsc, 20, 20000, 1, false, 2, 150, 0, 0, ntsc, false, 0, 147},
    {"passes of bursts that fill most of a 735 frame", 735, 10, 5000, 1, false, 1, 0, 0, 0, 735, false, 0, 0, 700},
    {"passes that fill most of an emulated 60 Hz frame", ntsc, 0, 5000, 1, false, 1, 0, 50, 0, ntsc, false, 0, 0, 720},
    {"passes that fill most of an emulated 50 Hz frame, long notes", pal, 20, 20000, 1, true, 1, 0, 0, 0, pal, false, 0,
     0, 840},
    {"a start that drifts a fifth of a frame early late in the song", ntsc, 20, 20000, 1, false, 1, 0, 0, 0, ntsc,
     false, 0, -0.2},
    {"a start that drifts a fifth of a frame late, two phases", ntsc, 20, 20000, 1, true, 2, 150, 0, 0, ntsc, false, 0,
     0.2},
    {"a start that drifts 0.3 frame early, two phases", ntsc, 20, 20000, 1, false, 2, 150, 0, 0, ntsc, false, 0, -0.3},
    {"a start that drifts 0.3 frame late, long notes", ntsc, 20, 20000, 1, true, 2, 150, 0, 0, ntsc, false, 0, 0.3},
    {"passes that fill the frame at every other interrupt, half of it between", ntsc, 10, 6000, 1, false, 1, 0, 0, 0,
     ntsc, false, 0, 0, 700, true},
    {"130 Hz timer, every gap an odd count", 44100.0 / 130, 5, 30000, 1, false, 1, 0, 0, 0, 44100.0 / 130, false, 0, 0,
     0, false, true},
    {"100 Hz timer, every gap an odd count, header rate 50", 441, 10, 30000, 1, false, 1, 0, 0, 50, 441, false, 0, 0, 0,
     false, true},
    {"every gap 4 frames of 708.34", 708.34, 20, 16000, 4, false, 1, 0, 0, 0, 708.34},
    {"every gap 4 frames of 708.34, long notes", 708.34, 20, 16000, 4, true, 1, 0, 0, 0, 708.34},
    {"every gap 3 frames of 735.95", ntsc, 40, 16000, 3, false, 1, 0, 0, 0, ntsc},
    {"every gap 5 frames of 882", 882, 40, 16000, 5, false, 1, 0, 0, 0, 882},
};

// The grid search's own rounding and floor give the library's values, at
// the halves, just below them, around 2^52 and 2^63, and beyond.
TEST(VgmGrid, RoundingAndFloorOfTheSearchAreTheLibrarys) {
    const double below_half = std::nextafter(0.5, 0.0);
    const double two52 = 4503599627370496.0;
    const double values[] = {0.0,
                             0.25,
                             0.5,
                             below_half,
                             1.5,
                             2.5,
                             std::nextafter(2.5, 3.0),
                             std::nextafter(1.0, 0.0),
                             1e-300,
                             two52 - 0.5,
                             two52 - 1.5,
                             std::nextafter(two52, 0.0),
                             two52,
                             two52 + 1,
                             9223372036854775808.0,
                             1e300,
                             std::numeric_limits<double>::infinity()};
    for (const double v : values) {
        for (const double x : {v, -v}) {
            EXPECT_EQ(nearest_whole(x), std::round(x)) << x;
            EXPECT_EQ(whole_below(x), std::floor(x)) << x;
        }
    }
    EXPECT_TRUE(std::isnan(nearest_whole(std::nan(""))));
    EXPECT_TRUE(std::isnan(whole_below(std::nan(""))));
}

TEST(VgmGrid, TheFrameAndPhaseOfEachPatternAreFound) {
    for (const Pattern& p : patterns) {
        const FrameFinder finder = finder_for(p);
        const FoundFrame found = finder.find(p.guide_hz != 0 ? frame_of_rate(p.guide_hz) : 0);
        ASSERT_EQ(found.found, p.want_frame != 0) << p.name;
        if (!found.found) continue;
        const double frame = grid_samples(found.grid.frame);
        // Exact frames exactly; jittered ones off by at most 10 samples over
        // the whole music (20 where passes fill the frame, and more by the
        // wander of a wandering start).
        const double wander = std::abs(p.wander) < 1 ? std::abs(p.wander) * p.frame : p.wander;
        const double tolerance = p.jitter == 0 && p.wander == 0 ? 1e-5
                                                                : (p.fill > 0 ? 20.0 : 10.0 + 2 * wander) /
                                                                      (p.interrupts * p.frame / p.want_frame);
        EXPECT_NEAR(frame, p.want_frame, tolerance) << p.name;
        // Interrupt 0 at the first point at or after -1/16 frame, within a
        // few samples of where the writes of its first phase lie on average;
        // where the phases overlap, of all the first writes.
        const double want_phase = std::fmod(p.offset, p.want_frame);
        const double phase = grid_samples(found.grid.phase);
        const double off = std::remainder(phase - want_phase, p.want_frame);
        const double overlap = p.phases > 1 && p.delay <= 2 * p.jitter + 8 ? p.delay / 4.0 : 0;
        EXPECT_LE(std::abs(off), 4.0 + p.jitter / 8.0 + overlap + wander) << p.name << ": phase " << phase;
        EXPECT_GE(phase, std::min(-p.jitter - 4.0, -frame / 16)) << p.name;
        EXPECT_LT(phase, frame) << p.name;
        // The boundary lies before the interrupt's writes and after the
        // last phase of the one before.
        const double lead = grid_samples(found.grid.lead);
        EXPECT_GT(lead, p.jitter) << p.name;
        EXPECT_LT(lead, frame - (p.phases - 1) * p.delay - p.jitter) << p.name;
        // Where the music's own frame is found, every write counts at its
        // own interrupt, from the first point of the grid at or after -1/16
        // frame.
        if (p.want_frame != p.frame) continue;
        std::vector<PatternWrite> writes = writes_of(p);
        std::stable_sort(writes.begin(), writes.end(),
                         [](const PatternWrite& a, const PatternWrite& b) { return a.time < b.time; });
        const auto first = static_cast<std::uint64_t>(std::floor((p.offset + p.frame / 16) / p.frame));
        InterruptClock clock(found.grid);
        std::uint64_t counted = 0;
        int wrong = 0;
        for (const PatternWrite& w : writes) {
            counted += clock.write_at(w.time);
            if (counted != first + static_cast<std::uint64_t>(w.interrupt) && wrong++ == 0) {
                ADD_FAILURE() << p.name << ": the write at " << w.time << " of interrupt " << w.interrupt
                              << " counted at " << counted;
            }
        }
        EXPECT_EQ(wrong, 0) << p.name;
    }
}

TEST(VgmGrid, MusicOnNoFrameIsNotGivenOne) {
    // Gaps of 40 to 3040 samples at random; notes of 320 ms pushed by up to
    // 20 ms; writes every 700-770 samples, each gap drawn afresh.
    const auto times = [](int kind, std::mt19937& random) {
        if (kind == 0) return 40 + random() % 3000;
        if (kind == 1) return 14112 + random() % 1764;
        return 700 + random() % 71;
    };
    for (int kind = 0; kind < 3; ++kind) {
        for (const std::uint32_t guide : {0u, 50u, 60u}) {
            FrameFinder finder;
            std::mt19937 random(9 + kind);
            std::uint64_t t = 0;
            for (int i = 0; i < 5000; ++i) finder.write_at(t += times(kind, random));
            EXPECT_FALSE(finder.find(guide != 0 ? frame_of_rate(guide) : 0).found) << kind << " guide " << guide;
        }
    }
}

// The batches of `frames` interrupts at `frame` samples, +-75, each of a
// write at the interrupt and one `delay` later: every write is counted at its
// own interrupt, on the grid the writes give.
void expect_no_slip(double frame, int frames, int delay, double offset) {
    Pattern p{"long", frame, 75, frames, 1, false, 1, 0, offset, 0, frame};
    FrameFinder finder;
    std::mt19937 random(4);
    std::vector<std::uint64_t> starts;
    starts.reserve(static_cast<std::size_t>(frames));
    for (int k = 0; k < frames; ++k) {
        const double t = p.offset + k * frame + static_cast<int>(random() % 151) - 75;
        starts.push_back(static_cast<std::uint64_t>(std::max(0.0, t)));
        finder.write_at(starts.back());
        finder.write_at(starts.back() + static_cast<std::uint64_t>(delay));
    }
    const FoundFrame found = finder.find(0);
    ASSERT_TRUE(found.found);
    InterruptClock clock(found.grid);
    std::uint64_t counted = 0;
    // Interrupt 0 is the first point of the grid at or after -1/16 frame.
    const auto first = static_cast<std::uint64_t>(std::floor((offset + frame / 16) / frame));
    for (int k = 0; k < frames; ++k) {
        counted += clock.write_at(starts[static_cast<std::size_t>(k)]);
        ASSERT_EQ(counted, first + static_cast<std::uint64_t>(k)) << frame << ": interrupt " << k;
        counted += clock.write_at(starts[static_cast<std::size_t>(k)] + static_cast<std::uint64_t>(delay));
        ASSERT_EQ(counted, first + static_cast<std::uint64_t>(k)) << frame << ": interrupt " << k;
    }
}

TEST(VgmGrid, NoInterruptSlipsOver300000Interrupts) {
    expect_no_slip(735.0, 300000, 0, 0);
    expect_no_slip(882.0, 300000, 250, 3 * 882 + 400);
    expect_no_slip(ntsc, 300000, 60, 100);
    expect_no_slip(pal, 300000, 300, 879);
}

TEST(VgmGrid, TimesPastTwoToThe48SamplesCountOnWithoutWrapping) {
    // Batches of 735 samples from 2^48 - 1000 frames on: counted one each on
    // the grid; without a grid the count holds at the latest time it keeps.
    const std::uint64_t start = (std::uint64_t{1} << 48) - 1000 * 735;
    FrameFinder finder;
    for (std::uint64_t k = 0; k < 3000; ++k) finder.write_at(start + k * 735);
    const FoundFrame found = finder.find(0);
    ASSERT_TRUE(found.found);
    EXPECT_NEAR(grid_samples(found.grid.frame), 735.0, 1e-3);
    InterruptClock clock(found.grid);
    const std::uint64_t before = clock.write_at(start);
    EXPECT_NEAR(static_cast<double>(before), static_cast<double>(start) / 735, 1.0);
    for (std::uint64_t k = 1; k < 3000; ++k) ASSERT_EQ(clock.write_at(start + k * 735), 1u) << k;

    InterruptClock batches(735 * frame_one);
    std::uint64_t counted = 0;
    for (std::uint64_t t = latest_time - 100 * 735; t < latest_time * 4; t += t < latest_time + 735 ? 735 : t) {
        counted += batches.write_at(t);
        ASSERT_LE(counted, latest_time / 735 + 1) << t;
        ASSERT_GE(counted + 1, std::min(t, latest_time) / 735) << t;
    }
    counted += batches.end_at(UINT64_MAX);
    EXPECT_LE(counted, latest_time / 735 + 1);
}

// More than 2^32 bursts, which takes a minute: run with
// --gtest_also_run_disabled_tests.
TEST(VgmGrid, DISABLED_MoreThanTwoToThe32BurstsKeepTheirFrame) {
    FrameFinder finder;
    const std::uint64_t bursts = (std::uint64_t{1} << 32) + 100000;
    for (std::uint64_t k = 0; k < bursts; ++k) finder.write_at(k * 882);
    EXPECT_EQ(finder.bursts(), bursts);
    const FoundFrame found = finder.find(0);
    ASSERT_TRUE(found.found);
    EXPECT_NEAR(grid_samples(found.grid.frame), 882.0, 1e-6);
    EXPECT_GT(found.interrupts, std::uint64_t{1} << 32);
}

// ---- whole conversions -----------------------------------------------------

struct Music {
    const char* name;
    Bytes log;
    Options options;
};

Options chips_of_log(bool scc) { return options_from(scc ? "-psg -scc" : "-psg -noscc -noopll"); }

std::string events_of(const Bytes& midi) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    return dump_events(m.events, 1);
}

// Empty for the same events, else the first line where they differ.
std::string difference(const Bytes& got, const Bytes& want) {
    const std::string a = events_of(got);
    const std::string b = events_of(want);
    if (a == b) return "";
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "got: " + a.substr(line, a.find('\n', line) - line) + " want: " + b.substr(line, b.find('\n', line) - line);
}

struct Writing {
    const char* name;
    double frame;
    int jitter;
    int phases;
    int delay;
    double offset;
    std::uint32_t rate;    // the header's
    std::int32_t ifreq;    // the option, or 0
    bool same_bytes;       // the very bytes of the log's conversion
    bool foreign = false;  // other chips' commands between the writes
    bool gzipped = false;
};

TEST(VgmGrid, LogsWrittenAsDriversWriteThemGiveTheLogsEvents) {
    const std::vector<Music> music = {
        {"long notes, PSG", long_note_log(3000, 60, 1), chips_of_log(false)},
        {"long notes, PSG and SCC, 7 silent", long_note_log(3000, 60, 2, true, 1, 7), chips_of_log(true)},
        {"long notes on every 3rd, 20 silent", long_note_log(3000, 60, 3, true, 3, 20), chips_of_log(true)},
        {"long notes on every 4th", long_note_log(3000, 60, 4, false, 4, 0), chips_of_log(false)},
        {"long notes on every 2nd, 13 silent", long_note_log(3000, 60, 5, true, 2, 13), chips_of_log(true)},
        {"long notes, PSG and SCC, 1 silent", long_note_log(3000, 60, 6, true, 1, 1), chips_of_log(true)},
    };
    const Writing writings[] = {
        {"exact 735, 62 waits, rate 60", 735, 0, 1, 0, 0, 60, 0, true},
        {"exact 735, two phases 250 apart, rate 60", 735, 0, 2, 250, 300, 60, 0, true},
        {"exact 735, three phases 200 apart, -ifreq 60", 735, 0, 3, 200, 680, 0, 60, true},
        {"exact 882 from the start, other chips between, -ifreq 50", 882, 0, 1, 0, 0, 0, 50, true, true},
        {"exact 735, two phases 63 apart, -ifreq 60", 735, 0, 2, 63, 170, 0, 60, true},
        {"882 +-40 from the start, -ifreq 50", 882, 40, 1, 0, 0, 0, 50, true},
        {"735 +-40 from the start, other chips between, gzipped", 735, 40, 1, 0, 0, 60, 0, true, true, true},
        {"735.95 +-40 from the start, two phases 150 apart, -ifreq 60", ntsc, 40, 2, 150, 0, 0, 60, true},
        {"exact 882, two phases 40 apart, rate 50 given for 60", 882, 0, 2, 40, 100, 50, 60, true},
        {"emulated 60 Hz, +-75, two phases 60 apart, -ifreq 60", ntsc, 75, 2, 60, 75, 0, 60, true},
        {"emulated 50 Hz, +-75, three phases 130 apart, -ifreq 60", pal, 75, 3, 130, 500, 0, 60, true},
        {"emulated 60 Hz, +-75, two phases 300 apart", ntsc, 75, 2, 300, 10, 0, 0, false},
        {"emulated 60 Hz, +-40, header rate 50", ntsc, 40, 2, 120, 600, 50, 0, false},
    };
    for (const Music& m : music) {
        for (const Writing& w : writings) {
            Options log_options = m.options;
            log_options.ifreq = w.ifreq;
            const Converted expected = convert_bytes(m.log, log_options);
            ASSERT_EQ(expected.status, Status::ok) << m.name;
            VgmStyle style;
            style.frame = w.frame;
            style.frame_waits = w.phases == 1;
            style.rate = w.rate;
            style.jitter = w.jitter;
            style.spacing = 2;
            style.offset = w.offset;
            style.phases = w.phases;
            style.delay = w.delay;
            style.seed = static_cast<std::uint32_t>(w.delay + w.phases);
            style.foreign = w.foreign;
            const Bytes vgm =
                w.gzipped ? gzip_bytes(vgm_from_sound_log(m.log, style)) : vgm_from_sound_log(m.log, style);
            Options vgm_options = m.options;
            vgm_options.ifreq = w.ifreq;
            const Converted got = convert_bytes(vgm, vgm_options);
            ASSERT_EQ(got.status, Status::ok) << m.name << ": " << w.name;
            if (w.same_bytes) {
                EXPECT_TRUE(got.midi == expected.midi) << m.name << ": " << w.name;
            }
            EXPECT_EQ(difference(got.midi, expected.midi), "") << m.name << ": " << w.name;
        }
    }
}

// A PSG tune at `rate` Hz that writes a tone and its volume at every
// interrupt, or with `between` at every other one and at 1 in `between` of
// those between, as a routine on a timer does; with `between` below 0, at
// gaps of 5 interrupts and 1 in 8 of 3.
Bytes tune_on_a_timer(int interrupts, int rate, int between, std::uint32_t seed) {
    SoundLog log(16, rate);
    std::mt19937 random(seed);
    log.psg(7, 0x3E);
    int next = 0;
    for (int k = 0; k < interrupts; ++k) {
        bool writes = between == 0 || (between > 0 && (k % 2 == 0 || random() % static_cast<unsigned>(between) == 0));
        if (between < 0 && k >= next) {
            writes = true;
            next = k + (random() % 8 == 0 ? 3 : 5);
        }
        if (writes) {
            const int period = 100 + static_cast<int>(random() % 900);
            log.psg(0, period & 0xFF).psg(1, period >> 8).psg(8, 6 + static_cast<int>(random() % 10));
        }
        log.wait();
    }
    return log.bytes;
}

TEST(VgmGrid, TimersAndRoutinesAtTwoPlacesGiveTheLogsEvents) {
    struct Timed {
        const char* name;
        int rate;  // the log's
        double frame;
        int jitter;
        int between;  // 0: writes at every interrupt; below 0: gaps of 5 and 3
        double place;
    };
    const Timed cases[] = {
        {"100 Hz timer, 1 in 96 between", 100, 441, 10, 96, 0},
        {"353-sample timer, 1 in 32 between", 125, 353, 10, 32, 0},
        {"130 Hz timer, 1 in 12 between", 130, 44100.0 / 130, 8, 12, 0},
        {"130 Hz timer, gaps of 5 and 3", 130, 44100.0 / 130, 8, -1, 0},
        {"735 at one of two places 0.6 frame apart", 60, 735, 10, 0, 0.6},
        {"emulated 50 Hz at one of two places 0.6 frame apart", 50, pal, 30, 0, 0.6},
    };
    for (const Timed& c : cases) {
        const Bytes log = tune_on_a_timer(4000, c.rate, c.between, 3);
        const Converted expected = convert_bytes(log, chips_of_log(false));
        ASSERT_EQ(expected.status, Status::ok) << c.name;
        VgmStyle style;
        style.frame = c.frame;
        style.jitter = c.jitter;
        style.spacing = 2;
        style.place = c.place;
        const Converted got = convert_bytes(vgm_from_sound_log(log, style), chips_of_log(false));
        ASSERT_EQ(got.status, Status::ok) << c.name;
        EXPECT_EQ(difference(got.midi, expected.midi), "") << c.name;
    }
}

TEST(VgmGrid, TheGuideChoosesAFrameWhoseTwoPhasesALongerFrameFoldsIntoOne) {
    // Music on every 4th interrupt of 735 samples, in two phases 63 samples
    // apart, also fits 980 samples (every 3rd), on which the two phases,
    // less than a sixteenth of it apart, fold into one; -ifreq 60 chooses
    // 735 all the same.
    const Bytes log = long_note_log(2000, 60, 2674281446U, true, 4, 10);
    Options options = chips_of_log(true);
    options.ifreq = 60;
    const Converted expected = convert_bytes(log, options);
    VgmStyle style;
    style.frame = 735;
    style.spacing = 2;
    style.phases = 2;
    style.delay = 63;
    style.offset = 170;
    style.seed = 441159175U;
    const Converted got = convert_bytes(vgm_from_sound_log(log, style), options);
    ASSERT_EQ(got.status, Status::ok);
    EXPECT_TRUE(got.midi == expected.midi);
    EXPECT_EQ(difference(got.midi, expected.midi), "");
}

TEST(VgmGrid, LongRecordingsAtAnEmulatorsFramesGiveTheLogsEvents) {
    struct Long {
        int interrupts;
        double frame;
        std::int32_t ifreq;
    };
    for (const Long& l : {Long{100000, ntsc, 60}, Long{300000, pal, 50}, Long{300000, ntsc, 0}}) {
        const Bytes log = long_note_log(l.interrupts, l.ifreq != 0 ? l.ifreq : 60, 11, true, 1, 3);
        Options options = chips_of_log(true);
        options.ifreq = l.ifreq;
        const Converted expected = convert_bytes(log, options);
        VgmStyle style;
        style.frame = l.frame;
        style.jitter = 75;
        style.spacing = 2;
        style.offset = 333;
        style.phases = 2;
        style.delay = 90;
        const Converted got = convert_bytes(vgm_from_sound_log(log, style), options);
        ASSERT_EQ(got.status, Status::ok);
        EXPECT_EQ(difference(got.midi, expected.midi), "") << l.interrupts << " at " << l.frame;
    }
}

}  // namespace
}  // namespace regtune::test
