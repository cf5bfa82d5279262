// The VGM input: a VGM or VGZ file converted through the chips' door like a
// sound log. See input/vgm_format.h for the file and input/vgm_timing.h for
// how its sample times become interrupts.
//
// A conversion takes two steps, between which the driver writes the start of
// the MIDI file: prepare_vgm reads the header and, when the source can rewind,
// the whole data stream once (the chips written and those that play, the
// frame of the batches, the GD3 tag), and settles the chips, the tempo and
// the frame;
// convert_vgm_body then converts the data into the chips.
#pragma once

#include <cstdint>

#include "chips/chips.h"
#include "input/chip_play.h"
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
    bool sn76489 = false;          // on the PSG's channels
    unsigned chips_written = 0;    // found by the first pass (chip_* bits)
    unsigned chips_looked_at = 0;  // the chips the first pass found playing or not: those left open
    unsigned chips_played = 0;     // of them, those whose conversion alone holds a note
    std::uint64_t scc_notes = 0;   // the SCC and the OPLL both playing: the notes of each
    std::uint64_t opll_notes = 0;
    VgmChipSet other_named = 0;    // other chips the header gives a clock for
    VgmChipSet other_written = 0;  // other chips the first pass found commands of
    std::int32_t ifreq = 0;        // the interrupt frequency: the envelope's speed
    std::uint32_t tempo = 0;       // microseconds per quarter note
    std::uint64_t frame = 0;       // samples between interrupts, fixed point
    VgmTiming timing;              // how the interrupts are counted
    bool has_tag = false;
    VgmTag tag;
    // -loops: the passes of the loop to play (0: the data as stored, no
    // markers), and why a -loops given was not followed.
    int loop_passes = 0;
    Report::LoopsIgnored loops_ignored = Report::LoopsIgnored::no;
};

struct VgmInput {
    Source* source = nullptr;  // read again for each pass of a loop
    VgmBytes bytes;
    VgmHeader header;
    VgmPlan plan;
    bool scanned = false;
    Fault fault = Fault::none;        // what made the header unusable
    std::uint64_t data_end = 0;       // where the first pass found the end command (or the end of the file)
    bool loop_cut = false;            // -loops: the first pass found a command or a data block across the loop offset
    FrameFinder finder;               // the writes of the PSG, the SCC and the OPLL
    FrameFinder finder_with_sn76489;  // and of the SN76489, once it writes
    PitchTable psg_table{};
    PitchTable fm_table{};  // the SCC's or the OPLL's
};

// Reads the header and, when `input` can rewind, the first pass; leaves the
// reader at the start of the data and settles vgm.plan. Status::ok, or the
// refusal of the input. `gzip`: the bytes are gzip-compressed.
Status prepare_vgm(VgmInput& vgm, Source& input, bool gzip, const Options& options);

// Why a VGM could not be read, where the source itself did not fail: a
// damaged header (vgm.fault), else damaged or cut-short gzip data.
Fault input_fault(const VgmInput& vgm);

enum class VgmEnd { end, bad_command, failed };

struct VgmBody {
    VgmEnd end = VgmEnd::end;
    unsigned chips_written = 0;  // seen while converting (chip_* bits)
    std::uint64_t bad_command_offset = 0;
};

// Converts the data into `chips`, whose `on` holds the plan's chips and
// whose set-up has been written: the pitch tables of other clocks, every
// command to the end, and the interrupts up to the end of the music. The
// rest of a VGZ is then read to check its trailer: a damaged one is
// VgmEnd::failed.
VgmBody convert_vgm_body(VgmInput& vgm, Chips& chips);

}  // namespace regtune
