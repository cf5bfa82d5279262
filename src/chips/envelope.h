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
#include <cstddef>
#include <cstdint>
#include <utility>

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

class Envelope {
public:
    // Interrupts per second, which the speed depends on; set before the
    // first period.
    void set_interrupt_frequency(std::int32_t ifreq) { ifreq_ = ifreq; }
    // The chip's clock in half hertz (twice the clock the chip runs at,
    // after a clock divider), or 0 for an MSX's: the speed follows it.
    void set_clock(std::uint32_t clock_halves) { clock_halves_ = clock_halves; }

    // Sets the step from a 16-bit envelope period at the interrupt frequency.
    void set_period(std::uint16_t period);
    // The shape, register 13's low four bits, for the ticks to come; a
    // channel already on the envelope goes on from its position.
    void set_shape(std::uint8_t shape) { shape_ = shape; }

    // Channel ch follows the envelope from the start of its ramp; the PSG
    // sounds it at the level where the ramp begins.
    void start(int ch) {
        on_[ch] = true;
        phase_[ch] = 0;
    }
    // The channel volumes of the levels from now on.
    void use_level_volumes(const LevelVolumes& volumes) { volumes_ = volumes; }
    // The levels of the noise go to drum voices from now on.
    void play_noise_as_drums() { drums_ = true; }

    // Channel ch takes a fixed level: the envelope leaves it alone.
    void stop(int ch) { on_[ch] = false; }

    // Passes `ticks` ticks with an envelope step after each. Ticks that change
    // nothing are skipped at once, unless `reference` asks for every tick to
    // be stepped: the reference the skipping is checked against. Returns bit
    // ch set for each channel ch whose one-shot shape ended at silence,
    // ending its notes.
    REGTUNE_HOT std::uint8_t advance(VoiceLayer& voices, std::uint64_t ticks, bool reference) {
        if (reference) return advance_tick_by_tick(voices, ticks);
        if (!any_on()) {
            // No channel follows the envelope: the ticks only add up. The
            // phases of channels off the envelope are never read before a
            // restart sets them to 0, so they need not move.
            voices.pass_ticks(ticks);
            return 0;
        }
        return advance_skipping(voices, ticks);
    }

private:
    using ChannelFlags = std::array<bool, psg_channels>;
    using TickSet = std::array<std::uint64_t, psg_channels>;  // a tick for each channel

    // Written out channel by channel: it is asked at every wait.
    bool any_on() const {
        return [this]<std::size_t... ch>(std::index_sequence<ch...>) { return (on_[ch] || ...); }
        (std::make_index_sequence<psg_channels>{});
    }

    std::uint8_t advance_tick_by_tick(VoiceLayer& voices, std::uint64_t ticks);
    std::uint8_t advance_skipping(VoiceLayer& voices, std::uint64_t ticks);
    void advance_clamped_repeating(VoiceLayer& voices, std::uint64_t ticks);
    void advance_stepping(VoiceLayer& voices, std::uint64_t ticks);
    void move_phases(const TickSet& due, const TickSet& moved, std::uint64_t now);
    void advance_one_channel(VoiceLayer& voices, int ch, std::uint64_t ticks);
    void skip_ticks(VoiceLayer& voices, std::uint64_t ticks, const ChannelFlags& idle);
    void step_once(VoiceLayer& voices);
    bool is_idle(const VoiceLayer& voices, int ch) const;
    int level_at(int ch, int pos);
    void send_level(VoiceLayer& voices, int ch, int level);
    void send_drum_level(VoiceLayer& voices, int ch, int level);

    std::int32_t ifreq_ = 0;
    std::uint32_t clock_halves_ = 0;
    std::uint32_t step_ = 0;  // phase increment per tick, 1/65536 positions
    bool clamped_ = false;    // the last step was reduced to the limit
    std::uint8_t shape_ = 0;
    ChannelFlags on_{};
    std::array<std::uint32_t, psg_channels> phase_{};
    std::uint8_t ended_at_silence_ = 0;             // bit ch, gathered during one advance
    LevelVolumes volumes_ = default_level_volumes;  // the levels' channel volumes
    bool drums_ = false;                            // the noise is struck as drums
};

}  // namespace regtune
