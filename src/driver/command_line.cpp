#include "driver/command_line.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "driver/diagnostic_text.h"
#include "driver/file_io.h"
#include "input/vgm_chips.h"

namespace regtune {

namespace {

constexpr const char* banner =
    "REGTUNE 2.01: PSG to MIDI converter\n"
    "Turns PSG, SCC and OPLL register logs into Standard MIDI Files\n";

constexpr const char* option_list =
    "Available options are:\n"
    "-psg            - Enable PSG (default)\n"
    "-nopsg          - Disable PSG\n"
    "-scc            - Enable SCC\n"
    "-noscc          - Disable SCC (default)\n"
    "-opll           - Enable OPLL\n"
    "-noopll         - Disable OPLL (default)\n"
    "-ifreq <value>  - Set interrupt frequency (default=50Hz)\n"
    "-nowheel        - Disable pitch wheel events\n"
    "-wheel          - Enable pitch wheel events (default)\n";

constexpr const char* option_note = "Enabling both SCC and OPLL is not possible\n";

// What --help adds after its usage line: what the program reads.
constexpr const char* input_help =
    "Converts a PSG sound log, a VGM or a VGZ (a gzip-compressed VGM) into a Standard MIDI File;\n"
    "the input's first bytes tell which it is.\n";

constexpr const char* see_help = "regtune: see 'regtune --help' for every option\n";

// The options that came after the ones above, listed by --help with them.
constexpr const char* more_option_help =
    "-auto           - Enable the chips the input writes to\n"
    "-bendrange      - Set pitch wheel range to 24 semitones\n"
    "-chippitch      - Take notes and bends from the pitch each chip plays\n"
    "-tracks         - Write format 1, one named track per chip channel\n"
    "-loops <n>      - Play a VGM's loop n times (1 to 99), with markers\n"
    "-o <folder>     - Convert every file named into the folder\n"
    "-j <n>          - With -o: convert n files at once (default: all cores)\n"
    "-q              - Leave out the banner\n"
    "-h, --help      - Show this help and exit\n"
    "--version       - Show the version and exit\n";

constexpr const char* dash_help = "A file name of - reads standard input or writes standard output\n";

constexpr const char* version_line = "regtune " REGTUNE_VERSION "\n";

constexpr const char* out_of_memory_message = "regtune: out of memory\n";

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when an -ifreq value starts with digits, after white space and a sign.
bool has_digits(const char* text) {
    while (is_space(*text)) ++text;
    if (*text == '+' || *text == '-') ++text;
    return is_digit(*text);
}

// True when a file name is missing because -ifreq took a word without digits,
// which is not an option, as its value: most likely the file name itself.
bool ifreq_took_a_name(const CommandLine& line) {
    const char* value = line.ifreq_value;
    const bool missing = line.input_path == nullptr || line.output_path == nullptr;
    return missing && line.problem == Problem::none && value != nullptr && value[0] != '-' && !has_digits(value);
}

// Applies the option named by `name` (the text after the dash). Returns false
// for a name that is not an option.
// A chip option decides for its chip; -scc and -opll decide for both of
// them, as the two cannot be converted together (the other stays off unless
// it is asked for too, which is refused).
bool apply_option(CommandLine& line, const char* name) {
    Options& o = line.options;
    struct Switch {
        const char* name;
        bool* flag;
        bool value;
        unsigned decides;    // the chips it decides for
        unsigned turns_on;   // the chip it turns on
        unsigned turns_off;  // the chip it turns off
    };
    const Switch switches[] = {
        {"psg", &o.psg, true, chip_psg, chip_psg, 0},
        {"nopsg", &o.psg, false, chip_psg, 0, chip_psg},
        {"scc", &o.scc, true, chip_scc | chip_opll, chip_scc, chip_opll},
        {"noscc", &o.scc, false, chip_scc, 0, chip_scc},
        {"opll", &o.opll, true, chip_opll | chip_scc, chip_opll, chip_scc},
        {"noopll", &o.opll, false, chip_opll, 0, chip_opll},
        {"nowheel", &o.wheel, false, 0, 0, 0},
        {"wheel", &o.wheel, true, 0, 0, 0},
        {"bendrange", &o.bendrange, true, 0, 0, 0},
        {"chippitch", &o.chippitch, true, 0, 0, 0},
        {"tracks", &o.tracks, true, 0, 0, 0},
        {"q", &line.quiet, true, 0, 0, 0},
    };
    for (const Switch& s : switches) {
        if (std::strcmp(name, s.name) == 0) {
            *s.flag = s.value;
            o.chosen |= s.decides;
            line.turned_off = (line.turned_off & ~s.turns_on) | s.turns_off;
            return true;
        }
    }
    if (std::strcmp(name, "auto") == 0) {
        // From here on the input decides every chip that no later option names.
        o.detect = true;
        o.chosen = 0;
        line.turned_off = 0;
        return true;
    }
    return false;
}

void note_problem(CommandLine& line, Problem problem, const char* culprit) {
    line.error = true;
    if (line.problem != Problem::none) return;
    line.problem = problem;
    line.culprit = culprit;
}

void add_positional(CommandLine& line, const char* arg) {
    if (line.output_folder != nullptr) {
        line.inputs.push_back(arg);
        if (line.positional == 0) line.input_path = arg;
        ++line.positional;
        return;
    }
    if (line.positional == 0) line.input_path = arg;
    else if (line.positional == 1) line.output_path = arg;
    else note_problem(line, Problem::extra_name, arg);
    ++line.positional;
}

// -auto finds the chips in a first pass over the input, which standard input
// allows only when it is a file (or something else that can seek).
bool rereads_a_pipe(const CommandLine& line) {
    const bool first_pass = line.options.detect && (line.options.chosen & all_chips) != all_chips;
    return first_pass && line.input_path != nullptr && std::strcmp(line.input_path, "-") == 0 &&
           lseek(STDIN_FILENO, 0, SEEK_CUR) < 0;
}

// The one line that says why a command line is refused.
void print_reason(const CommandLine& line) {
    const std::string culprit = line.culprit != nullptr ? printable_name(line.culprit) : std::string();
    switch (line.problem) {
    case Problem::unknown_option: std::fprintf(stderr, "regtune: unknown option '%s'\n", culprit.c_str()); return;
    case Problem::missing_ifreq: std::fputs("regtune: -ifreq needs a value\n", stderr); return;
    case Problem::ifreq_out_of_range:
        std::fprintf(stderr, "regtune: -ifreq %s is out of range (%d to %d)\n", culprit.c_str(), lowest_ifreq,
                     highest_ifreq);
        return;
    case Problem::extra_name: std::fprintf(stderr, "regtune: one file name too many: '%s'\n", culprit.c_str()); return;
    case Problem::missing_loops: std::fputs("regtune: -loops needs a value\n", stderr); return;
    case Problem::missing_folder: std::fputs("regtune: -o needs a folder\n", stderr); return;
    case Problem::missing_jobs: std::fputs("regtune: -j needs a value\n", stderr); return;
    case Problem::jobs_out_of_range:
        std::fprintf(stderr, "regtune: -j %s is out of range (1 to %d)\n", culprit.c_str(), most_jobs);
        return;
    case Problem::loops_out_of_range:
        std::fprintf(stderr, "regtune: -loops %s is out of range (1 to %d)\n", culprit.c_str(), most_loops);
        return;
    case Problem::none: break;
    }
    const char* reason = nullptr;
    const bool conflict = line.options.scc && line.options.opll;
    const bool rereads = line.output_folder == nullptr && rereads_a_pipe(line);
    if (line.jobs != 0 && line.output_folder == nullptr) reason = "-j works only with -o";
    else if (line.input_path == nullptr) reason = "missing the PSG file name";
    else if (line.output_folder == nullptr && line.output_path == nullptr) reason = "missing the MIDI file name";
    else if (conflict) reason = "-scc and -opll cannot be used together";
    else if (rereads) reason = "-auto reads the input twice, and standard input is not a file";
    if (reason == nullptr) return;
    if (ifreq_took_a_name(line)) {
        std::fprintf(stderr, "regtune: %s: -ifreq took '%s' as its value\n", reason,
                     printable_name(line.ifreq_value).c_str());
    } else {
        std::fprintf(stderr, "regtune: %s\n", reason);
    }
}

void print_usage(const char* program) {
    std::printf("Usage: %s [options] <PSG file> <midi file>\n", program);
    std::fputs(option_list, stdout);
    std::fputs(option_note, stdout);
}

// The usage text with every option: the later ones before its last line,
// and what "-" means after it.
void print_help(const char* program) {
    std::printf("Usage: %s [options] <PSG file> <midi file>\n", program);
    std::fputs(input_help, stdout);
    std::fputs(option_list, stdout);
    std::fputs(more_option_help, stdout);
    std::fputs(option_note, stdout);
    std::fputs(dash_help, stdout);
}

}  // namespace

bool parse_ifreq(const char* text, std::int32_t& ifreq) {
    const char* p = text;
    while (is_space(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    std::int64_t value = 0;
    for (; is_digit(*p); ++p) {
        // Past the highest usable value the exact number no longer matters.
        if (value <= highest_ifreq) value = value * 10 + (*p - '0');
    }
    if (value == 0) {
        ifreq = 0;
        return true;
    }
    if (negative || value < lowest_ifreq || value > highest_ifreq) return false;
    ifreq = static_cast<std::int32_t>(value);
    return true;
}

// A "-loops" value: a whole decimal number from 1 to 99 and nothing else.
bool parse_loops(const char* text, int& loops) {
    int value = 0;
    const char* p = text;
    for (; is_digit(*p) && value <= most_loops; ++p) value = value * 10 + (*p - '0');
    if (p == text || *p != '\0' || value < 1 || value > most_loops) return false;
    loops = value;
    return true;
}

namespace {

// True when the arguments hold -o with its folder: then every file name is
// an input. Values of the options that take one are not options.
bool names_a_folder(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "-o") == 0) return i + 1 < argc;
        if (std::strcmp(arg, "-ifreq") == 0 || std::strcmp(arg, "-loops") == 0 || std::strcmp(arg, "-j") == 0) ++i;
    }
    return false;
}

// A value of 1 to `most`, digits only.
bool parse_count(const char* text, int most, int& count) {
    int value = 0;
    const char* p = text;
    for (; is_digit(*p) && value <= most; ++p) value = value * 10 + (*p - '0');
    if (p == text || *p != '\0' || value < 1 || value > most) return false;
    count = value;
    return true;
}

}  // namespace

