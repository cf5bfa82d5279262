#include "chips/pitch_table.h"

#include "chips/pitch_rule.h"

namespace regtune {

const PitchEntry pitch_table[pitch_table_size] = {
#include "pitch_table_data.inc"
};

void make_pitch_table(PitchTable& table, double psg_clock, double opll_rate) {
    const PitchClocks clocks{psg_clock, opll_rate};
    for (int key = 0; key < pitch_table_size; ++key) {
        const PitchRuleEntry entry = pitch_rule_entry(key, clocks);
        table[static_cast<std::size_t>(key)] = {static_cast<std::uint16_t>(entry.note),
                                                static_cast<std::uint16_t>(entry.bend)};
    }
}

}  // namespace regtune
