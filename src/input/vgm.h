// The VGM input: a VGM or VGZ file converted through the chips' door like a
// sound log. See input/vgm_format.h for the file and input/vgm_timing.h for
// how its sample times become interrupts.
//
// A conversion takes two steps, between which the driver writes the start of
// the MIDI file: prepare_vgm reads the header and, when the source can rewind,
// the whole data stream once (the chips written, the frame of the batches,
// the GD3 tag), and settles the chips, the tempo and the frame;
// convert_vgm_body then converts the data into the chips.
#pragma once

#include <cstdint>

#include "chips/chips.h"
#include "input/vgm_bytes.h"
#include "input/vgm_chips.h"
#include "input/vgm_format.h"
#include "input/vgm_timing.h"
#include "regtune/regtune.h"

namespace regtune {

struct VgmPlan {
    bool psg = false;
    bool scc = false;
    bool opll = false;
    unsigned chips_written = 0;    // found by the first pass (chip_* bits)
    VgmChipSet other_named = 0;    // other chips the header gives a clock for
    VgmChipSet other_written = 0;  // other chips the first pass found commands of
    std::int32_t ifreq = 0;        // the interrupt frequency: the envelope's speed
    std::uint32_t tempo = 0;       // microseconds per quarter note
    std::uint64_t frame = 0;       // samples between interrupts, fixed point
    VgmTiming timing;              // how the interrupts are counted
    bool has_tag = false;
    VgmTag tag;
};

struct VgmInput {
    VgmBytes bytes;
    VgmHeader header;
    VgmPlan plan;
    bool scanned = false;
    FrameFinder finder;
    PitchTable psg_table{};
    PitchTable fm_table{};  // the SCC's or the OPLL's
};

// Reads the header and, when `input` can rewind, the first pass; leaves the
// reader at the start of the data and settles vgm.plan. Status::ok, or the
// refusal of the input. `gzip`: the bytes are gzip-compressed.
Status prepare_vgm(VgmInput& vgm, Source& input, bool gzip, const Options& options);

enum class VgmEnd { end, bad_command, failed };

struct VgmBody {
    VgmEnd end = VgmEnd::end;
    unsigned chips_written = 0;  // seen while converting (chip_* bits)
    std::uint64_t bad_command_offset = 0;
};

// Converts the data into `chips`, whose `on` holds the plan's chips and
// whose set-up has been written: the pitch tables of other clocks, every
// command to the end, and the interrupts up to the end of the music.
VgmBody convert_vgm_body(VgmInput& vgm, Chips& chips);

}  // namespace regtune
