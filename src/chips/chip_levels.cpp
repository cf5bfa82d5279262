#include "chips/chip_levels.h"

#include <algorithm>
#include <cmath>

namespace regtune {

double db_of_volume(int volume) { return 40.0 * std::log10(volume / 127.0); }

std::uint8_t volume_for_db(double db) {
    const double exact = std::clamp(127.0 * std::pow(10.0, db / 40.0), 1.0, 126.0);
    const int below = static_cast<int>(exact);
    const int above = below + 1;
    const bool nearer_below = std::abs(db_of_volume(below) - db) <= std::abs(db_of_volume(above) - db);
    return static_cast<std::uint8_t>(nearer_below ? below : above);
}

namespace {

// Levels 1-15 at `step` dB each below `top` dB for level 15, 0 silent; the
// envelope at half the step, its level 30 at `top`.
LevelVolumes stepped(double top, double step) {
    LevelVolumes v{};
    for (int level = 1; level <= highest_chip_level; ++level) {
        v.level[level] = volume_for_db(top - step * (highest_chip_level - level));
    }
    for (int level = 1; level <= highest_envelope_level; ++level) {
        v.envelope[level] = volume_for_db(top - step / 2 * (highest_envelope_level - level));
    }
    return v;
}

// Levels 1-15 linear in amplitude, level 15 at `top` dB.
LevelVolumes linear(double top) {
    LevelVolumes v = default_level_volumes;  // no envelope
    v.level[0] = 0;
    for (int level = 1; level <= highest_chip_level; ++level) {
        v.level[level] = volume_for_db(top + 20.0 * std::log10(level / static_cast<double>(highest_chip_level)));
    }
    return v;
}

}  // namespace

ChipLevelVolumes chip_level_volumes_for(bool psg, bool scc, bool opll) {
    // With no chip converted the tables are never read; the PSG's stand.
    double loudest = psg || (!scc && !opll) ? psg_loudest_db : -1000.0;
    if (scc) loudest = std::max(loudest, scc_loudest_db);
    if (opll) loudest = std::max(loudest, opll_loudest_db);
    return {
        .psg = stepped(psg_loudest_db - loudest, psg_level_step_db),
        .scc = linear(scc_loudest_db - loudest),
        .opll = stepped(opll_loudest_db - loudest, opll_level_step_db),
        .sn76489 = stepped(psg_loudest_db - loudest, sn76489_level_step_db),
    };
}

}  // namespace regtune
