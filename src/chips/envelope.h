// PSG envelope emulation in MIDI time.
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
#pragma once

#include <array>
#include <cstdint>

namespace regtune {

struct Run;

constexpr std::uint32_t envelope_step_limit = 0x50000;  // 5 positions per tick

struct EnvelopeState {
    std::uint32_t envelope_step = 0;  // phase increment per tick, 1/65536 positions
    bool envelope_clamped = false;    // the last step was reduced to the limit
    std::uint8_t envelope_shape = 0;
    std::array<bool, 3> envelope_on{};
    std::array<std::uint32_t, 3> envelope_phase{};
};

// Sets the step from a 16-bit envelope period at the run's interrupt frequency.
void set_envelope_period(Run& run, std::uint16_t period);

// One tick of the envelope, for every following channel whose position changes.
void envelope_tick(Run& run);

// Counts `ticks` ticks into the pending time with an envelope step after each,
// as envelope_tick would, but skipping at once over ticks that change nothing.
void advance_ticks(Run& run, std::uint64_t ticks);

// The same, one envelope_tick per tick: the reference for advance_ticks.
void advance_ticks_reference(Run& run, std::uint64_t ticks);

}  // namespace regtune
