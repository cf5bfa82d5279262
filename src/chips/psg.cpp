#include "chips/psg.h"

#include "chips/envelope.h"
#include "driver/run.h"
#include "midi/channel_voice.h"

namespace regtune {

namespace {

constexpr std::uint8_t tone_high_mask = 0x0F;
constexpr std::uint8_t noise_mask = 0x1F;
constexpr std::uint8_t level_mask = 0x1F;
constexpr std::uint8_t level_envelope = 0x10;
constexpr std::uint8_t level_fixed = 0x0F;
constexpr std::uint8_t shape_mask = 0x0F;
constexpr std::uint8_t shape_attack = 0x04;

std::uint16_t noise_key(std::uint8_t period) { return static_cast<std::uint16_t>(period * 8 + 16); }

void set_tone_period(Run& run, int ch, std::uint8_t high, std::uint8_t low) {
    set_period(run, static_cast<std::uint8_t>(psg_tone_channel + ch),
               static_cast<std::uint16_t>(high << 8 | low));
}

void write_noise(Run& run, std::uint8_t value) {
    const std::uint16_t key = noise_key(value & noise_mask);
    for (int ch = 0; ch < psg_channels; ++ch) {
        set_period(run, static_cast<std::uint8_t>(psg_noise_channel + ch), key);
    }
}

void write_mixer(Run& run, std::uint8_t value) {
    for (int k = 0; k < 6; ++k) {
        set_gate(run, static_cast<std::uint8_t>(psg_tone_channel + k), value & (1 << k));
    }
}

void set_both_levels(Run& run, int ch, int level) {
    set_volumes(run, static_cast<std::uint8_t>(psg_tone_channel + ch),
                static_cast<std::uint8_t>(psg_noise_channel + ch), volume_for_level(level));
}

void write_level(Run& run, int ch, std::uint8_t value) {
    EnvelopeState& env = run.envelope;
    if (value & level_envelope) {
        env.envelope_on[ch] = true;
        env.envelope_phase[ch] = 0;
        set_both_levels(run, ch, env.envelope_shape & shape_attack ? 1 : 15);
    } else {
        env.envelope_on[ch] = false;
        set_both_levels(run, ch, value & level_fixed);
    }
}

}  // namespace

// The requests read the other registers from the mirror as last written; the
// register's own entry is stored after them.
void psg_write(Run& run, std::uint8_t reg, std::uint16_t value_in) {
    PsgMirror& m = run.register_mirror.psg;
    const auto value = static_cast<std::uint8_t>(value_in);
    switch (reg) {
    case 0: case 2: case 4:
        set_tone_period(run, reg / 2, m.reg[reg + 1], value);
        m.reg[reg] = value;
        return;
    case 1: case 3: case 5:
        set_tone_period(run, reg / 2, value & tone_high_mask, m.reg[reg - 1]);
        m.reg[reg] = value & tone_high_mask;
        return;
    case 6:
        write_noise(run, value);
        m.reg[6] = value & noise_mask;
        return;
    case 7:
        write_mixer(run, value);
        m.reg[7] = value;
        return;
    case 8: case 9: case 10:
        write_level(run, reg - 8, value & level_mask);
        m.reg[reg] = value & level_mask;
        return;
    case 11:
        set_envelope_period(run, static_cast<std::uint16_t>(m.reg[12] << 8 | value));
        m.reg[11] = value;
        return;
    case 12:
        set_envelope_period(run, static_cast<std::uint16_t>(value << 8 | m.reg[11]));
        m.reg[12] = value;
        return;
    case 13:
        run.envelope.envelope_shape = value & shape_mask;
        m.reg[13] = value & shape_mask;
        return;
    default:
        return;  // I/O ports and beyond
    }
}

}  // namespace regtune
