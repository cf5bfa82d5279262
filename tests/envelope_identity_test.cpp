// The envelope's fast path skips ticks in which nothing can change, and
// writes that repeat a register's value are skipped when they can change
// nothing; both must give exactly the file that stepping every tick and
// translating every write give.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

// A small deterministic generator, so a failure can be replayed.
struct Random {
    std::uint64_t state;
    int below(int n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    }
};

// Envelope periods around the clamp (223/224 at 50 Hz) and far from it.
constexpr int periods[] = {0, 1, 11, 12, 186, 187, 223, 224, 300, 1000, 4000, 65535};

// Music-like PSG logs whose envelopes change in the middle of long rests:
// shapes switched, channels put on and off the envelope, the period moved
// across the clamp, tones and the mixer changed.
Bytes envelope_log(std::uint64_t seed) {
    Random r{seed};
    SoundLog log;
    int last[14] = {};  // each register as last written
    auto psg = [&](int reg, int value) {
        log.psg(reg, value);
        last[reg] = value;
    };
    psg(7, 0x38);
    psg(0, 254);
    psg(2, 200);
    psg(4, 100);
    psg(6, 7);
    for (int i = 0; i < 300; ++i) {
        switch (r.below(12)) {
        case 0: psg(13, r.below(16)); break;
        case 1: psg(8 + r.below(3), r.below(4) == 0 ? r.below(16) : 0x10); break;
        case 2: {
            const int p = periods[r.below(12)];
            psg(11, p & 0xFF);
            psg(12, p >> 8);
            break;
        }
        case 3: psg(11, r.below(256)); break;
        case 4: psg(7, r.below(64)); break;
        case 5: psg(r.below(6), r.below(256)); break;
        case 6: log.wait(1 + r.below(4)); break;
        case 7:
        case 8: {  // a register written again, as a player routine does
            const int reg = r.below(14);
            psg(reg, last[reg]);
            break;
        }
        default: log.wait_n(r.below(256)); break;
        }
    }
    return log.bytes;
}

TEST(EnvelopeFastPath, MatchesTickByTickOnCraftedLogs) {
    const std::int32_t frequencies[] = {0, 2, 10, 60, 1000, 65537};
    for (std::uint64_t seed = 1; seed <= 400; ++seed) {
        Options o;
        o.ifreq = frequencies[seed % 6];
        o.wheel = seed % 5 != 0;
        const Bytes log = envelope_log(seed);
        const Converted fast = convert_run(log, o, false);
        const Converted reference = convert_run(log, o, true);
        ASSERT_EQ(fast.status, Status::ok);
        ASSERT_EQ(hex(fast.midi), hex(reference.midi)) << "seed " << seed;
    }
}

TEST(EnvelopeFastPath, MatchesTickByTickForEveryShapeThroughALongRest) {
    for (int shape = 0; shape < 16; ++shape) {
        for (int period : periods) {
            SoundLog log;
            log.psg(7, 0x30).psg(0, 100).psg(2, 101).psg(13, shape);
            log.psg(11, period & 0xFF).psg(12, period >> 8);
            log.psg(8, 0x10).wait(1).psg(9, 0x10).wait_n(3).psg(10, 0x10);
            for (int i = 0; i < 40; ++i) log.wait_n(255);
            log.psg(13, (shape + 3) % 16).wait_n(255).wait_n(255);
            const Converted fast = convert_run(log.bytes, {}, false);
            const Converted reference = convert_run(log.bytes, {}, true);
            ASSERT_EQ(hex(fast.midi), hex(reference.midi)) << "shape " << shape << " period " << period;
        }
    }
}

}  // namespace
}  // namespace regtune::test
