// The MIDI channels named after the chip channels that play on them, for a
// format 1 file's tracks and the page's legend.
#pragma once

#include <string>

#include "chips/channel_map.h"

namespace regtune {

// "PSG tone A", "PSG noise C", "SCC 3", "OPLL 8", "OPLL rhythm", or "MIDI
// channel 7" where none of the chips converted (the SCC and the OPLL as
// given) plays. With `drums`, the PSG's noise struck on the percussion
// channel: "PSG drums" there, beside the OPLL's rhythm or alone.
inline std::string channel_name(int channel, bool scc, bool opll, bool drums = false) {
    if (drums && channel == channel_map.psg_drum_channel) return opll ? "OPLL rhythm, PSG drums" : "PSG drums";
    const char letters[] = "ABC";
    for (int i = 0; i < psg_channels; ++i) {
        if (channel == psg_tone_channel(i)) return std::string("PSG tone ") + letters[i];
        if (channel == psg_noise_channel(i)) return std::string("PSG noise ") + letters[i];
    }
    const int scc_index = channel - scc_channel(0);
    if (scc && scc_index >= 0 && scc_index < scc_channels) return "SCC " + std::to_string(scc_index);
    const int opll_index = channel - opll_channel(0);
    if (opll && opll_index >= 0 && opll_index < opll_channels) return "OPLL " + std::to_string(opll_index);
    if (opll && channel == channel_map.opll_drum_channel) return "OPLL rhythm";
    return "MIDI channel " + std::to_string(channel);
}

}  // namespace regtune