CommandLine scan_arguments(int argc, const char* const* argv) { return scan_arguments(argc, argv, false); }

CommandLine scan_arguments(int argc, const char* const* argv, bool batch) {
    CommandLine line;
    // With -o, the folder is known before the first file name.
    if (batch && names_a_folder(argc, argv)) line.output_folder = "";
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-' || arg[1] == '\0') {
            // "-" is a file name: standard input or standard output.
            add_positional(line, arg);
        } else if (std::strcmp(arg + 1, "ifreq") == 0) {
            // The next argument is the value, whatever it looks like; a missing
            // or refused value marks the line as an error.
            if (i + 1 >= argc) {
                note_problem(line, Problem::missing_ifreq, arg);
            } else if (line.ifreq_value = argv[i + 1]; !parse_ifreq(argv[i + 1], line.options.ifreq)) {
                note_problem(line, Problem::ifreq_out_of_range, argv[i + 1]);
            }
            ++i;
        } else if (batch && std::strcmp(arg + 1, "o") == 0) {
            if (i + 1 >= argc) {
                note_problem(line, Problem::missing_folder, arg);
            } else {
                line.output_folder = argv[i + 1];
            }
            ++i;
        } else if (batch && std::strcmp(arg + 1, "j") == 0) {
            if (i + 1 >= argc) {
                note_problem(line, Problem::missing_jobs, arg);
            } else if (!parse_count(argv[i + 1], most_jobs, line.jobs)) {
                note_problem(line, Problem::jobs_out_of_range, argv[i + 1]);
            }
            ++i;
        } else if (std::strcmp(arg + 1, "loops") == 0) {
            if (i + 1 >= argc) {
                note_problem(line, Problem::missing_loops, arg);
            } else if (!parse_loops(argv[i + 1], line.options.loops)) {
                note_problem(line, Problem::loops_out_of_range, argv[i + 1]);
            }
            ++i;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            line.help = !line.version;
        } else if (std::strcmp(arg, "--version") == 0) {
            line.version = !line.help;
        } else if (!apply_option(line, arg + 1)) {
            note_problem(line, Problem::unknown_option, arg);
        }
    }
    return line;
}

