/*
 * Fills pitch tables key by key with the results of pitch_rule_entry for the clocks given; the two
 * chip variants each replace one clock and take the other from the PitchClocks defaults.
 */
#include "chips/pitch_table.h"

#include "chips/pitch_rule.h"

namespace regtune {

const PitchEntry pitch_table[pitch_table_size] = {
#include "pitch_table_data.inc"
};

void make_pitch_table(PitchTable& table, double psg_clock, double opll_rate, int period_offset) {
    const PitchClocks clocks{psg_clock, opll_rate, period_offset};
    for (int key = 0; key < pitch_table_size; ++key) {
        const PitchRuleEntry entry = pitch_rule_entry(key, clocks);
        table[static_cast<std::size_t>(key)] = {static_cast<std::uint16_t>(entry.note),
                                                static_cast<std::uint16_t>(entry.bend)};
    }
}

void make_scc_chip_pitch_table(PitchTable& table, double scc_clock) {
    const PitchClocks msx;
    make_pitch_table(table, scc_clock, msx.opll_rate, 1);
}

void make_opll_chip_pitch_table(PitchTable& table, double opll_clock) {
    constexpr double clocks_per_sample = 72.0;  // the OPLL's output rate is its clock / 72
    const PitchClocks msx;
    // For 3579545 Hz this passes about 49715.9 as the F-number unit; the period offset stays at
    // its default of 0.
    make_pitch_table(table, msx.psg_clock, opll_clock / clocks_per_sample);
}

}  // namespace regtune
