#include "chips/opll.h"

#include "chips/pitch_table.h"
#include "driver/run.h"
#include "midi/channel_voice.h"

namespace regtune {

namespace {

constexpr std::uint8_t rhythm_mode_bit = 0x20;
constexpr std::uint8_t drum_key_mask = 0x1F;
constexpr std::uint8_t key_on_bit = 0x10;
constexpr std::uint8_t block_fnum_high_mask = 0x0F;
constexpr std::uint8_t rhythm_not_started = 0x80;
constexpr std::uint8_t drum_status = 0x99;  // note on, percussion channel
constexpr int first_rhythm_channel = 6;
constexpr int drums = 5;

const std::uint8_t& mirror(const Run& run, int reg) { return run.register_mirror.opll.reg[reg]; }

// The attenuation of drum 1-5 as the mirror holds it now.
int drum_volume(const Run& run, int drum) {
    switch (drum) {
    case 1: return mirror(run, 0x37) >> 4;    // hi-hat
    case 2: return mirror(run, 0x38) & 0x0F;  // top cymbal
    case 3: return mirror(run, 0x38) >> 4;    // tom
    case 4: return mirror(run, 0x37) & 0x0F;  // snare drum
    default: return mirror(run, 0x36) & 0x0F; // bass drum
    }
}

void opll_set_period(Run& run, int ch, int block_fnum) {
    set_period(run, static_cast<std::uint8_t>(ch), static_cast<std::uint16_t>(opll_key_base + block_fnum));
}

void opll_set_key_on(Run& run, int ch, int key_on) {
    set_gate(run, static_cast<std::uint8_t>(ch), key_on == 0 ? 1 : 0);
}

std::uint8_t rhythm_velocity(const Run& run, int drum) {
    return static_cast<std::uint8_t>(127 - 3 * drum_volume(run, drum));
}

void rhythm_keys(Run& run, std::uint8_t bits) {
    OpllState& st = run.opll;
    for (int drum = 1; drum <= drums; ++drum) {
        const std::uint8_t b = static_cast<std::uint8_t>(1 << (drum - 1));
        if (st.rhythm_state == rhythm_not_started || ((st.rhythm_state ^ bits) & b)) {
            const std::uint8_t velocity = bits & b ? rhythm_velocity(run, drum) : 0;
            write_event(run.writer, drum_status, drum_notes[drum], velocity);
        }
    }
    st.rhythm_state = bits;
}

void write_rhythm(Run& run, std::uint8_t value) {
    run.opll.rhythm_mode = value & rhythm_mode_bit;
    if (run.opll.rhythm_mode) {
        for (int ch = first_rhythm_channel; ch < opll_channels; ++ch) {
            note_off(run, static_cast<std::uint8_t>(ch));
        }
        rhythm_keys(run, value & drum_key_mask);
    } else {
        rhythm_keys(run, 0);
    }
}

}  // namespace

void opll_write(Run& run, std::uint8_t reg, std::uint8_t value) {
    if (reg >= opll_registers) return;
    run.register_mirror.opll.reg[reg] = value;
    const int n = reg & 0x0F;
    const int group = reg >> 4;
    if (group == 0) {
        if (reg == opll_rhythm) write_rhythm(run, value);
        return;
    }
    if (n >= opll_channels) return;
    if (run.opll.rhythm_mode && n >= first_rhythm_channel) return;
    switch (group) {
    case 1:
        opll_set_period(run, n, (mirror(run, 0x20 + n) & block_fnum_high_mask) << 8 | value);
        return;
    case 2:
        opll_set_key_on(run, n, value & key_on_bit);
        opll_set_period(run, n, (value & block_fnum_high_mask) << 8 | mirror(run, 0x10 + n));
        return;
    default:
        set_program(run, static_cast<std::uint8_t>(n), opll_program_map[value >> 4]);
        set_level(run, static_cast<std::uint8_t>(n), 15 - (value & 0x0F));
        return;
    }
}

}  // namespace regtune