// A value of -ifreq without digits counts as not given, which the user may
// not have meant; said unless the reason for a refusal says it already.
std::string ifreq_note(const CommandLine& line) {
    if (line.ifreq_value == nullptr || has_digits(line.ifreq_value) || ifreq_took_a_name(line)) return {};
    return "regtune: note: -ifreq '" + printable_name(line.ifreq_value) +
           "' has no digits, so the interrupt frequency is taken as not given\n";
}

bool refused(const CommandLine& line) {
    if (line.jobs != 0 && line.output_folder == nullptr) return true;
    if (line.output_folder != nullptr) {
        return line.error || line.inputs.empty() || (line.options.scc && line.options.opll);
    }
    return line.error || line.input_path == nullptr || line.output_path == nullptr ||
           (line.options.scc && line.options.opll) || rereads_a_pipe(line);
}

namespace {

// Where the program's messages go: standard output, after the banner, unless
// standard output is the MIDI file itself. Then nothing may be printed there,
// and each message goes to the error stream in the form of its diagnostics.
class Messages {
public:
    explicit Messages(bool stdout_is_output) : stdout_is_output_(stdout_is_output) {}

    bool to_stdout() const { return !stdout_is_output_; }

    // A message with one file name in it (the %s of `format`), or none; on
    // the error stream the name is shown as its diagnostics show names.
    [[gnu::format(printf, 2, 0)]] void say(const char* format, const char* name = "") const {
        if (stdout_is_output_) {
            std::fputs("regtune: ", stderr);
            std::fprintf(stderr, format, printable_name(name).c_str());
        } else {
            std::printf(format, name);
        }
    }

private:
    bool stdout_is_output_;
};

// One note for each chip that the input wrote to and that was not converted,
// unless an option turned it off: -nopsg, -noscc, -noopll, and -scc or -opll
// the other of the two.
void print_notes(const CommandLine& line, const Report& report) {
    const unsigned left = report.chips_written & ~report.chips_converted & ~line.turned_off;
    for (const ChipName& c : chip_names) {
        if ((left & c.chip) != 0) {
            std::fprintf(stderr, "regtune: note: the input also writes to the %s; add %s to convert it\n", c.name,
                         c.option);
        }
    }
}

// -loops that changed nothing.
void print_loop_note(const CommandLine& line, const Report& report) {
    switch (report.loops_ignored) {
    case Report::LoopsIgnored::no: return;
    case Report::LoopsIgnored::no_loop:
        std::fprintf(stderr, "regtune: note: %s has no loop; -loops is ignored\n",
                     printable_name(line.input_path).c_str());
        return;
    case Report::LoopsIgnored::not_rereadable:
        std::fprintf(stderr, "regtune: note: %s cannot be read again to play its loop; -loops is ignored\n",
                     printable_name(line.input_path).c_str());
        return;
    }
}

// "to a second PSG and to an SN76489": the chips of `set`, each with "to".
std::string chip_list(std::uint64_t set, bool with_to) {
    std::string list;
    int left = 0;
    for (int c = 0; c < vgm_other_chip_count; ++c) left += (set >> c & 1) != 0 ? 1 : 0;
    for (int c = 0; c < vgm_other_chip_count; ++c) {
        if ((set >> c & 1) == 0) continue;
        --left;
        if (with_to) list += "to ";
        list += vgm_other_chip_name(c);
        if (left > 1) list += ", ";
        if (left == 1) list += " and ";
    }
    return list;
}

}  // namespace

