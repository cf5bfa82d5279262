// What the command line needs of the file layer beyond the library's header.
#pragma once

#include <string>

namespace regtune {

// True when `path` ("-" included) is the file that standard output writes:
// the MIDI file would be corrupted by any message printed there.
bool names_standard_output(const char* path);

// For the rest of the program: SIGINT, SIGTERM and SIGHUP remove the
// temporary file of an output being written and exit with status 128 plus
// the signal's number (where they are not ignored already); SIGXFSZ is
// ignored, so that a write beyond the file-size limit fails and is reported.
void end_on_signals();

// The name of the file at `path` without its folders and its extension
// ("songs/intro.vgz" gives "intro").
std::string file_stem(const char* path);

}  // namespace regtune
