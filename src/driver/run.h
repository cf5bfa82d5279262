// Everything one conversion owns: its settings, the chips with the voice
// layer and the MIDI writer beneath them, and the input reader. A fresh Run
// is a fresh conversion; nothing outlives it.
#pragma once

#include <cstdint>
#include <memory>

#include "chips/chips.h"
#include "input/sound_log.h"
#include "midi/tracks.h"
#include "regtune/regtune.h"

namespace regtune {

struct RunSettings {
    ChipSettings chips;
    std::int32_t ifreq = 0;  // interrupts per second; 0 until settled
};

struct Run {
    explicit Run(const RunSettings& s) : settings(s), chips(s.chips) {}

    RunSettings settings;
    Chips chips;
    SoundLogReader reader;
    // -chippitch on a sound log: the SCC's or the OPLL's table, at an MSX's clocks.
    std::unique_ptr<PitchTable> chip_pitch_table;
    Fault fault = Fault::none;         // why the input or the output failed, where known
    std::unique_ptr<TrackSet> tracks;  // a format 1 file (Options::tracks)
};

RunSettings settings_from(const Options& options);

// The whole conversion on a fresh run: header checks, the interrupt
// frequency, the MIDI prologue, the set-up, the body, the silencing at its
// end, the end of track and the track length.
Status run_conversion(Run& run, Source& input, Sink& output);

// The input's format found by its first bytes, then the conversion of a
// sound log (run_conversion) or of a VGM.
Status run_input(Run& run, Source& input, Sink& output, const Options& options, Report* report);

}  // namespace regtune
