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
//
// The translator is called for every OPLL record, so it is defined here,
// where the record loop takes it in; the rhythm register, written now and
// then, is in opll.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "chips/pitch_table.h"
#include "driver/run.h"
#include "midi/channel_voice.h"

namespace regtune {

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

constexpr std::uint8_t opll_key_on_bit = 0x10;
constexpr std::uint8_t opll_block_fnum_high_mask = 0x0F;
constexpr int opll_first_rhythm_channel = 6;

// Register 0x0E, the rhythm section (opll.cpp).
void opll_write_rhythm(Run& run, std::uint8_t value);

// Rhythm mode off and every channel keyed off, through the translator.
void opll_silence(Run& run);

inline const std::uint8_t& opll_mirror(const Run& run, int reg) { return run.register_mirror.opll.reg[reg]; }

inline void opll_set_period(Run& run, int ch, int block_fnum) {
    set_period(run, static_cast<std::uint8_t>(ch), static_cast<std::uint16_t>(opll_key_base + block_fnum));
}

inline void opll_set_key_on(Run& run, int ch, int key_on) {
    set_gate(run, static_cast<std::uint8_t>(ch), key_on == 0 ? 1 : 0);
}

// The record loop is the only caller outside opll.cpp, so that the compiler
// takes the whole translator in there.
inline void opll_write(Run& run, std::uint8_t reg, std::uint8_t value) {
    if (reg >= opll_registers) return;
    run.register_mirror.opll.reg[reg] = value;
    const int n = reg & 0x0F;
    const int group = reg >> 4;
    if (group == 0) {
        if (reg == opll_rhythm) opll_write_rhythm(run, value);
        return;
    }
    if (n >= opll_channels) return;
    if (run.opll.rhythm_mode && n >= opll_first_rhythm_channel) return;
    switch (group) {
    case 1: opll_set_period(run, n, (opll_mirror(run, 0x20 + n) & opll_block_fnum_high_mask) << 8 | value); return;
    case 2:
        opll_set_key_on(run, n, value & opll_key_on_bit);
        opll_set_period(run, n, (value & opll_block_fnum_high_mask) << 8 | opll_mirror(run, 0x10 + n));
        return;
    default:
        set_program(run, static_cast<std::uint8_t>(n), opll_program_map[value >> 4]);
        set_level(run, static_cast<std::uint8_t>(n), 15 - (value & 0x0F));
        return;
    }
}

}  // namespace regtune