std::string vgm_notes(const char* input, const Report& report) {
    if (!report.vgm_scanned) return "";
    const std::string name = printable_name(input);
    if ((report.chips_written & all_chips) == 0) {
        std::string named;
        if (report.vgm_chips_named != 0) named = " (its header names " + chip_list(report.vgm_chips_named, false) + ")";
        // "a Y8950" is named "the Y8950" here.
        for (std::size_t at = named.find(" a "); at != std::string::npos; at = named.find(" a ", at + 1)) {
            named.replace(at, 3, " the ");
        }
        for (std::size_t at = named.find(" an "); at != std::string::npos; at = named.find(" an ", at + 1)) {
            named.replace(at, 4, " the ");
        }
        return "regtune: note: " + name + " writes to none of the PSG, SCC and OPLL" + named +
               "; the MIDI file holds no notes\n";
    }
    std::string notes;
    if (report.vgm_chips_written != 0) {
        const bool one = (report.vgm_chips_written & (report.vgm_chips_written - 1)) == 0;
        notes += "regtune: note: " + name + " also writes " + chip_list(report.vgm_chips_written, true) + ", which " +
                 (one ? "is" : "are") + " not converted\n";
    }
    if (report.vgm_no_frame) {
        notes += "regtune: note: " + name + ": no regular interrupt found in the music; counted at " +
                 std::to_string(report.counted_rate) + " Hz: give -ifreq if it runs at another rate\n";
    }
    return notes;
}

