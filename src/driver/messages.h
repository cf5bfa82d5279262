// Everything the command line says, as data: each message's text and the
// stream it goes to. The program prints them, the runs of many files take
// their lines, and the page shows them as the program would print them.
#pragma once

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "regtune/regtune.h"

namespace regtune {

enum class Stream { standard_output, error_stream };

struct Message {
    std::string text;  // whole lines, each ended by '\n'
    Stream stream;
};

// The two lines before every other message on standard output (-q leaves
// them out), and --version's line.
const char* banner_text();
const char* version_text();

// The usage text, naming the program `program`; --help's text with every option.
std::string usage_text(const char* program);
std::string help_text(const char* program);

// The one line, "regtune: " to the newline, that says why a command line is
// refused (see first_problem); empty for a command line that is not.
std::string reason_text(const CommandLine& line);

// The one line after the reason that says what was most likely meant: -o
// FOLDER for many file names, the option an unknown one resembles, a count
// that is no number or took a file name; empty where there is no hint.
std::string hint_text(const CommandLine& line);

// What a refused command line prints: the note on an -ifreq value without
// digits, the reason and its hint, the usage text (on standard output, unless that is the
// MIDI file) and where to find every option.
std::vector<Message> refusal_messages(const CommandLine& line, const char* program, bool stdout_is_output);

// What the program prints once a conversion of the command line's input and
// output ended with `status`, after the note on -ifreq: the message of the
// status (on standard output unless that is the MIDI file, where it goes to
// the error stream after "regtune: " with its names made readable), why it
// failed, and the notes: -loops that changed nothing, the chips the input
// writes to that were not converted (unless an option turned them off; where
// a first pass chose the chips, those that play), what a VGM holds besides,
// and a MIDI file without a note.
std::vector<Message> conversion_messages(const CommandLine& line, Status status, const Report& report,
                                         const char* program, bool stdout_is_output);

// The note on an -ifreq value without digits, as a message, or none.
std::vector<Message> ifreq_messages(const CommandLine& line);
// That note as a line of the error stream, or empty.
std::string ifreq_note(const CommandLine& line);

// The notes on what a VGM named `input` holds that was not converted, and on
// music in which no regular interrupt was found, one line each; empty for
// none.
std::string vgm_notes(const char* input, const Report& report);

// The lines of the error stream for one file of a run of many (-o), named
// `name` and converted into `output`.
std::string batch_messages(const CommandLine& line, const std::string& name, const std::string& output, Status status,
                           const Report& report);

// "regtune: out of memory".
const char* out_of_memory_text();

}  // namespace regtune
