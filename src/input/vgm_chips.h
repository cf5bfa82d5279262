// The chips a VGM can write to besides the PSG, the SCC, the OPLL and the
// SN76489, which are not converted: second chips of those four, every other
// chip of the format, each known by its header clock field and its commands,
// and the SN76489 itself where a PSG takes its MIDI channels, for the notes
// that say what a file holds and the conversion leaves out.
#pragma once

#include <array>
#include <cstdint>

#include "input/vgm_format.h"

namespace regtune {

// One bit per chip of vgm_other_chip_names.
using VgmChipSet = std::uint64_t;

enum VgmOtherChip : int {
    vgm_second_psg,
    vgm_second_scc,
    vgm_second_opll,
    vgm_first_other,  // the other chips of the format from here on
    vgm_sn76489 = vgm_first_other,
    vgm_second_sn76489,
    vgm_t6w28,
};

// "second PSG", "SN76489" ...: the chip's name, and the indefinite article
// said before it ("a", "an").
const char* vgm_other_chip_name(int chip);
const char* vgm_other_chip_article(int chip);
constexpr int vgm_other_chip_count = 43;

// The chip each command byte writes to, as a set of one or none; the PSG's,
// the SCC's, the OPLL's and the SN76489's own commands give none (their
// second chips are told by the command's second byte, by A1 or by 30).
extern const std::array<VgmChipSet, 256> vgm_command_chips;

// The chips, other than the PSG, the SCC and the OPLL, whose clocks the
// header gives (bytes past the data start are zero): an SN76489 among them,
// converted or not.
VgmChipSet vgm_header_chips(const VgmHeaderBytes& header);

}  // namespace regtune