namespace {

int convert_and_report(const CommandLine& line, const Messages& messages, const char* program) {
    Report report;
    const Status status = convert_file(line.input_path, line.output_path, line.options, &report);
    // The names as the message prints them: as given on standard output, and
    // readable on the error stream.
    const std::string input = messages.to_stdout() ? line.input_path : printable_name(line.input_path);
    const std::string output = messages.to_stdout() ? line.output_path : printable_name(line.output_path);
    switch (status) {
    case Status::ok: break;
    case Status::bad_options:
        if (messages.to_stdout()) print_usage(program);
        std::fputs(see_help, stderr);
        break;
    case Status::cannot_open_input: messages.say("Cannot open %s\n", input.c_str()); break;
    case Status::cannot_create_output: messages.say("Cannot open %s\n", output.c_str()); break;
    case Status::output_is_input: messages.say("Cannot open %s: it is the input file\n", output.c_str()); break;
    case Status::not_a_sound_log: messages.say("%s is not a PSG sound file\n", input.c_str()); break;
    case Status::unsupported_version: messages.say("Sound file version not supported\n"); break;
    case Status::write_failed: messages.say("Cannot write %s\n", output.c_str()); break;
    case Status::read_failed: messages.say("Cannot read %s\n", input.c_str()); break;
    case Status::out_of_memory: std::fputs(out_of_memory_message, stderr); break;
    case Status::bad_command:
        std::fprintf(
            stderr,
            "regtune: %s: the byte at offset %llu (0x%llX) is not a VGM command; the music before it was converted\n",
            printable_name(line.input_path).c_str(), static_cast<unsigned long long>(report.bad_command_offset),
            static_cast<unsigned long long>(report.bad_command_offset));
        break;
    case Status::chips_conflict:
        std::fprintf(stderr,
                     "regtune: %s writes to both the SCC and the OPLL, which cannot be converted together; choose -scc "
                     "or -opll\n",
                     printable_name(line.input_path).c_str());
        break;
    }
    std::fputs(failure_reason(status, line.input_path, line.output_path, report).c_str(), stderr);
    if (status == Status::ok || status == Status::bad_command) print_loop_note(line, report);
    if (status == Status::ok) print_notes(line, report);
    if (status == Status::ok || status == Status::bad_command)
        std::fputs(vgm_notes(line.input_path, report).c_str(), stderr);
    return exit_status(status);
}

int run(int argc, const char* const* argv, BatchRunner batch) {
    const char* const program = argc > 0 && argv[0] != nullptr ? argv[0] : "regtune";
    const CommandLine line = scan_arguments(argc, argv, batch != nullptr);
    if (line.version) {
        std::fputs(version_line, stdout);
        return 0;
    }
    const Messages messages(!line.help && line.output_path != nullptr && names_standard_output(line.output_path));
    if (messages.to_stdout() && !line.quiet) {
        std::fputs(banner, stdout);
        // Out before anything can end the program.
        std::fflush(stdout);
    }
    if (line.help) {
        print_help(program);
        return 0;
    }
    std::fputs(ifreq_note(line).c_str(), stderr);
    if (refused(line)) {
        print_reason(line);
        if (messages.to_stdout()) print_usage(program);
        std::fputs(see_help, stderr);
        return 1;
    }
    if (line.output_folder != nullptr) return batch(line);
    return convert_and_report(line, messages, program);
}

}  // namespace

int run_command_line(int argc, const char* const* argv, BatchRunner batch) {
    try {
        return run(argc, argv, batch);
    } catch (const std::bad_alloc&) {
        std::fputs(out_of_memory_message, stderr);
        return exit_status(Status::out_of_memory);
    }
}

}  // namespace regtune
