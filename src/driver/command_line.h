// The command line: regtune [options] <PSG file> <midi file>
#pragma once

#include <cstdint>

#include "regtune/regtune.h"

namespace regtune {

struct CommandLine {
    Options options;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    int positional = 0;
    bool error = false;  // an unknown option, a third file, a bad or missing -ifreq value
};

// Reads a decimal "-ifreq" value: leading white space, an optional sign, the
// digits up to the first other character; no digits means 0, "not given".
// False when the value is negative, 1, or above 65537.
bool parse_ifreq(const char* text, std::int32_t& ifreq);

CommandLine scan_arguments(int argc, const char* const* argv);

// True when the scan's result cannot be converted.
bool refused(const CommandLine& line);

// The whole program: banner, command line, conversion, messages. Returns the
// exit status.
int run_command_line(int argc, const char* const* argv);

}  // namespace regtune
