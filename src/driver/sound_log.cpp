#include "driver/sound_log.h"

#include <utility>

#include "chips/opll.h"
#include "chips/psg.h"
#include "chips/scc.h"
#include "driver/run.h"

namespace regtune {

namespace {

constexpr int code_last_psg = 15;
constexpr int code_first_scc = 16;
constexpr int code_last_scc = 159;
constexpr int code_first_opll = 160;
constexpr int code_last_opll = 223;
constexpr int code_interrupts = 254;
constexpr int code_interrupt = 255;

// The next byte of the input, or -1 when there is none.
inline int next_byte(Run& run) {
    SoundLogReader& r = run.reader;
    if (r.position == r.end && !refill(run)) return -1;
    return r.buffer[r.position++];
}

inline bool any_envelope_on(const EnvelopeState& env) {
    return env.envelope_on[0] || env.envelope_on[1] || env.envelope_on[2];
}

inline void pass_ticks(Run& run, std::uint64_t ticks) {
    if (run.settings.reference_conversion) {
        advance_ticks_reference(run, ticks);
    } else if (!any_envelope_on(run.envelope)) {
        // No channel follows the envelope: the ticks only add up. The phases
        // of channels off the envelope are never read before a restart sets
        // them to 0, so they need not move.
        run.writer.pending_ticks += ticks;
    } else {
        advance_ticks(run, ticks);
    }
}

inline void interrupts_passed(Run& run, std::uint64_t count) { pass_ticks(run, ticks_per_interrupt * count); }

void write_register(Run& run, int code, std::uint8_t value) {
    const RunSettings& s = run.settings;
    if (code <= code_last_psg) {
        if (s.psg_enabled) psg_write(run, static_cast<std::uint8_t>(code), value);
    } else if (code <= code_last_scc) {
        if (s.scc_enabled) scc_write(run, static_cast<std::uint8_t>(code - code_first_scc), value);
    } else if (code <= code_last_opll) {
        if (s.opll_enabled) opll_write(run, static_cast<std::uint8_t>(code - code_first_opll), value);
    }
}

}  // namespace

void pass_interrupts(Run& run, std::uint64_t count) { interrupts_passed(run, count); }

bool refill(Run& run) {
    SoundLogReader& r = run.reader;
    // A failed output cannot become a MIDI file any more: stop reading.
    if (r.at_end || run.writer.failed) return false;
    const std::ptrdiff_t got = r.source->read(r.buffer.data(), r.buffer.size());
    if (got <= 0) {
        r.at_end = true;
        r.failed = got < 0;
        return false;
    }
    r.position = 0;
    r.end = static_cast<std::size_t>(got);
    return true;
}

HeaderRead read_header(Run& run, SoundLogHeader& header) {
    for (std::uint8_t& byte : header.bytes) {
        const int value = next_byte(run);
        if (value < 0) return run.reader.failed ? HeaderRead::failed : HeaderRead::short_file;
        byte = static_cast<std::uint8_t>(value);
    }
    return HeaderRead::ok;
}

// Timing codes only add to the time that has passed; the envelope is moved
// over the sum when the next register write comes (or the input ends), which
// gives the same events at the same ticks as moving it code by code.
void convert_sound_log(Run& run) {
    SoundLogReader& r = run.reader;
    std::uint64_t interrupts = 0;  // passed since the last register write
    const bool skip_repeats = !run.settings.reference_conversion;
    for (;;) {
        // Every record that lies whole in the buffer, straight from it.
        const std::uint8_t* const data = r.buffer.data();
        const std::size_t end = r.end;  // the translators never move it
        std::size_t at = r.position;
        while (end - at >= 2) {
            const int code = data[at];
            if (code == code_interrupt) {
                ++at;
                ++interrupts;
                continue;
            }
            const std::uint8_t value = data[at + 1];
            at += 2;
            if (code == code_interrupts) {
                interrupts += value;
                continue;
            }
            // The envelope is brought up to date first: it may end notes.
            if (interrupts != 0) interrupts_passed(run, std::exchange(interrupts, 0));
            if (code <= code_last_psg && skip_repeats &&
                psg_write_is_repeat(run, static_cast<std::uint8_t>(code), value)) {
                continue;
            }
            write_register(run, code, value);
        }
        r.position = at;

        // A record that runs over the end of the buffer, or the end itself.
        const int code = next_byte(run);
        if (code < 0) break;
        if (code == code_interrupt) {
            ++interrupts;
            continue;
        }
        const int value = next_byte(run);
        if (value < 0) break;  // a record cut short by the end is dropped
        if (code == code_interrupts) {
            interrupts += static_cast<unsigned>(value);
            continue;
        }
        if (interrupts != 0) interrupts_passed(run, std::exchange(interrupts, 0));
        write_register(run, code, static_cast<std::uint8_t>(value));
    }
    if (interrupts != 0) interrupts_passed(run, interrupts);
}

void silence_chips(Run& run) {
    const RunSettings& s = run.settings;
    if (s.psg_enabled) psg_write_mixer(run, psg_mixer_all_off);
    if (s.scc_enabled) scc_write(run, scc_enable, 0);
    if (s.opll_enabled) opll_silence(run);
}

}  // namespace regtune
