// Which MIDI channel and program each chip channel gets: the one table the
// chips write their set-up from and address the voice layer by.
//
//   MIDI channel  0-4   SCC channels 0-4         Lead 8 (bass + lead)
//                 0-8   OPLL channels 0-8        by instrument, below
//                 9     OPLL rhythm section      percussion
//                 9     PSG noise as drums       percussion (-drums)
//                 10-12 PSG tone A, B, C         Lead 1 (square), bank 1
//                 13-15 PSG noise on A, B, C     Lead 2 (sawtooth), bank 1
// The SCC and the OPLL share channels 0-4, so only one of them is converted.
#pragma once

#include <array>
#include <cstdint>

namespace regtune {

struct ChipVoice {
    std::uint8_t channel;  // MIDI channel
    std::uint8_t program;  // General MIDI program at the start
};

constexpr int psg_channels = 3;
constexpr int scc_channels = 5;
constexpr int opll_channels = 9;
constexpr int opll_drums = 5;

struct ChannelMap {
    std::array<ChipVoice, psg_channels> psg_tone;
    std::array<ChipVoice, psg_channels> psg_noise;
    std::uint8_t psg_bank;
    std::array<ChipVoice, scc_channels> scc;
    std::array<ChipVoice, opll_channels> opll;
    // OPLL instrument number to General MIDI program.
    std::array<std::uint8_t, 16> opll_programs;
    std::uint8_t opll_drum_channel;
    std::uint8_t opll_drum_volume;  // the percussion channel's volume, set once
    // Percussion keys of the rhythm sounds: hi-hat, top cymbal, tom, snare
    // drum, bass drum.
    std::array<std::uint8_t, opll_drums> opll_drum_keys;
    // The PSG's noise as drums: the percussion key of each noise period
    // 0-31, on the percussion channel, shared with the OPLL's rhythm.
    std::uint8_t psg_drum_channel;
    std::array<std::uint8_t, 32> psg_drum_keys;
};

// General MIDI percussion keys for the PSG's noise, by the noise period N:
// the noise changes at clock / (16 N), so a short period hisses like a
// cymbal and a long one rumbles like a drum's skin.
constexpr std::uint8_t closed_hihat = 42;  // N 0-5, the noise shifting at 22-112 kHz
constexpr std::uint8_t snare = 38;         // N 6-15, 7.5-19 kHz
constexpr std::uint8_t low_tom = 45;       // N 16-23, 4.9-7 kHz
constexpr std::uint8_t bass_drum = 36;     // N 24-31, 3.6-4.7 kHz
constexpr std::array<std::uint8_t, 32> psg_drum_keys_by_period = [] {
    std::array<std::uint8_t, 32> keys{};
    for (std::size_t n = 0; n < keys.size(); ++n) {
        keys[n] = n <= 5 ? closed_hihat : n <= 15 ? snare : n <= 23 ? low_tom : bass_drum;
    }
    return keys;
}();

constexpr std::uint8_t lead_square = 80;
constexpr std::uint8_t lead_sawtooth = 81;
constexpr std::uint8_t lead_bass = 87;
constexpr std::uint8_t polysynth = 90;

constexpr ChannelMap channel_map = {
    .psg_tone = {{{10, lead_square}, {11, lead_square}, {12, lead_square}}},
    .psg_noise = {{{13, lead_sawtooth}, {14, lead_sawtooth}, {15, lead_sawtooth}}},
    .psg_bank = 1,
    .scc = {{{0, lead_bass}, {1, lead_bass}, {2, lead_bass}, {3, lead_bass}, {4, lead_bass}}},
    // Every OPLL channel starts on instrument 0, the user instrument.
    .opll = {{{0, polysynth},
              {1, polysynth},
              {2, polysynth},
              {3, polysynth},
              {4, polysynth},
              {5, polysynth},
              {6, polysynth},
              {7, polysynth},
              {8, polysynth}}},
    .opll_programs =
        {
            polysynth,  // 0 user instrument: Pad 3 (polysynth)
            40,         // 1 violin: Violin
            27,         // 2 guitar: Electric Guitar (clean)
            1,          // 3 piano: Bright Acoustic Piano
            73,         // 4 flute: Flute
            71,         // 5 clarinet: Clarinet
            68,         // 6 oboe: Oboe
            56,         // 7 trumpet: Trumpet
            20,         // 8 organ: Reed Organ
            58,         // 9 horn: Tuba
            50,         // 10 synthesizer: SynthStrings 1
            6,          // 11 harpsichord: Harpsichord
            11,         // 12 vibraphone: Vibraphone
            38,         // 13 synthesizer bass: Synth Bass 1
            34,         // 14 acoustic bass: Electric Bass (pick)
            33,         // 15 electric guitar: Electric Bass (finger)
        },
    .opll_drum_channel = 9,
    .opll_drum_volume = 127,
    .opll_drum_keys = {42, 49, 47, 40, 36},
    .psg_drum_channel = 9,
    .psg_drum_keys = psg_drum_keys_by_period,
};

static_assert(channel_map.opll_programs[0] == channel_map.opll[0].program);

// Each chip's channels lie side by side, so that the MIDI channel of chip
// channel n is the first one's plus n: known to the compiler where n is.
template <std::size_t N>
constexpr bool side_by_side(const std::array<ChipVoice, N>& voices) {
    for (std::size_t i = 1; i < N; ++i) {
        if (voices[i].channel != voices[0].channel + i) return false;
    }
    return true;
}
static_assert(side_by_side(channel_map.psg_tone) && side_by_side(channel_map.psg_noise) &&
              side_by_side(channel_map.scc) && side_by_side(channel_map.opll));

// The voice layer writes a program or a volume only when it differs from the
// one it holds for the channel, and holds 0 for each at the start. So no
// start program may be 0, which would never be written; and no chip channel
// may share the percussion channel, whose start volume is written around the
// cache (which keeps 0), so that a later volume of 0 there would be left out.
template <std::size_t N>
constexpr bool start_programs_written(const std::array<ChipVoice, N>& voices) {
    for (const ChipVoice& v : voices) {
        if (v.program == 0) return false;
    }
    return true;
}
static_assert(start_programs_written(channel_map.psg_tone) && start_programs_written(channel_map.psg_noise) &&
              start_programs_written(channel_map.scc) && start_programs_written(channel_map.opll));
template <std::size_t N>
constexpr bool clear_of_percussion(const std::array<ChipVoice, N>& voices) {
    for (const ChipVoice& v : voices) {
        if (v.channel == channel_map.opll_drum_channel) return false;
    }
    return true;
}
static_assert(clear_of_percussion(channel_map.psg_tone) && clear_of_percussion(channel_map.psg_noise) &&
              clear_of_percussion(channel_map.scc) && clear_of_percussion(channel_map.opll));

constexpr std::uint8_t psg_tone_channel(int ch) {
    return static_cast<std::uint8_t>(channel_map.psg_tone[0].channel + ch);
}
constexpr std::uint8_t psg_noise_channel(int ch) {
    return static_cast<std::uint8_t>(channel_map.psg_noise[0].channel + ch);
}
constexpr std::uint8_t scc_channel(int ch) { return static_cast<std::uint8_t>(channel_map.scc[0].channel + ch); }
constexpr std::uint8_t opll_channel(int ch) { return static_cast<std::uint8_t>(channel_map.opll[0].channel + ch); }

}  // namespace regtune
