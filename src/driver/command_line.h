// The command line: regtune [options] <PSG file> <midi file>
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "regtune/regtune.h"

namespace regtune {

// Each chip as the notes name it, with the option that converts it.
struct ChipName {
    unsigned chip;
    const char* name;
    const char* option;
};

inline constexpr ChipName chip_names[] = {
    {chip_psg, "PSG", "-psg"}, {chip_scc, "SCC", "-scc"}, {chip_opll, "OPLL", "-opll"}};

// The first thing wrong with a command line, in the order of its arguments.
enum class Problem {
    none,
    unknown_option,      // culprit: the option
    missing_ifreq,       // -ifreq is the last argument
    ifreq_out_of_range,  // culprit: the value
    extra_name,          // culprit: the third file name
    missing_loops,       // -loops is the last argument
    loops_out_of_range,  // culprit: the value
    missing_folder,      // -o is the last argument
    missing_jobs,        // -j is the last argument
    jobs_out_of_range,   // culprit: the value
};

// The most conversions -j runs at once.
constexpr int most_jobs = 1024;

struct CommandLine {
    Options options;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    int positional = 0;
    bool error = false;  // an unknown option, a third file, a bad or missing -ifreq value
    Problem problem = Problem::none;
    const char* culprit = nullptr;
    const char* ifreq_value = nullptr;  // the word the last -ifreq took as its value
    unsigned turned_off = 0;  // chip_* bits: turned off by -nopsg, -noscc, -noopll, or by -scc or -opll the other one
    bool quiet = false;       // -q: no banner
    bool help = false;        // --help or -h came first of the two requests
    bool version = false;     // --version came first
    // -o FOLDER: every file name is an input, converted into the folder.
    const char* output_folder = nullptr;
    std::vector<const char*> inputs;
    int jobs = 0;  // -j: conversions at once; 0, not given: one per processor
};

// Converts the inputs of a command line with -o; returns the exit status.
using BatchRunner = int (*)(const CommandLine& line);

// Reads a decimal "-ifreq" value: leading white space, an optional sign, the
// digits up to the first other character; no digits means 0, "not given".
// False when the value is negative, 1, or above 65537.
bool parse_ifreq(const char* text, std::int32_t& ifreq);

// Reads a "-loops" value: 1 to 99, digits only.
bool parse_loops(const char* text, int& loops);

CommandLine scan_arguments(int argc, const char* const* argv);
// The same, with -o and -j understood when `batch` is set.
CommandLine scan_arguments(int argc, const char* const* argv, bool batch);

// True when the scan's result cannot be converted.
bool refused(const CommandLine& line);

// The note for an -ifreq value without digits, which counts as not given
// (a line of the error stream), or empty.
std::string ifreq_note(const CommandLine& line);
// The notes on what a VGM named `input` holds that was not converted, and on
// music in which no regular interrupt was found, one line each; empty for
// none.
std::string vgm_notes(const char* input, const Report& report);

// The whole program: banner, command line, conversion, messages. Returns the
// exit status. Without a `batch` runner, -o is an unknown option.
int run_command_line(int argc, const char* const* argv, BatchRunner batch = nullptr);

}  // namespace regtune
