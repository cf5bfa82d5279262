// The first pass of -auto over a sound log: which chips its records write
// to, and which of them play.
#pragma once

#include "input/chip_play.h"
#include "regtune/regtune.h"

namespace regtune {

// Reads `input` to its end and sets `chips` to the chips (chip_* bits) that
// complete records of its body write to, through the record decoder and by
// the writes each chip counts (Psg::counts ...), as a conversion notes
// them, and hands every write to `play`. False when the input is no sound
// log the conversion would read (a short header, no signature, a version
// above 16; found before anything after the header is read) or fails while
// it is read: the conversion then says so itself.
bool find_sound_log_chips(Source& input, ChipPlay& play, unsigned& chips);

}  // namespace regtune
