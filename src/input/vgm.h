// The VGM input: a VGM or VGZ file converted through the same chip
// translators as the sound log. See input/vgm_format.h for the file and
// input/vgm_timing.h for how its sample times become interrupts.
#pragma once

#include "regtune/regtune.h"

namespace regtune {

struct Run;

// Converts the VGM that `input` holds from its first byte (gzip-compressed
// when `gzip` is set) on a fresh run whose settings come from `options`.
Status convert_vgm(Run& run, Source& input, bool gzip, Sink& output, const Options& options, Report* report);

}  // namespace regtune
