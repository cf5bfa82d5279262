// Which chips a conversion converts: the choice the options make for each
// chip, the input's format and the chips that play in it (input/chip_play.h).
#pragma once

#include "regtune/regtune.h"

namespace regtune {

enum class InputFormat { sound_log, vgm };

// The chips the options themselves decide, as chip_* bits: those turned on
// and those turned off. The SCC and the OPLL share MIDI channels, so the one
// turned on turns the other off when the options leave that one open. A chip
// in neither set is left to the input.
struct ChipChoice {
    unsigned on = 0;
    unsigned off = 0;
};
ChipChoice chosen_chips(const Options& options);

// Writes into each chip the options leave open what they imply for it: the
// OPLL off when the SCC is on, and the SCC off when the OPLL is on. The
// command line settles the choice after each chip option, so that -scc
// decides the OPLL too, whatever comes after it.
void settle_chip_choice(Options& options);

// False when the options turn on both the SCC and the OPLL.
bool chip_choice_valid(const Options& options);

// The chips whose choice waits for what plays in the input: those the
// options leave open, for a VGM or with follow_input; none for a sound log
// without it, whose open chips take their default.
unsigned chips_left_to_input(const Options& options, InputFormat format);

// The chips converted, for an input of `format` in which the chips of
// `found` play (or, for a VGM read once, are given a clock): the options'
// choice, and for a chip they leave open the format's default (a sound log:
// the PSG alone) or, for a VGM or with follow_input, whether it is found.
// May hold both the SCC and the OPLL, which the caller refuses. The PSG's
// MIDI channels take one chip: the PSG, or an SN76489 found where no PSG is
// (where neither is found, an SN76489 of `written`, the chips written to,
// where no PSG is written to).
unsigned resolve_chips(const Options& options, InputFormat format, unsigned found, unsigned written = 0);

}  // namespace regtune
