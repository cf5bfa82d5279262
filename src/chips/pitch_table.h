// Pitch keys and the table that turns them into a MIDI note and a pitch bend.
//
// A pitch key names one chip pitch:
//   0-4095     a PSG or SCC tone period p; the tone sounds at 1789772.5 / (16 p) Hz
//   4096-8191  4096 + block * 512 + F-number of an OPLL channel; the tone sounds
//              at F-number * 2^block * 50000 / 2^19 Hz
// Each entry holds the nearest MIDI note (note 60 = 261.63 Hz) and a 14-bit
// bend that corrects the rest, 4096 bend units to the octave, 8192 the centre.
// Out-of-range pitches give note 127 (too high) or note 0 (too low or none),
// both with the centre bend. The table for the MSX clocks is generated when
// the program is built; a conversion of chips at other clocks makes its own
// by the same rule (chips/pitch_rule.h).
#pragma once

#include <array>
#include <cstdint>

#include "midi/pitch_entry.h"

namespace regtune {

constexpr int pitch_table_size = 8192;
constexpr std::uint16_t opll_key_base = 4096;

extern const PitchEntry pitch_table[pitch_table_size];

using PitchTable = std::array<PitchEntry, pitch_table_size>;

// The table for a PSG or SCC clock `psg_clock` (in place of 1789772.5 Hz)
// and an OPLL F-number unit `opll_rate` (in place of 50000 Hz); with a
// `period_offset` of 1 a period p sounds at psg_clock / (16 (p + 1)).
void make_pitch_table(PitchTable& table, double psg_clock, double opll_rate, int period_offset = 0);

// The pitches the chips really play (-chippitch), for the clocks the chips
// run at: the SCC's tone at `scc_clock` / (16 (p + 1)) (the clock as a VGM
// header gives it, 1789772.5 Hz on an MSX, half the SCC's own 3579545 Hz,
// so clock / (32 (p + 1)) at the chip's), and the OPLL's F-number unit its
// clock / 72. A key of 0 gives note 127 as in the default table.
constexpr double msx_scc_pitch_clock = 1789772.5;  // an MSX's SCC clock, taken as a VGM header gives it
constexpr double msx_opll_pitch_clock = 3579545.0;
void make_scc_chip_pitch_table(PitchTable& table, double scc_clock);
void make_opll_chip_pitch_table(PitchTable& table, double opll_clock);

}  // namespace regtune
