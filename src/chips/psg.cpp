/*
 * Turns PSG noise and mixer writes into period and gate calls, then mirrors the value in the run.
 */
#include "chips/psg.h"

namespace regtune {

namespace {

std::uint16_t noise_key(std::uint8_t period) { return static_cast<std::uint16_t>(period * 8 + 16); }

}  // namespace

void psg_write_noise(Run& run, std::uint8_t value) {
    const std::uint16_t key = noise_key(value & psg_noise_mask);
    for (int ch = 0; ch < psg_channels; ++ch) {
        set_period(run, static_cast<std::uint8_t>(psg_noise_channel + ch), key);
    }
    run.register_mirror.psg.reg[6] = value & psg_noise_mask;
}

void psg_write_mixer(Run& run, std::uint8_t value) {
    // A set bit passes its own mask value, so k = 5 gives 32, not 1.
    for (int k = 0; k < 6; ++k) {
        set_gate(run, static_cast<std::uint8_t>(psg_tone_channel + k), value & (1 << k));
    }
    run.register_mirror.psg.reg[psg_mixer] = value;
}

}  // namespace regtune
