// The rule that gives a pitch key its MIDI note and pitch bend, for the clocks
// of the chips. The build-time generator of the MSX table and the tables made
// at run time for other clocks both use it, in IEEE double precision:
//   f  the key's frequency: clock / (16 p) for a PSG or SCC period p
//      (clock / (16 (p + 1)) with a period offset of 1, as the SCC plays it),
//      F-number * 2^block * opll_rate / 2^19 for an OPLL key
//   x  = 60 + 12 log2(f / 261.63), the exact MIDI note
//   x < 0 (or no frequency): note 0, bend 8192; key 0: note 127, bend 8192
//   n  = floor(x + 0.5); above 127: note 127, bend 8192
//   bend = 8192 + floor((x - n) * 4096 / 12)
#pragma once

#include <cmath>

namespace regtune {

struct PitchClocks {
    double psg_clock = 1789772.5;  // PSG and SCC master clock on an MSX, Hz
    double opll_rate = 50000.0;    // OPLL F-number unit at 3,579,545 Hz, Hz
    // Added to a period before it divides the clock: 0 for the PSG's tone
    // (and the default rule of the SCC), 1 for the SCC's counter, which runs
    // through p + 1 clocks a step.
    int period_offset = 0;
};

struct PitchRuleEntry {
    int note;
    int bend;
};

constexpr int pitch_rule_opll_key_base = 4096;

inline double pitch_rule_frequency(int key, const PitchClocks& clocks) {
    constexpr double opll_scale = 524288.0;  // 2^19
    if (key < pitch_rule_opll_key_base) return clocks.psg_clock / (16.0 * (key + clocks.period_offset));
    const int block = (key - pitch_rule_opll_key_base) >> 9;
    const int fnum = (key - pitch_rule_opll_key_base) & 0x1FF;
    return static_cast<double>(fnum) * static_cast<double>(1 << block) * clocks.opll_rate / opll_scale;
}

inline PitchRuleEntry pitch_rule_entry(int key, const PitchClocks& clocks) {
    constexpr double middle_c = 261.63;  // note 60, Hz
    constexpr int bend_centre = 8192;
    if (key == 0) return {127, bend_centre};
    const double f = pitch_rule_frequency(key, clocks);
    if (f == 0.0) return {0, bend_centre};
    const double x = 60.0 + 12.0 * std::log2(f / middle_c);
    if (x < 0.0) return {0, bend_centre};
    const double n = std::floor(x + 0.5);
    if (n > 127.0) return {127, bend_centre};
    const double correction = std::floor((x - n) * 4096.0 / 12.0);
    return {static_cast<int>(n), bend_centre + static_cast<int>(correction)};
}

}  // namespace regtune
