// PSG: three square-wave tone channels A, B, C, one noise source the mixer
// adds to any of them, a level per channel and one envelope. The tone of a
// channel and its noise play on two MIDI channels (chips/channel_map.h).
#pragma once

#include <array>
#include <cstdint>

#include "chips/channel_map.h"
#include "chips/envelope.h"
#include "midi/channel_voice.h"

namespace regtune {

// reg 0,2,4  tone period low       PPPPPPPP  low 8 bits of the period of A, B, C
// reg 1,3,5  tone period high      ----PPPP  high 4 bits (stored masked)
// reg 6      noise period          ---NNNNN  the noise channels play key 8 N + 16
// reg 7      mixer                 --NNNTTT  N: noise off for C B A, T: tone off for C B A
// reg 8-10   level                 ---EVVVV  E: follow the envelope, V: fixed level 0-15
// reg 11     envelope period low   PPPPPPPP
// reg 12     envelope period high  PPPPPPPP
// reg 13     envelope shape        ----CAAH  continue, attack, alternate, hold
// reg 14-15  I/O ports             ignored, not stored
constexpr std::uint8_t psg_tone_low = 0;  // + 2 channel
constexpr std::uint8_t psg_tone_high = 1;
constexpr std::uint8_t psg_noise_period = 6;
constexpr std::uint8_t psg_mixer = 7;
constexpr std::uint8_t psg_level = 8;  // + channel
constexpr std::uint8_t psg_envelope_low = 11;
constexpr std::uint8_t psg_envelope_high = 12;
constexpr std::uint8_t psg_envelope_shape = 13;
constexpr int psg_registers = 14;
// A write to any of the 16 register codes, I/O ports included, looks its
// mask and its repeat value up without a bound check.
constexpr int psg_register_codes = 16;

constexpr std::uint8_t psg_mixer_all_off = 0xFF;
constexpr std::uint8_t psg_level_envelope = 0x10;
constexpr std::uint8_t psg_level_fixed = 0x0F;
constexpr std::uint8_t psg_shape_attack = 0x04;
constexpr int psg_noise_mixer_shift = 3;  // mixer bits of the noise of A, B, C

// The bits of each register that are stored and have an effect; writes keep
// only these.
constexpr std::array<std::uint8_t, psg_register_codes> psg_register_masks = {
    0xFF,  // 0 tone A low
    0x0F,  // 1 tone A high
    0xFF,  // 2 tone B low
    0x0F,  // 3 tone B high
    0xFF,  // 4 tone C low
    0x0F,  // 5 tone C high
    0x1F,  // 6 noise period
    0xFF,  // 7 mixer
    0x1F,  // 8 level A
    0x1F,  // 9 level B
    0x1F,  // 10 level C
    0xFF,  // 11 envelope period low
    0xFF,  // 12 envelope period high
    0x0F,  // 13 envelope shape
    0x00,  // 14 I/O port A
    0x00,  // 15 I/O port B
};

// A repeat value no masked byte can equal.
constexpr std::uint16_t psg_no_repeat = 0x100;

// The last value written to each register, masked.
struct PsgRegisters {
    std::array<std::uint8_t, psg_registers> reg{};
    // For each register code, the masked value whose write changes nothing,
    // or psg_no_repeat. The I/O ports are always written to no effect: their
    // mask is 0 and their repeat value 0.
    std::array<std::uint16_t, psg_register_codes> repeat = [] {
        std::array<std::uint16_t, psg_register_codes> r{};
        for (int i = 0; i < psg_registers; ++i) r[static_cast<std::size_t>(i)] = psg_no_repeat;
        return r;
    }();

    std::uint16_t tone_period(int ch) const {
        return static_cast<std::uint16_t>(reg[psg_tone_high + 2 * ch] << 8 | reg[psg_tone_low + 2 * ch]);
    }
    std::uint8_t noise_period() const { return reg[psg_noise_period]; }
    bool tone_off(int ch) const { return (reg[psg_mixer] >> ch & 1) != 0; }
    bool noise_off(int ch) const { return (reg[psg_mixer] >> (psg_noise_mixer_shift + ch) & 1) != 0; }
    std::uint8_t level(int ch) const { return reg[psg_level + ch]; }
    std::uint16_t envelope_period() const {
        return static_cast<std::uint16_t>(reg[psg_envelope_high] << 8 | reg[psg_envelope_low]);
    }
    std::uint8_t envelope_shape() const { return reg[psg_envelope_shape]; }

