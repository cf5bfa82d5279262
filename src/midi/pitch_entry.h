// What a pitch table holds for each pitch key: the MIDI note and the pitch
// bend that sound the chip's pitch. The tables themselves belong to the
// chips (chips/pitch_table.h); the voice layer is handed one per channel.
#pragma once

#include <cstdint>

namespace regtune {

struct PitchEntry {
    std::uint16_t note;  // 0 for a pitch too low for MIDI or none
    std::uint16_t bend;  // 14 bits, 4096 to the octave, 8192 the centre
};

}  // namespace regtune
