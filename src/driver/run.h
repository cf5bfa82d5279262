// Everything one conversion owns: the chips with the voice layer and the
// MIDI writer beneath them, and the input reader. A fresh Run is a fresh
// conversion; nothing outlives it.
#pragma once

#include <memory>

#include "chips/chips.h"
#include "input/sound_log.h"
#include "midi/tracks.h"
#include "regtune/regtune.h"

namespace regtune {

struct Run {
    explicit Run(const ChipSettings& s) : chips(s) {}

    Chips chips;
    SoundLogReader reader;
    // -chippitch on a sound log: the SCC's or the OPLL's table, at an MSX's clocks.
    std::unique_ptr<PitchTable> chip_pitch_table;
    Fault fault = Fault::none;         // why the input or the output failed, where known
    std::unique_ptr<TrackSet> tracks;  // a format 1 file (Options::tracks)
};

// The chips and the MIDI events the options ask for.
ChipSettings chip_settings(const Options& options);

// The input's format found by its first bytes, then the MIDI file around a
// sound log's records or a VGM's data: header checks, the interrupt
// frequency, the MIDI prologue, the set-up, the body, the silencing at its
// end, the end of track and the track length.
Status run_input(Run& run, Source& input, Sink& output, const Options& options, Report* report);

}  // namespace regtune
