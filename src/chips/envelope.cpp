#include "chips/envelope.h"

#include <algorithm>

#include "chips/channel_map.h"

namespace regtune {

namespace {

constexpr std::uint32_t phase_mask = 0x7FFFFFFF;  // phases wrap at 2^31
constexpr int position_shift = 16;                // a phase's low 16 bits are the fraction of a position
constexpr std::uint32_t position_unit = 1u << position_shift;
constexpr int ramp = 30;     // positions in one ramp
constexpr int loudest = 30;  // the highest envelope level
// The level a repeating shape is heard at once it runs at the clamped speed.
constexpr int clamped_level = 24;

int position(std::uint32_t phase) { return static_cast<int>(phase >> position_shift); }

// Width after which a repeating shape starts over, 0 for a one-shot shape.
constexpr int repeat_width(std::uint8_t shape) {
    switch (shape) {
    case 8:
    case 12: return ramp;
    case 10:
    case 14: return 2 * ramp;
    default: return 0;
    }
}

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
    case 11: return pos <= ramp ? ramp - pos : -(loudest + 1);
    case 13: return pos <= ramp ? pos : -(loudest + 1);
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

struct ShapeTable {
    std::array<std::uint8_t, 16> width{};
    std::array<std::array<std::int8_t, table_positions>, 16> level{};
};

constexpr ShapeTable shape_table = [] {
    ShapeTable t;
    for (int shape = 0; shape < 16; ++shape) {
        const auto s = static_cast<std::size_t>(shape);
        t.width[s] = static_cast<std::uint8_t>(repeat_width(static_cast<std::uint8_t>(shape)));
        for (int pos = 0; pos < table_positions; ++pos) {
            t.level[s][static_cast<std::size_t>(pos)] = static_cast<std::int8_t>(shape_position_level(shape, pos));
        }
    }
    return t;
}();

// Brings a repeating shape's position back into 1..width, keeping the fraction.
int fold(std::uint32_t& phase, int pos, int width) {
    while (pos > width) {
        pos -= width;
        phase -= static_cast<std::uint32_t>(width) * position_unit;
    }
    return pos;
}

// The level at a new position, taking the channel off the envelope when a
// one-shot shape has run out. Repeating shapes fold the phase.
inline int shape_level(Envelope& env, int ch, int pos) {
    const std::size_t shape = env.shape;
    if (const int width = shape_table.width[shape]) {
        pos = fold(env.phase[ch], pos, width);
        return env.clamped ? clamped_level : shape_table.level[shape][static_cast<std::size_t>(pos)];
    }
    const int level = shape_table.level[shape][static_cast<std::size_t>(std::min(pos, table_positions - 1))];
    if (level >= 0) return level;
    env.on[ch] = false;
    return -(level + 1);
}

// Once the output has failed nothing more can become a MIDI file: a long
// wait ends at once instead of stepping the envelope through it.
inline bool output_failed(const VoiceLayer& voices) { return voices.writer().failed; }

inline void send_level(Envelope& env, VoiceLayer& voices, int ch, int level) {
    const std::uint8_t tone = psg_tone_channel(ch);
    const std::uint8_t noise = psg_noise_channel(ch);
    if (env.on[ch] || level != 0) {
        voices.set_envelope_levels(tone, noise, level);
    } else {  // ended at silence
        voices.set_levels(tone, noise, 0);
        voices.note_off(tone);
        voices.note_off(noise);
        env.ended_at_silence = static_cast<std::uint8_t>(env.ended_at_silence | 1u << ch);
    }
}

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

// A channel on a repeating shape at the clamped speed moves every tick but
// only ever asks for level 24; once both of its MIDI channels are at that
// volume its ticks change nothing but the phase.
bool is_idle(const Envelope& env, const VoiceLayer& voices, int ch) {
    if (!env.clamped || repeat_width(env.shape) == 0) return false;
    if (env.phase[ch] >= 1u << 30) return false;
    constexpr std::uint8_t volume = envelope_level_volume(clamped_level);
    return voices.volume(psg_tone_channel(ch)) == volume && voices.volume(psg_noise_channel(ch)) == volume;
}

// Moves an idle channel's phase on by `ticks` ticks at once: every tick folds,
// so the result is the position in 1..width that the plain sum folds to.
std::uint32_t advance_idle_phase(std::uint32_t phase, std::uint32_t step, std::uint64_t ticks, int width) {
    const std::uint64_t moved = static_cast<std::uint64_t>(phase) + ticks * step;
    const std::uint64_t pos = moved >> 16;
    if (pos <= static_cast<std::uint64_t>(width)) return static_cast<std::uint32_t>(moved);
    // The widths are constants, so each remainder is a multiplication.
    const std::uint64_t folded = (width == ramp ? (pos - 1) % ramp : (pos - 1) % (2 * ramp)) + 1;
    return static_cast<std::uint32_t>(moved - (pos - folded) * position_unit);
}

// Passes `ticks` ticks in which no channel that could write anything changes
// its position.
void skip_ticks(Envelope& env, VoiceLayer& voices, std::uint64_t ticks, const std::array<bool, 3>& idle) {
    voices.pass_ticks(ticks);
    const int width = repeat_width(env.shape);
    for (int ch = 0; ch < psg_channels; ++ch) {
        std::uint32_t& phase = env.phase[ch];
        phase = idle[ch] ? advance_idle_phase(phase, env.step, ticks, width) : advance_phase(phase, env.step, ticks);
    }
}

void envelope_tick(Envelope& env, VoiceLayer& voices) {
    for (int ch = 0; ch < psg_channels; ++ch) {
        std::uint32_t& phase = env.phase[ch];
        const int old = position(phase);
        phase = (phase + env.step) & phase_mask;
        const int pos = position(phase);
        if (pos == old || !env.on[ch]) continue;
        send_level(env, voices, ch, shape_level(env, ch, pos));
    }
}

// Repeating shapes at the clamped speed: every channel moves on every tick,
// and once a channel is idle its ticks can be skipped together.
void advance_clamped_repeating(Envelope& env, VoiceLayer& voices, std::uint64_t ticks) {
    while (ticks > 0) {
        // The first tick at which a channel that may write something moves.
        std::uint64_t next = ticks + 1;
        std::array<bool, 3> idle{};
        for (int ch = 0; ch < psg_channels; ++ch) {
            if (!env.on[ch]) continue;
            idle[ch] = is_idle(env, voices, ch);
            if (!idle[ch]) next = 1;
        }
        if (next > ticks || output_failed(voices)) {
            skip_ticks(env, voices, ticks, idle);
            return;
        }
        voices.pass_ticks(1);
        envelope_tick(env, voices);
        ticks -= 1;
    }
}

constexpr std::uint64_t never = ~std::uint64_t{0};

// Every other envelope: each following channel waits a number of ticks for
// its next position, all of them from one step, so the ticks between the
// changes are passed at once and a channel's wait is worked out again only
// after it has moved. Phases of channels off the envelope are not moved:
// nothing reads them before a restart sets them to 0.
// The same for a single channel following the envelope, the most common
// case, with no other channel to wait for.
void advance_one_channel(Envelope& env, VoiceLayer& voices, int ch, std::uint64_t ticks) {
    const std::uint32_t step = env.step;
    std::uint32_t& phase = env.phase[ch];
    for (;;) {
        const std::uint64_t wait = ticks_to_next_position(phase, step);
        if (wait > ticks) break;
        voices.pass_ticks(wait);
        ticks -= wait;
        phase = advance_phase(phase, step, wait);
        send_level(env, voices, ch, shape_level(env, ch, position(phase)));
        if (!env.on[ch] || output_failed(voices)) {
            voices.pass_ticks(ticks);
            return;
        }
    }
    voices.pass_ticks(ticks);
    phase = advance_phase(phase, step, ticks);
}

void advance_stepping(Envelope& env, VoiceLayer& voices, std::uint64_t ticks) {
    const std::uint32_t step = env.step;
    const auto on = std::count(env.on.begin(), env.on.end(), true);
    if (on == 1) {
        advance_one_channel(env, voices, env.on[0] ? 0 : env.on[1] ? 1 : 2, ticks);
        return;
    }
    std::array<std::uint64_t, 3> wait{};
    for (int ch = 0; ch < psg_channels; ++ch) {
        wait[ch] = env.on[ch] ? ticks_to_next_position(env.phase[ch], step) : never;
    }
    for (;;) {
        const std::uint64_t next = std::min({wait[0], wait[1], wait[2]});
        const std::uint64_t passed = std::min(next, ticks);
        voices.pass_ticks(passed);
        for (int ch = 0; ch < psg_channels; ++ch) {
            if (env.on[ch]) env.phase[ch] = advance_phase(env.phase[ch], step, passed);
        }
        if (next > ticks) return;
        ticks -= next;
        if (output_failed(voices)) {
            voices.pass_ticks(ticks);
            return;
        }
        for (int ch = 0; ch < psg_channels; ++ch) {
            if (wait[ch] == never) continue;
            if (wait[ch] != next) {
                wait[ch] -= next;
                continue;
            }
            send_level(env, voices, ch, shape_level(env, ch, position(env.phase[ch])));
            wait[ch] = env.on[ch] ? ticks_to_next_position(env.phase[ch], step) : never;
        }
    }
}

}  // namespace

void Envelope::set_period(std::uint16_t period) {
    const std::uint32_t p = period == 0 ? 1 : period;
    const std::uint32_t d = p * static_cast<std::uint32_t>(ifreq);
    std::uint32_t s = step_dividend / d;
    if (clock_halves != 0) {
        // The product stays below 2^63 for any clock under 2^31 half hertz; a
        // quotient past the limit is cut to just above it, and clamped below.
        const std::uint64_t scaled =
            std::uint64_t{step_dividend} * clock_halves / (std::uint64_t{msx_clock_halves} * d);
        s = static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, std::uint64_t{step_limit} + 1));
    }
    clamped = s > step_limit;
    if (clamped) s = step_limit;
    step = s;
}

void Envelope::tick(VoiceLayer& voices) { envelope_tick(*this, voices); }

void Envelope::advance_reference(VoiceLayer& voices, std::uint64_t ticks) {
    for (std::uint64_t t = 0; t < ticks && !output_failed(voices); ++t) {
        voices.pass_ticks(1);
        envelope_tick(*this, voices);
    }
}

void Envelope::advance(VoiceLayer& voices, std::uint64_t ticks) {
    if (step == 0) {  // no position ever changes
        voices.pass_ticks(ticks);
    } else if (clamped && repeat_width(shape) != 0) {
        advance_clamped_repeating(*this, voices, ticks);
    } else {
        advance_stepping(*this, voices, ticks);
    }
}

}  // namespace regtune
