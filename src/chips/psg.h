// PSG translator: three square-wave tone channels A, B, C, one noise source
// the mixer adds to any of them, a level per channel and one envelope.
// Tone of channel i plays on MIDI channel 10 + i, its noise on 13 + i.
//
// reg 0,2,4  tone period low   PPPPPPPP  low 8 bits of the period of A, B, C
// reg 1,3,5  tone period high  ----PPPP  high 4 bits (stored masked)
// reg 6      noise period      ---NNNNN  the noise channels play key 8 N + 16
// reg 7      mixer             --NNNTTT  N: noise off for C B A, T: tone off for C B A
// reg 8-10   level             ---EVVVV  E: follow the envelope, V: fixed level 0-15
// reg 11     envelope period low   PPPPPPPP
// reg 12     envelope period high  PPPPPPPP
// reg 13     envelope shape    ----CAAH  continue, attack, alternate, hold
// reg 14-15  I/O ports         ignored
//
// The translator is called for every PSG record, so it is defined here,
// where the record loop takes it in; the noise period and the mixer, written
// now and then, are in psg.cpp.
#pragma once

#include <array>
#include <cstdint>

#include "chips/envelope.h"
#include "driver/run.h"
#include "midi/channel_voice.h"

namespace regtune {

constexpr int psg_channels = 3;
constexpr std::uint8_t psg_tone_channel = 10;   // MIDI channel of tone A
constexpr std::uint8_t psg_noise_channel = 13;  // MIDI channel of the noise on A
constexpr std::uint8_t psg_mixer = 7;
constexpr std::uint8_t psg_mixer_all_off = 0xFF;

constexpr std::uint8_t psg_tone_high_mask = 0x0F;
constexpr std::uint8_t psg_noise_mask = 0x1F;
constexpr std::uint8_t psg_level_mask = 0x1F;
constexpr std::uint8_t psg_level_envelope = 0x10;
constexpr std::uint8_t psg_level_fixed = 0x0F;
constexpr std::uint8_t psg_shape_mask = 0x0F;
constexpr std::uint8_t psg_shape_attack = 0x04;

// Register 6 and register 7, mirror included (psg.cpp).
void psg_write_noise(Run& run, std::uint8_t value);
void psg_write_mixer(Run& run, std::uint8_t value);

inline void psg_set_tone_period(Run& run, int ch, std::uint8_t high, std::uint8_t low) {
    set_period(run, static_cast<std::uint8_t>(psg_tone_channel + ch), static_cast<std::uint16_t>(high << 8 | low));
}

inline void psg_set_both_levels(Run& run, int ch, int level) {
    set_volumes(run, static_cast<std::uint8_t>(psg_tone_channel + ch),
                static_cast<std::uint8_t>(psg_noise_channel + ch), volume_for_level(level));
}

inline void psg_write_level(Run& run, int ch, std::uint8_t value) {
    EnvelopeState& env = run.envelope;
    if (value & psg_level_envelope) {
        env.envelope_on[ch] = true;
        env.envelope_phase[ch] = 0;
        psg_set_both_levels(run, ch, env.envelope_shape & psg_shape_attack ? 1 : 15);
    } else {
        env.envelope_on[ch] = false;
        psg_set_both_levels(run, ch, value & psg_level_fixed);
    }
}

// The bits of each register that are stored and have an effect; psg_write
// keeps only these.
constexpr std::array<std::uint8_t, psg_registers> psg_register_masks = {
    0xFF,                // 0 tone A low
    psg_tone_high_mask,  // 1 tone A high
    0xFF,                // 2 tone B low
    psg_tone_high_mask,  // 3 tone B high
    0xFF,                // 4 tone C low
    psg_tone_high_mask,  // 5 tone C high
    psg_noise_mask,      // 6 noise period
    0xFF,                // 7 mixer
    psg_level_mask,      // 8 level A
    psg_level_mask,      // 9 level B
    psg_level_mask,      // 10 level C
    0xFF,                // 11 envelope period low
    0xFF,                // 12 envelope period high
    psg_shape_mask,      // 13 envelope shape
};

// True when writing `value` to `reg` can change nothing: the register
// already holds it, and every state it sets (keys, gates, fixed levels, the
// envelope's period and shape) has been changed since only through it. A
// level that follows the envelope is the exception: writing it again starts
// the envelope over. Player routines write most registers again on every
// interrupt, so most of their writes end here.
inline bool psg_write_is_repeat(const Run& run, std::uint8_t reg, std::uint8_t value) {
    const PsgMirror& m = run.register_mirror.psg;
    if (reg >= psg_registers || !(m.written >> reg & 1)) return false;
    const auto stored = static_cast<std::uint8_t>(value & psg_register_masks[reg]);
    if (stored != m.reg[reg]) return false;
    return !(reg >= 8 && reg <= 10 && (stored & psg_level_envelope) != 0);
}

// The tone period of channel `ch` and the noise period are to be translated
// at their next writes even when these repeat them: the envelope ended the
// channel's notes, which writing the periods again sounds again.
inline void psg_forget_periods(Run& run, int ch) {
    PsgMirror& m = run.register_mirror.psg;
    const unsigned periods = 3u << (2 * ch) | 1u << 6;  // tone low and high, noise
    m.written = static_cast<std::uint16_t>(m.written & ~periods);
}

// The requests read the other registers from the mirror as last written; the
// register's own entry is stored after them. The record loop is the only
// caller, so that the compiler takes the whole translator in there.
inline void psg_write(Run& run, std::uint8_t reg, std::uint16_t value_in) {
    if (reg >= psg_registers) return;  // I/O ports and beyond
    PsgMirror& m = run.register_mirror.psg;
    const auto value = static_cast<std::uint8_t>(value_in & psg_register_masks[reg]);
    m.written = static_cast<std::uint16_t>(m.written | 1u << reg);
    switch (reg) {
    case 0:
    case 2:
    case 4:
        psg_set_tone_period(run, reg / 2, m.reg[reg + 1], value);
        m.reg[reg] = value;
        return;
    case 1:
    case 3:
    case 5:
        psg_set_tone_period(run, reg / 2, value, m.reg[reg - 1]);
        m.reg[reg] = value;
        return;
    case 6: psg_write_noise(run, value); return;
    case 7: psg_write_mixer(run, value); return;
    case 8:
    case 9:
    case 10:
        psg_write_level(run, reg - 8, value);
        m.reg[reg] = value;
        return;
    case 11:
        set_envelope_period(run, static_cast<std::uint16_t>(m.reg[12] << 8 | value));
        m.reg[11] = value;
        return;
    case 12:
        set_envelope_period(run, static_cast<std::uint16_t>(value << 8 | m.reg[11]));
        m.reg[12] = value;
        return;
    default:
        run.envelope.envelope_shape = value;
        m.reg[13] = value;
        return;
    }
}

}  // namespace regtune
