// What the command line needs of the file layer beyond the library's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "regtune/regtune.h"

namespace regtune {

// Told of every block a conversion reads from its input file, to show how
// far it is: start() with the file's size (0 when it has none, as a pipe),
// then read() with each block.
class ReadMeter {
public:
    virtual ~ReadMeter() = default;
    virtual void start(std::uint64_t size) = 0;
    virtual void read(const std::uint8_t* data, std::size_t size) = 0;
};

// convert_file, with `meter` (or none) told of the input's reads.
Status convert_file_metered(const char* input_path, const char* output_path, const Options& options, Report* report,
                            ReadMeter* meter);

// convert_file for an output that a run of many files names in its folder:
// a symbolic link at that name is refused (Fault::output_is_link), never
// followed, so that no link already there can lead the file out of it;
// `meter` (or none) is told of the input's reads.
Status convert_into_folder(const char* input_path, const char* output_path, const Options& options, Report* report,
                           ReadMeter* meter);

// True when `path` ("-" included) is the file that standard output writes:
// the MIDI file would be corrupted by any message printed there.
bool names_standard_output(const char* path);

// For the rest of the program: SIGINT, SIGTERM and SIGHUP remove the
// temporary file of an output being written and exit with status 128 plus
// the signal's number, and SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
// SIGPROF and SIGXCPU remove it and end the program as they would have
// (each where it is not ignored already). Once the new file has been renamed
// into place, none of them ends the program any more: it ends with the
// status of its conversion. SIGXFSZ is ignored, so that a write beyond the
// file-size limit fails and is reported.
void end_on_signals();

// For a run of many outputs: a signal ends it even once a new file has been
// renamed into place, since the others are not done.
void keep_signals_ending_the_run();

// The name of the file at `path` without its folders and its extension
// ("songs/intro.vgz" gives "intro").
std::string file_stem(const char* path);

}  // namespace regtune
