/*
 * Turns the OPLL's rhythm register into drum strikes and releases by comparing its key bits with
 * those last applied, and moves channels 6-8 between melody and rhythm.
 */
#include "chips/opll.h"

namespace regtune {

namespace {

// Attenuation 0 gives 127 and 15 gives 82, so a strike stays distinct from the 0 used for release.
constexpr std::uint8_t drum_velocity(int attenuation) { return static_cast<std::uint8_t>(127 - 3 * attenuation); }

}  // namespace

// Each drum whose key bit changed, and every drum the first time, struck or
// released on the percussion channel.
void Opll::apply_drum_keys(VoiceLayer& voices, std::uint8_t keys) {
    for (int d = 0; d < opll_drums; ++d) {
        const unsigned bit = 1u << d;
        if (!drums_started_ || ((drum_keys_ ^ keys) & bit) != 0) {
            const auto drum = static_cast<Drum>(d);
            const std::uint8_t velocity = (keys & bit) != 0 ? drum_velocity(regs_.rhythm_attenuation(drum)) : 0;
            voices.set_drum(channel_map.opll_drum_channel, channel_map.opll_drum_keys[d], velocity);
        }
    }
    drums_started_ = true;
    drum_keys_ = keys;
}

void Opll::write_rhythm(VoiceLayer& voices) {
    const bool rhythm_mode = regs_.rhythm_mode();
    melodic_channels_ = rhythm_mode ? opll_first_rhythm_channel : opll_channels;
    if (rhythm_mode) {
        // While rhythm mode lasts, write() drops key-offs for these channels, so held notes must
        // end here.
        for (int ch = opll_first_rhythm_channel; ch < opll_channels; ++ch) voices.note_off(opll_channel(ch));
        apply_drum_keys(voices, regs_.drum_keys());
    } else {
        apply_drum_keys(voices, 0);
    }
}

void Opll::silence(VoiceLayer& voices) {
    // This must come first: in rhythm mode write() would ignore the key registers of channels 6-8
    // below.
    write(voices, opll_rhythm, 0);
    for (int ch = 0; ch < opll_channels; ++ch) write(voices, static_cast<std::uint8_t>(opll_key_block + ch), 0);
}

}  // namespace regtune
