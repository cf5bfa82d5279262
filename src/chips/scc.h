// SCC: five wave-table channels, on the MIDI channels of chips/channel_map.h.
// The waveforms are not converted.
#pragma once

#include <array>
#include <cstdint>

#include "chips/channel_map.h"
#include "midi/channel_voice.h"

namespace regtune {

// reg 0x00-0x7F         waveform memory  ignored, not stored
// reg 0x80,82,84,86,88  period low       PPPPPPPP  low 8 bits of channel 0-4's period
// reg 0x81,83,85,87,89  period high      ----PPPP  high 4 bits (stored masked)
// reg 0x8A-0x8E         volume           ----VVVV  channel 0-4, 15 loudest (stored masked)
// reg 0x8F              channel enable   ---EEEEE  bit c lets channel c sound
// The mirror holds registers 0x80-0x8F by their low four bits.
constexpr std::uint8_t scc_first_register = 0x80;
constexpr std::uint8_t scc_last_register = 0x8F;
constexpr std::uint8_t scc_period_low = 0x0;  // + 2 channel
constexpr std::uint8_t scc_period_high = 0x1;
constexpr std::uint8_t scc_volume = 0xA;  // + channel
constexpr std::uint8_t scc_enable = 0xF;
constexpr std::uint8_t scc_nibble = 0x0F;

struct SccRegisters {
    std::array<std::uint8_t, 16> reg{};

    std::uint16_t period(int ch) const {
        return static_cast<std::uint16_t>(reg[scc_period_high + 2 * ch] << 8 | reg[scc_period_low + 2 * ch]);
    }
    std::uint8_t volume(int ch) const { return reg[scc_volume + ch]; }
    bool enabled(int ch) const { return (reg[scc_enable] >> ch & 1) != 0; }

    static constexpr bool is_period(int r) { return r < scc_volume; }
    static constexpr bool is_volume(int r) { return r >= scc_volume && r < scc_enable; }
    // The stored bits of a register.
    static constexpr std::uint8_t mask(int r) {
        return (is_period(r) && r % 2 == 1) || is_volume(r) ? scc_nibble : 0xFF;
    }
};

class Scc {
public:
    // The set-up at the start of the file, from the channel map.
    static void write_programs(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.scc) voices.set_program(v.channel, v.program);
    }
    static void write_start_volumes(VoiceLayer& voices) {
        for (const ChipVoice& v : channel_map.scc) voices.write_start_volume(v.channel, 0);
    }

    const SccRegisters& registers() const { return regs_; }
    // The channel volumes of the volumes from now on.
    void use_level_volumes(const LevelVolumes& volumes) { volumes_ = volumes; }

    // Whether a write to `reg` (-1 for none) is one to the chip's sound,
    // which makes the input one that writes to the SCC: the periods, the
    // volumes and the channel enable; not the waveform memory, which alone
    // plays nothing.
    static constexpr bool counts(int reg) { return reg >= scc_first_register && reg <= scc_last_register; }

    REGTUNE_HOT void write(VoiceLayer& voices, std::uint8_t reg, std::uint8_t value) {
        if (reg < scc_first_register || reg > scc_last_register) return;
        const int r = reg & 0x0F;
        regs_.reg[r] = static_cast<std::uint8_t>(value & SccRegisters::mask(r));
        if (SccRegisters::is_period(r)) {
            const int ch = r / 2;
            voices.set_pitch_key(scc_channel(ch), regs_.period(ch));
        } else if (SccRegisters::is_volume(r)) {
            const int ch = r - scc_volume;
            voices.set_level(scc_channel(ch), regs_.volume(ch), volumes_);
        } else {
            for (int ch = 0; ch < scc_channels; ++ch) voices.set_gate(scc_channel(ch), regs_.enabled(ch));
        }
    }

    // Every channel disabled, ending every note.
    void silence(VoiceLayer& voices) { write(voices, scc_first_register + scc_enable, 0); }

private:
    SccRegisters regs_;
    LevelVolumes volumes_ = default_level_volumes;
};

}  // namespace regtune
