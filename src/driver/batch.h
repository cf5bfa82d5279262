// regtune [options] -o FOLDER FILE...: many conversions in one process.
#pragma once

#include <cstdint>

#include "driver/command_line.h"

namespace regtune {

struct BatchLimits {
    // What the MIDI files of the members of one zip archive may hold
    // together: as much as one MIDI file's track can, so that a small
    // archive cannot fill a disk.
    std::uint64_t pack_output = std::uint64_t{4} << 30;
};

// Converts every input of `line` into its folder, as FILE.mid, on
// `line.jobs` threads (0: one per processor). A zip archive stands for every
// file inside it that is a sound log, a VGM or a VGZ by its first bytes;
// other files in it are passed over with a note. A member is converted only
// when it is read to its end and its CRC-32 and size are those of the
// archive's directory. When the members of one archive would write more
// than `limits.pack_output` bytes together, the member that would pass it
// fails, and no further job starts. Each failure is named on
// the error stream, and the last line there counts the files converted and
// failed. Returns 0 when every file was converted, else the exit status of
// the first failure in the order of the inputs.
int run_batch(const CommandLine& line, const BatchLimits& limits);
int run_batch(const CommandLine& line);

}  // namespace regtune