    static constexpr bool is_tone(std::uint8_t r) { return r < psg_noise_period; }
    static constexpr bool is_level(std::uint8_t r) { return r >= psg_level && r < psg_level + psg_channels; }
    static constexpr int channel_of_tone(std::uint8_t r) { return r / 2; }
};

constexpr std::uint16_t noise_key(std::uint8_t period) { return static_cast<std::uint16_t>(period * 8 + 16); }

class Psg {
public:
    void start(std::int32_t ifreq) { envelope_.set_interrupt_frequency(ifreq); }
    // Every write translated from now on, repeated ones too: no write is
    // ever found to be a repeat (but those to the I/O ports, which change
    // nothing either way).
    void translate_every_write() { repeat_none_ = psg_no_repeat; }
    // The chip's clock in half hertz when it is not an MSX's (see Envelope).
    void set_clock(std::uint32_t clock_halves) { envelope_.set_clock(clock_halves); }

    // The set-up at the start of the file, from the channel map: bank and
    // program of each MIDI channel, then their volumes at 0.
    static void write_programs(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.psg_tone) voices.select_bank(v.channel, channel_map.psg_bank);
        for (const ChipVoice& v : channel_map.psg_noise) voices.select_bank(v.channel, channel_map.psg_bank);
        for (const ChipVoice& v : channel_map.psg_tone) voices.set_program(v.channel, v.program);
        for (const ChipVoice& v : channel_map.psg_noise) voices.set_program(v.channel, v.program);
    }
    static void write_start_volumes(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.psg_tone) voices.write_start_volume(v.channel, 0);
        for (const ChipVoice& v : channel_map.psg_noise) voices.write_start_volume(v.channel, 0);
    }

    // The channel volumes of the levels and the envelope's levels from now on.
    void use_level_volumes(const LevelVolumes& volumes) {
        volumes_ = volumes;
        envelope_.use_level_volumes(volumes);
    }

    // The noise struck as drums on the percussion channel from now on, the
    // noise channels left silent: their set-up is left out too.
    void play_noise_as_drums(VoiceLayer& voices) {
        drums_ = true;
        envelope_.play_noise_as_drums();
        std::uint16_t noise_voices = 0;
        for (int ch = 0; ch < psg_channels; ++ch) noise_voices |= std::uint16_t(1u << psg_noise_channel(ch));
        voices.play_as_drums(channel_map.psg_drum_channel, noise_voices);
        write_drum_noise(voices);  // the drum of the noise period as it stands
    }
    static void write_drum_programs(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.psg_tone) voices.select_bank(v.channel, channel_map.psg_bank);
        for (const ChipVoice& v : channel_map.psg_tone) voices.set_program(v.channel, v.program);
    }
    static void write_drum_start_volumes(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.psg_tone) voices.write_start_volume(v.channel, 0);
    }

    const PsgRegisters& registers() const { return regs_; }

    // Whether a write to `r` is one to the chip's sound, which makes the
    // input one that writes to the PSG: the tones, the noise, the mixer, the
    // levels and the envelope; not the I/O ports 14 and 15, nor beyond.
    static constexpr bool counts(std::uint8_t r) { return r < psg_registers; }

    // True when writing `value` to `r` can change nothing: the register
    // already holds it, and every state it sets (keys, gates, fixed levels,
    // the envelope's period and shape) has been changed since only through
    // it. A level that follows the envelope is the exception: writing it
    // again starts the envelope over. Player routines write most registers
    // again on every interrupt, so most of their writes end here.
    // The I/O ports count as repeats too: they change nothing either. `r`
    // is a register code 0-15.
    REGTUNE_HOT bool write_is_repeat(std::uint8_t r, std::uint8_t value) const {
        return (value & psg_register_masks[r & 15]) == regs_.repeat[r & 15];
    }

    // Called for every PSG register write, so defined here for the door to
    // take in.
    REGTUNE_HOT void write(VoiceLayer& voices, std::uint8_t r, std::uint8_t value_in) {
        if (r >= psg_registers) return;  // I/O ports and beyond
        const auto value = static_cast<std::uint8_t>(value_in & psg_register_masks[r]);
        regs_.reg[r] = value;
        // Writing a level that follows the envelope again starts the envelope over.
        const bool restarts = PsgRegisters::is_level(r) && (value & psg_level_envelope) != 0;
        regs_.repeat[r] = restarts ? psg_no_repeat : value | repeat_none_;
        if (PsgRegisters::is_tone(r)) {
            const int ch = PsgRegisters::channel_of_tone(r);
            voices.set_pitch_key(psg_tone_channel(ch), regs_.tone_period(ch));
            return;
        }
        switch (r) {
        case psg_noise_period: write_noise(voices); return;
        case psg_mixer: write_mixer(voices); return;
        case psg_envelope_low:
        case psg_envelope_high: envelope_.set_period(regs_.envelope_period()); return;
        case psg_envelope_shape: envelope_.set_shape(regs_.envelope_shape()); return;
        default: write_level(voices, r - psg_level); return;
        }
    }

    // Time passes, the envelope moving on; `reference` steps it tick by tick.
    REGTUNE_HOT void pass_ticks(VoiceLayer& voices, std::uint64_t ticks, bool reference) {
        if (const std::uint8_t ended = envelope_.advance(voices, ticks, reference)) forget_ended_periods(ended);
    }

    // Every tone and noise gate closed, ending every note.
    void silence(VoiceLayer& voices) { write(voices, psg_mixer, psg_mixer_all_off); }

