// regtune [options] -o FOLDER FILE...: many conversions in one process.
#pragma once

#include "driver/command_line.h"

namespace regtune {

// Converts every input of `line` into its folder, as FILE.mid, on
// `line.jobs` threads (0: one per processor). A zip archive stands for every
// file inside it that is a sound log, a VGM or a VGZ by its first bytes;
// other files in it are passed over with a note. Each failure is named on
// the error stream, and the last line there counts the files converted and
// failed. Returns 0 when every file was converted, else the exit status of
// the first failure in the order of the inputs.
int run_batch(const CommandLine& line);

}  // namespace regtune
