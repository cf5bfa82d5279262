// OPLL: nine FM channels and a five-sound rhythm section, on the MIDI
// channels and programs of chips/channel_map.h.
#pragma once

#include <array>
#include <cstdint>

#include "chips/channel_map.h"
#include "chips/pitch_table.h"
#include "midi/channel_voice.h"

namespace regtune {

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
constexpr std::uint8_t opll_rhythm = 0x0E;
constexpr std::uint8_t opll_fnum_low = 0x10;  // + channel
constexpr std::uint8_t opll_key_block = 0x20;
constexpr std::uint8_t opll_instrument_volume = 0x30;
constexpr std::uint8_t opll_bass_drum_volume = 0x36;
constexpr std::uint8_t opll_hihat_snare_volume = 0x37;
constexpr std::uint8_t opll_tom_cymbal_volume = 0x38;
constexpr int opll_registers = 0x40;
constexpr int opll_first_rhythm_channel = 6;

constexpr std::uint8_t opll_rhythm_mode_bit = 0x20;
constexpr std::uint8_t opll_drum_key_mask = 0x1F;
constexpr std::uint8_t opll_key_on_bit = 0x10;
constexpr std::uint8_t opll_block_fnum_high_mask = 0x0F;
constexpr int opll_highest_attenuation = 15;

// The rhythm sounds by their key bit in register 0x0E.
enum class Drum { hihat, top_cymbal, tom, snare, bass_drum };

struct OpllRegisters {
    std::array<std::uint8_t, opll_registers> reg{};

    bool rhythm_mode() const { return (reg[opll_rhythm] & opll_rhythm_mode_bit) != 0; }
    std::uint8_t drum_keys() const { return reg[opll_rhythm] & opll_drum_key_mask; }
    bool key_on(int ch) const { return (reg[opll_key_block + ch] & opll_key_on_bit) != 0; }
    // Block and F-number as one 12-bit number: BBBF FFFF FFFF.
    int block_fnum(int ch) const {
        return (reg[opll_key_block + ch] & opll_block_fnum_high_mask) << 8 | reg[opll_fnum_low + ch];
    }
    int instrument(int ch) const { return reg[opll_instrument_volume + ch] >> 4; }
    int attenuation(int ch) const { return reg[opll_instrument_volume + ch] & 0x0F; }
    int rhythm_attenuation(Drum drum) const {
        switch (drum) {
        case Drum::hihat: return reg[opll_hihat_snare_volume] >> 4;
        case Drum::top_cymbal: return reg[opll_tom_cymbal_volume] & 0x0F;
        case Drum::tom: return reg[opll_tom_cymbal_volume] >> 4;
        case Drum::snare: return reg[opll_hihat_snare_volume] & 0x0F;
        default: return reg[opll_bass_drum_volume] & 0x0F;
        }
    }

    static constexpr int group(int r) { return r >> 4; }
    static constexpr int channel(int r) { return r & 0x0F; }
};

constexpr std::uint16_t opll_pitch_key(int block_fnum) {
    return static_cast<std::uint16_t>(opll_key_base + block_fnum);
}

class Opll {
public:
    // The set-up at the start of the file, from the channel map.
    static void write_programs(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.opll) voices.set_program(v.channel, v.program);
    }
    static void write_start_volumes(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.opll) voices.write_start_volume(v.channel, 0);
        voices.write_start_volume(channel_map.opll_drum_channel, channel_map.opll_drum_volume);
    }

    const OpllRegisters& registers() const { return regs_; }
    // The channel volumes of the levels, 15 - attenuation, from now on.
    void use_level_volumes(const LevelVolumes& volumes) { volumes_ = volumes; }

    // Whether a write to `r` is one to the chip, which makes the input one
    // that writes to the OPLL: every register, from the user instrument to
    // the rhythm, the tones, the keys and the volumes.
    static constexpr bool counts(std::uint8_t r) { return r < opll_registers; }

    // Called for every OPLL register write, so defined here for the door to
    // take in; the rhythm register, written now and then, is in opll.cpp.
    REGTUNE_HOT void write(VoiceLayer& voices, std::uint8_t r, std::uint8_t value) {
        if (r >= opll_registers) return;
        regs_.reg[r] = value;
        const int group = OpllRegisters::group(r);
        if (group == 0) {
            if (r == opll_rhythm) write_rhythm(voices);
            return;
        }
        const int ch = OpllRegisters::channel(r);
        if (ch >= melodic_channels_) return;
        const std::uint8_t channel = opll_channel(ch);
        switch (r & 0xF0) {
        case opll_fnum_low: voices.set_pitch_key(channel, opll_pitch_key(regs_.block_fnum(ch))); return;
        case opll_key_block: {
            const std::uint16_t key = opll_pitch_key(regs_.block_fnum(ch));
            voices.set_gate(channel, regs_.key_on(ch));
            voices.set_pitch_key(channel, key);
            return;
        }
        default:
            voices.set_program(channel, channel_map.opll_programs[regs_.instrument(ch)]);
            voices.set_level(channel, opll_highest_attenuation - regs_.attenuation(ch), volumes_);
            return;
        }
    }

    // Rhythm mode off and every channel keyed off, through the registers.
    void silence(VoiceLayer& voices);

private:
    void write_rhythm(VoiceLayer& voices);
    void apply_drum_keys(VoiceLayer& voices, std::uint8_t keys);

    OpllRegisters regs_;
    LevelVolumes volumes_ = default_level_volumes;
    // The channels that play melodies: all nine, or the first six in rhythm
    // mode. Registers 0x19-0x1F, 0x29-0x2F and 0x39-0x3F belong to none.
    int melodic_channels_ = opll_channels;
    bool drums_started_ = false;  // the drum keys have been applied once
    std::uint8_t drum_keys_ = 0;  // drum key bits last applied
};

}  // namespace regtune
