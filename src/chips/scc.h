// SCC translator: five wave-table channels; SCC channel c plays on MIDI
// channel c. The waveforms are not converted.
//
// reg 0x00-0x7F  waveform memory             ignored, not stored
// reg 0x80,82,84,86,88  period low   PPPPPPPP  low 8 bits of channel 0-4's period
// reg 0x81,83,85,87,89  period high  ----PPPP  high 4 bits (stored masked)
// reg 0x8A-0x8E  volume              ----VVVV  channel 0-4, 15 loudest
// reg 0x8F       channel enable      ---EEEEE  bit c lets channel c sound
#pragma once

#include <array>
#include <cstdint>

namespace regtune {

struct Run;

constexpr std::uint8_t scc_first_register = 0x80;
constexpr std::uint8_t scc_last_register = 0x8F;
constexpr std::uint8_t scc_enable = 0x8F;
constexpr int scc_channels = 5;

void scc_write(Run& run, std::uint8_t reg, std::uint16_t value);

}  // namespace regtune