private:
    void write_noise(VoiceLayer& voices) {
        if (drums_) [[unlikely]] {
            write_drum_noise(voices);
            return;
        }
        const std::uint16_t key = noise_key(regs_.noise_period());
        for (const ChipVoice& v : channel_map.psg_noise) voices.set_pitch_key(v.channel, key);
    }

    void write_mixer(VoiceLayer& voices) {
        for (int ch = 0; ch < psg_channels; ++ch) voices.set_gate(psg_tone_channel(ch), !regs_.tone_off(ch));
        if (drums_) [[unlikely]] {
            write_drum_mixer(voices);
            return;
        }
        for (int ch = 0; ch < psg_channels; ++ch) {
            voices.set_gate(psg_noise_channel(ch), !regs_.noise_off(ch));
        }
    }

    // Puts channel ch on the envelope from the start of its ramp, and gives
    // the level the ramp starts at: the quietest for an attack, else the
    // loudest.
    int start_envelope(int ch) {
        envelope_.start(ch);
        return (regs_.envelope_shape() & psg_shape_attack) != 0 ? attack_start_level : decay_start_level;
    }

    void write_level(VoiceLayer& voices, int ch) {
        if (drums_) [[unlikely]] {
            write_drum_level(voices, ch);
            return;
        }
        const std::uint8_t level = regs_.level(ch);
        const std::uint8_t tone = psg_tone_channel(ch);
        const std::uint8_t noise = psg_noise_channel(ch);
        if ((level & psg_level_envelope) != 0) {
            voices.set_levels(tone, noise, start_envelope(ch), volumes_);
        } else {
            envelope_.stop(ch);
            voices.set_levels(tone, noise, level & psg_level_fixed, volumes_);
        }
    }

    // The noise struck as drums, apart from the paths above: the noise
    // period picks the drum, the mixer's noise bits and the levels strike
    // and release it (see VoiceLayer::set_drum_level).
    [[gnu::noinline, gnu::cold]] void write_drum_noise(VoiceLayer& voices) {
        const std::uint8_t key = channel_map.psg_drum_keys[regs_.noise_period()];
        for (const ChipVoice& v : channel_map.psg_noise) voices.set_drum_key(v.channel, key);
    }
    [[gnu::noinline, gnu::cold]] void write_drum_mixer(VoiceLayer& voices) {
        for (int ch = 0; ch < psg_channels; ++ch) voices.set_drum_gate(psg_noise_channel(ch), !regs_.noise_off(ch));
    }
    [[gnu::noinline, gnu::cold]] void write_drum_level(VoiceLayer& voices, int ch) {
        const std::uint8_t level = regs_.level(ch);
        const std::uint8_t tone = psg_tone_channel(ch);
        const std::uint8_t noise = psg_noise_channel(ch);
        if ((level & psg_level_envelope) != 0) {
            const int start = start_envelope(ch);
            voices.set_level(tone, start, volumes_);
            voices.set_drum_level(noise, start, DrumLevel::restart, volumes_);
        } else {
            envelope_.stop(ch);
            voices.set_level(tone, level & psg_level_fixed, volumes_);
            voices.set_drum_level(noise, level & psg_level_fixed, DrumLevel::fixed, volumes_);
        }
    }

    // The envelope ended the notes of the channels in `ended` (bit ch),
    // which writing their tone period or the noise period again sounds again:
    // those writes are translated even when they repeat the registers.
    void forget_ended_periods(std::uint8_t ended) {
        regs_.repeat[psg_noise_period] = psg_no_repeat;
        for (int ch = 0; ch < psg_channels; ++ch) {
            if ((ended >> ch & 1) != 0) {
                regs_.repeat[psg_tone_low + 2 * ch] = psg_no_repeat;
                regs_.repeat[psg_tone_high + 2 * ch] = psg_no_repeat;
            }
        }
    }

    PsgRegisters regs_;
    Envelope envelope_;
    LevelVolumes volumes_ = default_level_volumes;  // the levels' channel volumes
    bool drums_ = false;                            // the noise is struck as drums
    std::uint16_t repeat_none_ = 0;                 // psg_no_repeat: no write is a repeat
};

}  // namespace regtune
