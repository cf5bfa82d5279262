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
#pragma once

#include <array>
#include <cstdint>

namespace regtune {

struct Run;

constexpr int psg_registers = 14;
constexpr int psg_channels = 3;
constexpr std::uint8_t psg_tone_channel = 10;   // MIDI channel of tone A
constexpr std::uint8_t psg_noise_channel = 13;  // MIDI channel of the noise on A
constexpr std::uint8_t psg_mixer = 7;
constexpr std::uint8_t psg_mixer_all_off = 0xFF;

struct PsgMirror {
    std::array<std::uint8_t, psg_registers> reg{};
};

void psg_write(Run& run, std::uint8_t reg, std::uint16_t value);

}  // namespace regtune
