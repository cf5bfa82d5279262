// The command line: regtune [options] <PSG file> <midi file>, or with -o
// regtune [options] -o FOLDER FILE...; "--" ends the options.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "regtune/regtune.h"

namespace regtune {

// Each chip as the notes name it, with its article, and the option that
// converts it.
struct ChipName {
    unsigned chip;
    const char* name;
    const char* option;
};

inline constexpr ChipName chip_names[] = {
    {chip_psg, "the PSG", "-psg"}, {chip_scc, "the SCC", "-scc"}, {chip_opll, "the OPLL", "-opll"}};

// The options that take the next word as their value, whatever it looks
// like, by their names after the dash; -o and -j only where a run of many
// files can be given (the program's command line, not the page's).
struct ValueOption {
    const char* name;
    bool batch_only;
};

inline constexpr ValueOption value_options[] = {{"ifreq", false}, {"loops", false}, {"o", true}, {"j", true}};

// True when the option `name` (after its dash) takes a value.
bool takes_value(const char* name);

// The first thing wrong with a command line: a word, in the order of the
// arguments; then what the whole line lacks or cannot do, in this order.
enum class Problem {
    none,
    unknown_option,       // culprit: the option
    missing_ifreq,        // -ifreq is the last argument
    ifreq_out_of_range,   // culprit: the value
    extra_name,           // culprit: the third file name
    missing_loops,        // -loops is the last argument
    loops_out_of_range,   // culprit: the value
    missing_folder,       // -o is the last argument
    missing_jobs,         // -j is the last argument
    jobs_out_of_range,    // culprit: the value
    jobs_without_folder,  // -j without -o
    missing_input,        // no file name
    missing_output,       // one file name, without -o
    scc_with_opll,        // the SCC and the OPLL both turned on
    auto_on_pipe,         // -auto must read standard input twice, and it is no file
};

// The most conversions -j runs at once.
constexpr int most_jobs = 1024;

struct CommandLine {
    Options options;
    const char* input_path = nullptr;
    const char* output_path = nullptr;
    int positional = 0;
    Problem problem = Problem::none;  // the first word that is wrong: an unknown option, a bad value, a third file
    const char* culprit = nullptr;
    const char* ifreq_value = nullptr;  // the word the last -ifreq took as its value
    bool quiet = false;                 // -q: no banner
    bool help = false;                  // --help or -h came first of the two requests
    bool version = false;               // --version came first
    // -o FOLDER: every file name is an input, converted into the folder.
    const char* output_folder = nullptr;
    std::vector<const char*> inputs;
    int jobs = 0;                // -j: conversions at once; 0, not given: one per processor
    bool batch_options = false;  // -o and -j are options of this command line
};

// Converts the inputs of a command line with -o; returns the exit status.
using BatchRunner = int (*)(const CommandLine& line);

// Reads a decimal "-ifreq" value: leading white space, an optional sign, the
// digits up to the first other character; no digits means 0, "not given".
// False when the value is negative, 1, or above 65537.
bool parse_ifreq(const char* text, std::int32_t& ifreq);

// Reads a "-loops" value: 1 to 99, digits only.
bool parse_loops(const char* text, int& loops);

// A zip archive by its first bytes: a local file header, or the end of the
// central directory of an empty archive.
bool is_zip(const char* path);

CommandLine scan_arguments(int argc, const char* const* argv);
// The same, with -o and -j understood when `batch` is set.
CommandLine scan_arguments(int argc, const char* const* argv, bool batch);

// The chips an option turned off (chip_* bits): by -nopsg, -noscc, -noopll,
// or by -scc or -opll the other one; the notes leave them out.
unsigned turned_off(const CommandLine& line);

// The one list of refusals: the first reason the scan's result cannot be
// converted, or Problem::none. refused() is true for any.
Problem first_problem(const CommandLine& line);
bool refused(const CommandLine& line);

// True when a file name is missing because -ifreq took a word without
// digits, which is not an option, as its value: most likely the file name.
bool ifreq_took_a_name(const CommandLine& line);
// True when the -ifreq value has no digits, so it counts as not given, and
// a refusal does not say so already.
bool ifreq_without_digits(const CommandLine& line);

// The whole program: banner, command line, conversion, messages. Returns the
// exit status. Without a `batch` runner, -o is an unknown option.
int run_command_line(int argc, const char* const* argv, BatchRunner batch = nullptr);

}  // namespace regtune
