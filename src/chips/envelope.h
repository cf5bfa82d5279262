// PSG envelope emulation in MIDI time, a part of the PSG unit.
//
// The chip's envelope walks through 32 steps per ramp at a speed set by its
// 16-bit period; here one ramp is 30 positions, levels run 0 (silent) to 30
// (loudest), and each PSG channel that follows the envelope keeps its own
// phase: a fixed-point position, 16 fraction bits, kept below 2^31.
//
// Shapes (register 13):
//   0-3, 9   one decay, then silence        4-7, 15  one attack, then silence
//   8        decay, repeated                12       attack, repeated
//   10       decay and attack in turn       14       attack and decay in turn
//   11       one decay, then loudest held   13       one attack, then loudest held
//
// The levels go to the MIDI channels of the PSG channel's tone and noise
// through the voice layer, which the envelope also passes the time through.
#pragma once

#include <array>
#include <cstdint>

#include "chips/channel_map.h"
#include "midi/channel_voice.h"

namespace regtune {

// The step per tick is step_dividend / (period * ifreq), in 1/65536
// positions: 65536 / 4 ticks an interrupt times the 223 628.72 / period
// positions a second the chip's envelope runs at (a ramp in 134.15 us * period).
constexpr std::uint32_t step_dividend = 0xDA632E39;
constexpr std::uint32_t step_limit = 0x50000;  // 5 positions per tick

// The envelope runs at a speed proportional to the chip's clock: the step
// above is that of an MSX's PSG at 1789772.5 Hz, 3579545 half hertz. A chip
// at another clock C gets step_dividend * C / (1789772.5 * period * ifreq).
constexpr std::uint32_t msx_clock_halves = 3579545;

// A channel put on the envelope sounds at once at the fixed level where its
// ramp begins: the quietest that sounds for an attack, the loudest for a decay.
constexpr int attack_start_level = 1;
constexpr int decay_start_level = highest_chip_level;

struct Envelope {
    std::int32_t ifreq = 0;  // interrupts per second, which the speed depends on
    // The chip's clock in half hertz (twice the clock the chip runs at,
    // after a clock divider), or 0 for an MSX's: the speed follows it.
    std::uint32_t clock_halves = 0;
    std::uint32_t step = 0;  // phase increment per tick, 1/65536 positions
    bool clamped = false;    // the last step was reduced to the limit
    std::uint8_t shape = 0;
    std::array<bool, psg_channels> on{};
    std::array<std::uint32_t, psg_channels> phase{};
    // Bit ch: a one-shot shape of channel ch ended at silence, ending its
    // notes; the PSG takes these.
    std::uint8_t ended_at_silence = 0;

    bool any_on() const { return on[0] || on[1] || on[2]; }

    // Sets the step from a 16-bit envelope period at the interrupt frequency.
    void set_period(std::uint16_t period);

    // One tick of the envelope, for every following channel whose position changes.
    void tick(VoiceLayer& voices);

    // Passes `ticks` ticks with an envelope step after each, as tick would,
    // but skipping at once over ticks that change nothing.
    void advance(VoiceLayer& voices, std::uint64_t ticks);

    // The same, one tick() per tick: the reference for advance.
    void advance_reference(VoiceLayer& voices, std::uint64_t ticks);
};

}  // namespace regtune
