#include "input/sound_log.h"

#include <utility>

namespace regtune {

namespace {

constexpr int code_last_psg = 15;
constexpr int code_first_scc = 16;
constexpr int code_first_opll = 160;
constexpr int code_last_opll = 223;
constexpr int code_interrupts = 254;
constexpr int code_interrupt = 255;

// Reads the next block; false at the end of the input, after a read error,
// or when `stop` says the output has failed and cannot become a MIDI file.
bool refill(SoundLogReader& r, bool stop) {
    if (r.at_end || stop) return false;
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

// The next byte of the input, or -1 when there is none.
inline int next_byte(SoundLogReader& r, bool stop) {
    if (r.position == r.end && !refill(r, stop)) return -1;
    return r.buffer[r.position++];
}

constexpr std::size_t record_size(int code) { return code == code_interrupt ? 1 : 2; }

// The record decoder, for a door with the chips' face (Chips, or one that
// only notes the chips written). Timing codes only add to `interrupts`, the
// time passed since the last register write; the chips are moved over the
// sum when the next register write comes (or the input ends), which gives
// the same events at the same ticks as moving them code by code. `value` is
// not read for a one-byte record. Returns the size of the record.
template <class Door>
REGTUNE_HOT std::size_t decode_record(Door& chips, std::uint64_t& interrupts, int code, std::uint8_t value) {
    if (code >= code_interrupts) [[unlikely]] {
        // 254 n or 255: one interrupt for 255, n for 254.
        if (code == code_interrupt) {
            ++interrupts;
            return 1;
        }
        interrupts += value;
        return 2;
    }
    // The chips are brought up to date first: the envelope may end notes.
    if (interrupts != 0) chips.pass_interrupts(std::exchange(interrupts, 0));
    if (code <= code_last_psg) {
        chips.psg_write(static_cast<std::uint8_t>(code), value);
    } else if (code >= code_first_opll) {
        if (code <= code_last_opll) chips.opll_write(static_cast<std::uint8_t>(code - code_first_opll), value);
    } else {
        chips.scc_write(static_cast<std::uint8_t>(code - code_first_scc), value);
    }
    return 2;
}

// The same for the record at the end of a block, once a block: kept out of
// line so that the block loop alone takes the decoder and the chips in, and
// taking the time passed by value so that the loop keeps it in a register.
template <class Door>
[[gnu::noinline]] std::uint64_t decode_record_at_block_end(Door& chips, std::uint64_t interrupts, int code,
                                                           std::uint8_t value) {
    decode_record(chips, interrupts, code, value);
    return interrupts;
}

// Every record of the body, from just after the header to the end, through
// `chips`, stopping early when the output fails.
template <class Door>
void read_records(SoundLogReader& r, Door& chips) {
    std::uint64_t interrupts = 0;
    for (;;) {
        // Every record that lies whole in the buffer, straight from it: one
        // pointer, which stops before the last byte of the block, as a
        // two-byte record starting there runs over the end.
        const std::uint8_t* const data = r.buffer.data();
        const std::uint8_t* at = data + r.position;
        const std::uint8_t* const last = data + r.end - 1;  // the chips never move it
        while (at < last) {
            at += decode_record(chips, interrupts, at[0], at[1]);
        }
        r.position = static_cast<std::size_t>(at - data);

        // A record that runs over the end of the buffer, or the end itself.
        const int code = next_byte(r, chips.output_failed());
        if (code < 0) break;
        int value = 0;
        if (record_size(code) == 2) {
            value = next_byte(r, chips.output_failed());
            if (value < 0) break;  // a record cut short by the end is dropped
        }
        interrupts = decode_record_at_block_end(chips, interrupts, code, static_cast<std::uint8_t>(value));
    }
    if (interrupts != 0) chips.pass_interrupts(interrupts);
}

// The door of a first pass: it notes the chips written, by the writes each
// chip counts, and hands the writes to the conversions that find which
// chips play.
struct WrittenChips {
    ChipPlay& play;
    unsigned written = 0;

    void psg_write(std::uint8_t reg, std::uint8_t value) {
        written |= Psg::counts(reg) ? unsigned{chip_psg} : 0u;
        play.psg_write(reg, value);
    }
    void scc_write(std::uint8_t reg, std::uint8_t value) {
        written |= Scc::counts(reg) ? unsigned{chip_scc} : 0u;
        play.scc_write(reg, value);
    }
    void opll_write(std::uint8_t reg, std::uint8_t value) {
        written |= Opll::counts(reg) ? unsigned{chip_opll} : 0u;
        play.opll_write(reg, value);
    }
    static void pass_interrupts(std::uint64_t) {}
    static constexpr bool output_failed() { return false; }
};

}  // namespace

HeaderRead read_header(SoundLogReader& reader, SoundLogHeader& header) {
    for (std::uint8_t& byte : header.bytes) {
        const int value = next_byte(reader, false);
        if (value < 0) return reader.failed ? HeaderRead::failed : HeaderRead::short_file;
        byte = static_cast<std::uint8_t>(value);
    }
    return HeaderRead::ok;
}

void convert_sound_log(SoundLogReader& reader, Chips& chips) { read_records(reader, chips); }

unsigned scan_sound_log(SoundLogReader& reader, ChipPlay& play) {
    WrittenChips chips{play};
    read_records(reader, chips);
    return chips.written;
}

}  // namespace regtune
