// OPLL translator: nine FM channels and a five-sound rhythm section.
// OPLL channel n plays on MIDI channel n; the rhythm section on channel 9.
//
// reg 0x00-0x07  user instrument            mirrored only
// reg 0x0E       rhythm                     --RBSTCH  R: rhythm mode, key bits:
//                B bass drum, S snare, T tom, C top cymbal, H hi-hat
// reg 0x10-0x18  F-number low               FFFFFFFF  bits 0-7 of channel n's F-number
// reg 0x20-0x28  key, block, F-number high  --SKBBBF  S sustain, K key on, B block, F bit 8
// reg 0x30-0x38  instrument, volume         IIIIVVVV  V: attenuation, 0 loudest
// reg 0x36       bass drum volume           ----VVVV  (in rhythm mode)
// reg 0x37       hi-hat, snare volumes      HHHHSSSS
// reg 0x38       tom, top cymbal volumes    TTTTCCCC
// In rhythm mode channels 6-8 belong to the rhythm section.
#pragma once

#include <array>
#include <cstdint>

namespace regtune {

struct Run;

constexpr std::uint8_t opll_rhythm = 0x0E;
constexpr std::uint8_t opll_key_block = 0x20;
constexpr int opll_channels = 9;

// OPLL instrument number to General MIDI program.
constexpr std::array<std::uint8_t, 16> opll_program_map = {
    90,  // 0 user instrument: Pad 3 (polysynth)
    40,  // 1 violin: Violin
    27,  // 2 guitar: Electric Guitar (clean)
    1,   // 3 piano: Bright Acoustic Piano
    73,  // 4 flute: Flute
    71,  // 5 clarinet: Clarinet
    68,  // 6 oboe: Oboe
    56,  // 7 trumpet: Trumpet
    20,  // 8 organ: Reed Organ
    58,  // 9 horn: Tuba
    50,  // 10 synthesizer: SynthStrings 1
    6,   // 11 harpsichord: Harpsichord
    11,  // 12 vibraphone: Vibraphone
    38,  // 13 synthesizer bass: Synth Bass 1
    34,  // 14 acoustic bass: Electric Bass (pick)
    33,  // 15 electric guitar: Electric Bass (finger)
};

// Percussion keys of the rhythm sounds by drum index 1-5 (entry 0 unused):
// hi-hat, top cymbal, tom, snare drum, bass drum.
constexpr std::array<std::uint8_t, 6> drum_notes = {0, 42, 49, 47, 40, 36};

void opll_write(Run& run, std::uint8_t reg, std::uint8_t value);

}  // namespace regtune
