#include "chips/opll.h"

namespace regtune {

namespace {

constexpr std::uint8_t rhythm_mode_bit = 0x20;
constexpr std::uint8_t drum_key_mask = 0x1F;
constexpr std::uint8_t rhythm_not_started = 0x80;
constexpr std::uint8_t drum_status = 0x99;  // note on, percussion channel
constexpr int drums = 5;

// The attenuation of drum 1-5 as the mirror holds it now.
int drum_volume(const Run& run, int drum) {
    switch (drum) {
    case 1: return opll_mirror(run, 0x37) >> 4;     // hi-hat
    case 2: return opll_mirror(run, 0x38) & 0x0F;   // top cymbal
    case 3: return opll_mirror(run, 0x38) >> 4;     // tom
    case 4: return opll_mirror(run, 0x37) & 0x0F;   // snare drum
    default: return opll_mirror(run, 0x36) & 0x0F;  // bass drum
    }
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

}  // namespace

void opll_write_rhythm(Run& run, std::uint8_t value) {
    run.opll.rhythm_mode = value & rhythm_mode_bit;
    if (run.opll.rhythm_mode) {
        for (int ch = opll_first_rhythm_channel; ch < opll_channels; ++ch) {
            note_off(run, static_cast<std::uint8_t>(ch));
        }
        rhythm_keys(run, value & drum_key_mask);
    } else {
        rhythm_keys(run, 0);
    }
}

void opll_silence(Run& run) {
    opll_write(run, opll_rhythm, 0);
    for (int ch = 0; ch < opll_channels; ++ch) {
        opll_write(run, static_cast<std::uint8_t>(opll_key_block + ch), 0);
    }
}

}  // namespace regtune
