#include "driver/sound_log.h"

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

inline void pass_ticks(Run& run, std::uint64_t ticks) {
    if (run.settings.reference_envelope) {
        advance_ticks_reference(run, ticks);
    } else {
        advance_ticks(run, ticks);
    }
}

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

void convert_sound_log(Run& run) {
    for (;;) {
        const int code = next_byte(run);
        if (code < 0) return;
        if (code == code_interrupt) {
            pass_ticks(run, ticks_per_interrupt);
            continue;
        }
        const int value = next_byte(run);
        if (value < 0) return;  // a record cut short by the end is dropped
        if (code == code_interrupts) {
            pass_ticks(run, static_cast<std::uint64_t>(ticks_per_interrupt) * static_cast<unsigned>(value));
        } else {
            write_register(run, code, static_cast<std::uint8_t>(value));
        }
    }
}

void silence_chips(Run& run) {
    const RunSettings& s = run.settings;
    if (s.psg_enabled) psg_write(run, psg_mixer, psg_mixer_all_off);
    if (s.scc_enabled) scc_write(run, scc_enable, 0);
    if (s.opll_enabled) {
        opll_write(run, opll_rhythm, 0);
        for (int ch = 0; ch < opll_channels; ++ch) {
            opll_write(run, static_cast<std::uint8_t>(opll_key_block + ch), 0);
        }
    }
}

}  // namespace regtune
