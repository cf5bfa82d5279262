#include "chips/envelope.h"

#include <algorithm>

#include "chips/channel_map.h"

namespace regtune {

namespace {

constexpr std::uint32_t phase_mask = 0x7FFFFFFF;  // phases wrap at 2^31
constexpr int position_shift = 16;                // a phase's low 16 bits are the fraction of a position
constexpr std::uint32_t position_unit = 1u << position_shift;
// A ramp walks through every envelope level once, one position a level.
constexpr int ramp = highest_envelope_level;
// The level a repeating shape is heard at once it runs at the clamped speed.
constexpr int clamped_level = 24;
constexpr int shapes = 16;  // register 13's four bits

int position(std::uint32_t phase) { return static_cast<int>(phase >> position_shift); }

constexpr int abs_int(int v) { return v < 0 ? -v : v; }

// The level of a shape at a position reached on a tick, as the chip's
// envelope walks it (repeating shapes folded into 1..width); for a one-shot
// shape past its end -(L + 1) for the level L held after it.
constexpr int shape_position_level(int shape, int pos) {
    switch (shape) {
    case 8: return ramp - pos;
    case 10: return abs_int(ramp - pos);
    case 12: return pos;
    case 14: return ramp - abs_int(ramp - pos);
    case 11: return pos <= ramp ? ramp - pos : -(highest_envelope_level + 1);
    case 13: return pos <= ramp ? pos : -(highest_envelope_level + 1);
    case 4:
    case 5:
    case 6:
    case 7:
    case 15: return pos <= ramp ? pos : -1;
    default: return pos < ramp ? ramp - pos : -1;  // 0-3 and 9
    }
}

// Positions 0..60 cover the repeating shapes; one-shot shapes are past their
// end by then.
constexpr int table_positions = 2 * ramp + 1;

// Each shape's width, after which a repeating shape starts over (0 for a
// one-shot shape), and its level at each position.
struct ShapeTable {
    std::array<std::uint8_t, shapes> width{};
    std::array<std::array<std::int8_t, table_positions>, shapes> level{};
};

constexpr ShapeTable shape_table = [] {
    ShapeTable t;
    for (int shape = 0; shape < shapes; ++shape) {
        const auto s = static_cast<std::size_t>(shape);
        const bool repeats = shape == 8 || shape == 10 || shape == 12 || shape == 14;
        const bool alternates = shape == 10 || shape == 14;
        t.width[s] = static_cast<std::uint8_t>(repeats ? (alternates ? 2 : 1) * ramp : 0);
        for (int pos = 0; pos < table_positions; ++pos) {
            t.level[s][static_cast<std::size_t>(pos)] = static_cast<std::int8_t>(shape_position_level(shape, pos));
        }
    }
    return t;
}();

int repeat_width(std::uint8_t shape) { return shape_table.width[shape]; }

// Brings a repeating shape's position back into 1..width, keeping the fraction.
int fold(std::uint32_t& phase, int pos, int width) {
    while (pos > width) {
        pos -= width;
        phase -= static_cast<std::uint32_t>(width) * position_unit;
    }
    return pos;
}

// Once the output has failed nothing more can become a MIDI file: a long
// wait ends at once instead of stepping the envelope through it.
inline bool output_failed(const VoiceLayer& voices) { return voices.writer().failed; }

std::uint32_t advance_phase(std::uint32_t phase, std::uint32_t step, std::uint64_t ticks) {
    const std::uint64_t moved = static_cast<std::uint64_t>(phase) + (ticks & phase_mask) * step;
    return static_cast<std::uint32_t>(moved & phase_mask);
}

// Ticks until the channel's position next changes, for a step above 0.
std::uint64_t ticks_to_next_position(std::uint32_t phase, std::uint32_t step) {
    const std::uint32_t to_boundary = position_unit - (phase & (position_unit - 1));
    if (step >= to_boundary) return 1;  // a fast envelope moves on every tick
    return (to_boundary + step - 1) / step;
}

// Skipping an idle channel's ticks folds the plain sum of their steps, which
// is what stepping tick by tick gives only while no step wraps the phase at
// 2^31. From below 2^30 the next step (five positions at most) cannot wrap,
// and its fold brings the phase back under 61 positions, where it stays.
constexpr std::uint32_t idle_phase_bound = 1u << 30;

// Moves an idle channel's phase on by `ticks` ticks at once: every tick folds,
// so the result is the position in 1..width that the plain sum folds to.
std::uint32_t advance_idle_phase(std::uint32_t phase, std::uint32_t step, std::uint64_t ticks, int width) {
    const std::uint64_t moved = static_cast<std::uint64_t>(phase) + ticks * step;
    const std::uint64_t pos = moved >> position_shift;
    if (pos <= static_cast<std::uint64_t>(width)) return static_cast<std::uint32_t>(moved);
    // The widths are constants, so each remainder is a multiplication.
    const std::uint64_t folded = (width == ramp ? (pos - 1) % ramp : (pos - 1) % (2 * ramp)) + 1;
    return static_cast<std::uint32_t>(moved - (pos - folded) * position_unit);
}

constexpr std::uint64_t never = ~std::uint64_t{0};

}  // namespace

// The level at a new position, taking the channel off the envelope when a
// one-shot shape has run out. Repeating shapes fold the phase.
REGTUNE_HOT int Envelope::level_at(int ch, int pos) {
    const std::size_t shape = shape_;
    if (const int width = shape_table.width[shape]) {
        pos = fold(phase_[ch], pos, width);
        return clamped_ ? clamped_level : shape_table.level[shape][static_cast<std::size_t>(pos)];
    }
    const int level = shape_table.level[shape][static_cast<std::size_t>(std::min(pos, table_positions - 1))];
    if (level >= 0) return level;
    on_[ch] = false;
    return -(level + 1);
}

// The noise struck as drums: a drum struck by the noise is released when the
// level reaches silence.
[[gnu::noinline, gnu::cold]] void Envelope::send_drum_level(VoiceLayer& voices, int ch, int level) {
    const std::uint8_t tone = psg_tone_channel(ch);
    const std::uint8_t noise = psg_noise_channel(ch);
    if (on_[ch] || level != 0) {
        voices.set_envelope_level(tone, level, volumes_);
        voices.set_drum_level(noise, level, DrumLevel::envelope, volumes_);
    } else {  // ended at silence
        voices.set_level(tone, 0, volumes_);
        voices.set_drum_level(noise, 0, DrumLevel::fixed, volumes_);
        voices.note_off(tone);
        ended_at_silence_ = static_cast<std::uint8_t>(ended_at_silence_ | 1u << ch);
    }
}

REGTUNE_HOT void Envelope::send_level(VoiceLayer& voices, int ch, int level) {
    if (drums_) [[unlikely]] {
        send_drum_level(voices, ch, level);
        return;
    }
    const std::uint8_t tone = psg_tone_channel(ch);
    const std::uint8_t noise = psg_noise_channel(ch);
    if (on_[ch] || level != 0) {
        voices.set_envelope_levels(tone, noise, level, volumes_);
    } else {  // ended at silence
        voices.set_levels(tone, noise, 0, volumes_);
        voices.note_off(tone);
        voices.note_off(noise);
        ended_at_silence_ = static_cast<std::uint8_t>(ended_at_silence_ | 1u << ch);
    }
}

// A channel on a repeating shape at the clamped speed moves every tick but
// only ever asks for level 24; once both of its MIDI channels are at that
// volume its ticks change nothing but the phase.
REGTUNE_HOT bool Envelope::is_idle(const VoiceLayer& voices, int ch) const {
    if (!clamped_ || repeat_width(shape_) == 0) return false;
    if (phase_[ch] >= idle_phase_bound) return false;
    const std::uint8_t volume = volumes_.envelope[clamped_level];
    return voices.volume(psg_tone_channel(ch)) == volume && voices.volume(psg_noise_channel(ch)) == volume;
}

// Passes `ticks` ticks in which no channel that could write anything changes
// its position.
REGTUNE_HOT void Envelope::skip_ticks(VoiceLayer& voices, std::uint64_t ticks, const ChannelFlags& idle) {
    voices.pass_ticks(ticks);
    const int width = repeat_width(shape_);
    for (int ch = 0; ch < psg_channels; ++ch) {
        std::uint32_t& phase = phase_[ch];
        phase = idle[ch] ? advance_idle_phase(phase, step_, ticks, width) : advance_phase(phase, step_, ticks);
    }
}

// One tick of the envelope, for every following channel whose position changes.
REGTUNE_HOT void Envelope::step_once(VoiceLayer& voices) {
    for (int ch = 0; ch < psg_channels; ++ch) {
        std::uint32_t& phase = phase_[ch];
        const int old = position(phase);
        phase = (phase + step_) & phase_mask;
        const int pos = position(phase);
        if (pos == old || !on_[ch]) continue;
        send_level(voices, ch, level_at(ch, pos));
    }
}

// Repeating shapes at the clamped speed: every channel moves on every tick,
// and once a channel is idle its ticks can be skipped together.
REGTUNE_HOT void Envelope::advance_clamped_repeating(VoiceLayer& voices, std::uint64_t ticks) {
    while (ticks > 0) {
        // The first tick at which a channel that may write something moves.
        std::uint64_t next = ticks + 1;
        ChannelFlags idle{};
        for (int ch = 0; ch < psg_channels; ++ch) {
            if (!on_[ch]) continue;
            idle[ch] = is_idle(voices, ch);
            if (!idle[ch]) next = 1;
        }
        if (next > ticks || output_failed(voices)) {
            skip_ticks(voices, ticks, idle);
            return;
        }
        voices.pass_ticks(1);
        step_once(voices);
        ticks -= 1;
    }
}

// A single channel following the envelope, the most common case: the
// stepping below with no other channel to wait for.
REGTUNE_HOT void Envelope::advance_one_channel(VoiceLayer& voices, int ch, std::uint64_t ticks) {
    const std::uint32_t step = step_;
    std::uint32_t& phase = phase_[ch];
    for (;;) {
        const std::uint64_t wait = ticks_to_next_position(phase, step);
        if (wait > ticks) break;
        voices.pass_ticks(wait);
        ticks -= wait;
        phase = advance_phase(phase, step, wait);
        send_level(voices, ch, level_at(ch, position(phase)));
        if (!on_[ch] || output_failed(voices)) {
            voices.pass_ticks(ticks);
            return;
        }
    }
    voices.pass_ticks(ticks);
    phase = advance_phase(phase, step, ticks);
}

// Every other envelope: each following channel waits a number of ticks for
// its next position, all of them from one step, so the ticks between the
// changes are passed at once and a channel's wait is worked out again only
// after it has moved. A channel's phase is moved only when it changes
// position, over all the ticks since it was last moved: the phase after a
// ticks and then b is the phase after a + b, as phases wrap at 2^31. Phases
// of channels off the envelope are not moved: nothing reads them before a
// restart sets them to 0.
// The phases of the channels still due to move, each moved on to tick `now`
// from the tick it stands at.
REGTUNE_HOT void Envelope::move_phases(const TickSet& due, const TickSet& moved, std::uint64_t now) {
    for (int ch = 0; ch < psg_channels; ++ch) {
        if (due[ch] != never) phase_[ch] = advance_phase(phase_[ch], step_, now - moved[ch]);
    }
}

REGTUNE_HOT void Envelope::advance_stepping(VoiceLayer& voices, std::uint64_t ticks) {
    const std::uint32_t step = step_;
    const auto on = std::count(on_.begin(), on_.end(), true);
    if (on == 1) {
        advance_one_channel(voices, static_cast<int>(std::find(on_.begin(), on_.end(), true) - on_.begin()), ticks);
        return;
    }
    // The tick, counted from 0, at which each channel next changes position
    // (never for one off the envelope), and the tick its phase stands at.
    TickSet due{};
    TickSet moved{};
    for (int ch = 0; ch < psg_channels; ++ch) {
        due[ch] = on_[ch] ? ticks_to_next_position(phase_[ch], step) : never;
    }
    std::uint64_t now = 0;
    for (;;) {
        std::uint64_t next = due[0];
        for (int ch = 1; ch < psg_channels; ++ch) next = std::min(next, due[ch]);
        if (next > ticks) {
            voices.pass_ticks(ticks - now);
            move_phases(due, moved, ticks);
            return;
        }
        voices.pass_ticks(next - now);
        now = next;
        if (output_failed(voices)) {
            voices.pass_ticks(ticks - now);
            move_phases(due, moved, now);
            return;
        }
        for (int ch = 0; ch < psg_channels; ++ch) {
            if (due[ch] != next) continue;
            phase_[ch] = advance_phase(phase_[ch], step, now - moved[ch]);
            moved[ch] = now;
            send_level(voices, ch, level_at(ch, position(phase_[ch])));
            due[ch] = on_[ch] ? now + ticks_to_next_position(phase_[ch], step) : never;
        }
    }
}

void Envelope::set_period(std::uint16_t period) {
    const std::uint32_t p = period == 0 ? 1 : period;
    const std::uint32_t d = p * static_cast<std::uint32_t>(ifreq_);
    std::uint32_t s = step_dividend / d;
    if (clock_halves_ != 0) {
        // The product stays below 2^63 for any clock under 2^31 half hertz; a
        // quotient past the limit is cut to just above it, and clamped below.
        const std::uint64_t scaled =
            std::uint64_t{step_dividend} * clock_halves_ / (std::uint64_t{msx_clock_halves} * d);
        s = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, std::uint64_t{step_limit} + 1));
    }
    clamped_ = s > step_limit;
    if (clamped_) s = step_limit;
    step_ = s;
}

std::uint8_t Envelope::advance_tick_by_tick(VoiceLayer& voices, std::uint64_t ticks) {
    ended_at_silence_ = 0;
    for (std::uint64_t t = 0; t < ticks && !output_failed(voices); ++t) {
        voices.pass_ticks(1);
        step_once(voices);
    }
    return ended_at_silence_;
}

std::uint8_t Envelope::advance_skipping(VoiceLayer& voices, std::uint64_t ticks) {
    ended_at_silence_ = 0;
    if (step_ == 0) {  // no position ever changes
        voices.pass_ticks(ticks);
    } else if (clamped_ && repeat_width(shape_) != 0) {
        advance_clamped_repeating(voices, ticks);
    } else {
        advance_stepping(voices, ticks);
    }
    return ended_at_silence_;
}

}  // namespace regtune
