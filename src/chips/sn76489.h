// SN76489: three square-wave tone channels and one noise channel, each with
// a 4-bit attenuation (0 loudest, 2 dB a step, 15 silent) and no enable bit.
// It plays on the PSG's MIDI channels with the PSG's set-up and rules: tone
// channel n on the PSG's tone channel n (10-12), the noise on the PSG's
// first noise channel (13).
//
// Every write is one byte:
//   1CCRDDDD  latch: channel CC (3 the noise), register R (1 attenuation,
//             0 tone or noise), and its low 4 bits DDDD
//   0-DDDDDD  data: the latched tone's upper 6 bits; a latched attenuation
//             or noise register takes the low 4 bits again
// tone       10 bits: period N, the channel sounds at clock / (32 N)
// noise      -----FRR  F: 1 white, 0 periodic; RR: shift rate clock / 512,
//            / 1024, / 2048, or tone channel 2's frequency
// A period of 0 is the Master System's and Game Gear's own way of holding
// the output still (used to play samples): no note. Other makes of the chip
// count it as 1024, which a VGM's header tells.
#pragma once

#include <array>
#include <cstdint>

#include "chips/channel_map.h"
#include "midi/channel_voice.h"

namespace regtune {

constexpr int sn76489_tones = 3;
constexpr int sn76489_noise = 3;  // the noise's channel number in a latch byte
constexpr std::uint8_t sn76489_latch = 0x80;
constexpr std::uint8_t sn76489_attenuation_bit = 0x10;
constexpr std::uint8_t sn76489_low_bits = 0x0F;
constexpr std::uint8_t sn76489_high_bits = 0x3F;
constexpr std::uint8_t sn76489_noise_bits = 0x07;
constexpr std::uint8_t sn76489_noise_white = 0x04;
constexpr std::uint8_t sn76489_noise_rate = 0x03;
constexpr std::uint8_t sn76489_rate_of_tone_2 = 0x03;
constexpr std::uint8_t sn76489_silent = 15;
constexpr std::uint16_t sn76489_zero_as_1024 = 1024;
constexpr std::uint16_t sn76489_highest_tone_key = 4095;  // the tone half of the pitch keys

// How the chip of a file is made: the noise shift register's width (16 on
// the Master System and Game Gear, 15 on other makes) and what a period of
// 0 does.
struct Sn76489Kind {
    int shift_width = 16;
    bool zero_is_1024 = false;
};

// The noise's pitch key. Its shift rate is taken as the PSG's noise period
// N at half the SN76489's clock, where the PSG's noise shifts at clock /
// (16 N): the fixed rates clock / 512, / 1024, / 2048 are N = 16, 32, 64,
// and tone 2's rate is N = tone 2's period. White noise has no pitch and
// takes the PSG's noise key 8 N + 16; periodic noise is a pulse wave one
// shift register width of shifts long, so it plays the tone of period
// N x width. Keys past the tone half of the table take its last, 4095.
constexpr std::uint16_t sn76489_noise_key(std::uint8_t noise, std::uint16_t tone_2_period, int shift_width) {
    const std::uint32_t rate =
        (noise & sn76489_noise_rate) == sn76489_rate_of_tone_2 ? tone_2_period : 16u << (noise & sn76489_noise_rate);
    const std::uint32_t key =
        (noise & sn76489_noise_white) != 0 ? 8 * rate + 16 : rate * static_cast<std::uint32_t>(shift_width);
    return static_cast<std::uint16_t>(key < sn76489_highest_tone_key ? key : sn76489_highest_tone_key);
}

// The chip's registers as last written. Nothing sounds before an
// attenuation is written: a channel starts at 15, silent.
struct Sn76489Registers {
    std::array<std::uint16_t, sn76489_tones> tone{};
    std::uint8_t noise = 0;
    std::array<std::uint8_t, sn76489_tones + 1> attenuation{sn76489_silent, sn76489_silent, sn76489_silent,
                                                            sn76489_silent};
    // The register a data byte goes to: channel × 2 + 1 for its attenuation.
    // The Master System's chip starts with channel 1's attenuation latched.
    std::uint8_t latched = 3;

    int latched_channel() const { return latched >> 1; }
    bool latched_attenuation() const { return (latched & 1) != 0; }
};

class Sn76489 {
public:
    void set_kind(const Sn76489Kind& kind) { kind_ = kind; }
    // The channel volumes its levels (15 - attenuation) are written as.
    void use_level_volumes(const LevelVolumes& volumes) { volumes_ = volumes; }

    // One byte written to the chip.
    REGTUNE_HOT void write(VoiceLayer& voices, std::uint8_t value) {
        const bool latch = (value & sn76489_latch) != 0;
        if (latch) regs_.latched = static_cast<std::uint8_t>((value >> 4) & 0x07);
        const int ch = regs_.latched_channel();
        if (regs_.latched_attenuation()) {
            regs_.attenuation[ch] = value & sn76489_low_bits;
            write_attenuation(voices, ch);
            return;
        }
        if (ch == sn76489_noise) {
            regs_.noise = value & sn76489_noise_bits;
            write_noise_key(voices);
            return;
        }
        std::uint16_t& tone = regs_.tone[ch];
        const auto low = static_cast<std::uint16_t>(tone & sn76489_low_bits);
        const auto high = static_cast<std::uint16_t>(tone & ~std::uint16_t{sn76489_low_bits});
        tone = latch ? static_cast<std::uint16_t>(high | (value & sn76489_low_bits))
                     : static_cast<std::uint16_t>((value & sn76489_high_bits) << 4 | low);
        voices.set_pitch_key(psg_tone_channel(ch), period(ch));
        if (ch == 2 && (regs_.noise & sn76489_noise_rate) == sn76489_rate_of_tone_2) write_noise_key(voices);
    }

    // Every channel's gate closed, ending every note.
    void silence(VoiceLayer& voices) {
        for (int ch = 0; ch < sn76489_tones; ++ch) voices.set_gate(psg_tone_channel(ch), false);
        voices.set_gate(noise_channel, false);
    }

    // The period a channel plays, after the chip's rule for 0.
    std::uint16_t period(int ch) const {
        const std::uint16_t n = regs_.tone[ch];
        return n == 0 && kind_.zero_is_1024 ? sn76489_zero_as_1024 : n;
    }

private:
    static constexpr std::uint8_t noise_channel = psg_noise_channel(0);

    static std::uint8_t midi_channel(int ch) { return ch == sn76489_noise ? noise_channel : psg_tone_channel(ch); }

    // The level by the PSG's table, 15 - attenuation; the gate open while
    // the channel is not silent. The volume comes before the note it sounds.
    // A gate that opens plays the channel's key as the registers give it,
    // written or not (the noise's of register 0, a period 0 taken as 1024).
    void write_attenuation(VoiceLayer& voices, int ch) {
        const std::uint8_t channel = midi_channel(ch);
        const std::uint8_t attenuation = regs_.attenuation[ch];
        voices.set_level(channel, highest_chip_level - attenuation, volumes_);
        if (!voices.gate_open(channel)) voices.set_pitch_key(channel, key(ch));
        voices.set_gate(channel, attenuation < sn76489_silent);
    }

    std::uint16_t key(int ch) const {
        return ch == sn76489_noise ? sn76489_noise_key(regs_.noise, period(2), kind_.shift_width) : period(ch);
    }

    void write_noise_key(VoiceLayer& voices) { voices.set_pitch_key(noise_channel, key(sn76489_noise)); }

    Sn76489Registers regs_;
    LevelVolumes volumes_ = default_level_volumes;
    Sn76489Kind kind_;
};

}  // namespace regtune
