// Writes the entries of the pitch table, one "{note, bend}," line per pitch
// key, for src/chips/pitch_table.cpp to include. Run at build time, so the
// converter itself does no floating-point arithmetic for the MSX clocks. The
// rule is in src/chips/pitch_rule.h, shared with the tables made at run time
// for other clocks.
#include <cstdio>

#include "chips/pitch_rule.h"

int main() {
    constexpr int table_size = 8192;
    const regtune::PitchClocks msx;
    for (int key = 0; key < table_size; ++key) {
        const regtune::PitchRuleEntry entry = regtune::pitch_rule_entry(key, msx);
        std::printf("{%d, %d},\n", entry.note, entry.bend);
    }
    return 0;
}
