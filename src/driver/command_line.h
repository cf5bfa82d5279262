// The command line: regtune [options] <PSG file> <midi file>
#pragma once

#include <cstdint>
#include <string>

#include "regtune/regtune.h"

namespace regtune {

// The first thing wrong with a command line, in the order of its arguments.
enum class Problem {
    none,
    unknown_option,      // culprit: the option
    missing_ifreq,       // -ifreq is the last argument
    ifreq_out_of_range,  // culprit: the value
    extra_name,          // culprit: the third file name
};

// All the chips, as chip_* bits.
constexpr unsigned all_chips = chip_psg | chip_scc | chip_opll;

struct CommandLine {
    Options options;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    int positional = 0;
    bool error = false;  // an unknown option, a third file, a bad or missing -ifreq value
    Problem problem = Problem::none;
    const char* culprit = nullptr;
    unsigned turned_off = 0;  // chip_* bits: turned off by -nopsg, -noscc, -noopll, or by -scc or -opll the other one
    bool quiet = false;       // -q: no banner
    bool help = false;        // --help or -h came first of the two requests
    bool version = false;     // --version came first
};

// Reads a decimal "-ifreq" value: leading white space, an optional sign, the
// digits up to the first other character; no digits means 0, "not given".
// False when the value is negative, 1, or above 65537.
bool parse_ifreq(const char* text, std::int32_t& ifreq);

CommandLine scan_arguments(int argc, const char* const* argv);

// True when the scan's result cannot be converted.
bool refused(const CommandLine& line);

// The notes on what a VGM named `input` holds that was not converted, and on
// music in which no regular interrupt was found, one line each; empty for
// none.
std::string vgm_notes(const char* input, const Report& report);

// The whole program: banner, command line, conversion, messages. Returns the
// exit status.
int run_command_line(int argc, const char* const* argv);

}  // namespace regtune
