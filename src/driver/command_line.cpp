#include "driver/command_line.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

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

// The options that came after the ones above, listed by --help with them.
constexpr const char* more_option_help =
    "-auto           - Enable the chips the input writes to\n"
    "-bendrange      - Set pitch wheel range to 24 semitones\n"
    "-q              - Leave out the banner\n"
    "-h, --help      - Show this help and exit\n"
    "--version       - Show the version and exit\n";

constexpr const char* dash_help = "A file name of - reads standard input or writes standard output\n";

constexpr const char* version_line = "regtune " REGTUNE_VERSION "\n";

constexpr const char* out_of_memory_message = "regtune: out of memory\n";

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    switch (line.problem) {
    case Problem::unknown_option: std::fprintf(stderr, "regtune: unknown option '%s'\n", line.culprit); return;
    case Problem::missing_ifreq: std::fputs("regtune: -ifreq needs a value\n", stderr); return;
    case Problem::ifreq_out_of_range:
        std::fprintf(stderr, "regtune: -ifreq %s is out of range (%d to %d)\n", line.culprit, lowest_ifreq,
                     highest_ifreq);
        return;
    case Problem::extra_name: std::fprintf(stderr, "regtune: one file name too many: '%s'\n", line.culprit); return;
    case Problem::none: break;
    }
    const char* reason = nullptr;
    if (line.input_path == nullptr) reason = "missing the PSG file name";
    else if (line.output_path == nullptr) reason = "missing the MIDI file name";
    else if (line.options.scc && line.options.opll) reason = "-scc and -opll cannot be used together";
    else if (rereads_a_pipe(line)) reason = "-auto reads the input twice, and standard input is not a file";
    if (reason != nullptr) std::fprintf(stderr, "regtune: %s\n", reason);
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

CommandLine scan_arguments(int argc, const char* const* argv) {
    CommandLine line;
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
            } else if (!parse_ifreq(argv[i + 1], line.options.ifreq)) {
                note_problem(line, Problem::ifreq_out_of_range, argv[i + 1]);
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

bool refused(const CommandLine& line) {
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

    [[gnu::format(printf, 2, 3)]] void say(const char* format, ...) const {
        std::va_list args;
        va_start(args, format);
        if (stdout_is_output_) {
            std::fputs("regtune: ", stderr);
            std::vfprintf(stderr, format, args);
        } else {
            std::vprintf(format, args);
        }
        va_end(args);
    }

private:
    bool stdout_is_output_;
};

struct ChipName {
    unsigned chip;
    const char* name;
    const char* option;
};

constexpr ChipName chip_names[] = {{chip_psg, "PSG", "-psg"}, {chip_scc, "SCC", "-scc"}, {chip_opll, "OPLL", "-opll"}};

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
    const std::string name = input;
    constexpr unsigned three = chip_psg | chip_scc | chip_opll;
    if ((report.chips_written & three) == 0) {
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
    switch (status) {
    case Status::ok: break;
    case Status::bad_options:
        if (messages.to_stdout()) print_usage(program);
        break;
    case Status::cannot_open_input: messages.say("Cannot open %s\n", line.input_path); break;
    case Status::cannot_create_output: messages.say("Cannot open %s\n", line.output_path); break;
    case Status::output_is_input: messages.say("Cannot open %s: it is the input file\n", line.output_path); break;
    case Status::not_a_sound_log: messages.say("%s is not a PSG sound file\n", line.input_path); break;
    case Status::unsupported_version: messages.say("Sound file version not supported\n"); break;
    case Status::write_failed: messages.say("Cannot write %s\n", line.output_path); break;
    case Status::read_failed: messages.say("Cannot read %s\n", line.input_path); break;
    case Status::out_of_memory: std::fputs(out_of_memory_message, stderr); break;
    case Status::bad_command:
        std::fprintf(
            stderr,
            "regtune: %s: the byte at offset %llu (0x%llX) is not a VGM command; the music before it was converted\n",
            line.input_path, static_cast<unsigned long long>(report.bad_command_offset),
            static_cast<unsigned long long>(report.bad_command_offset));
        break;
    case Status::chips_conflict:
        std::fprintf(stderr,
                     "regtune: %s writes to both the SCC and the OPLL, which cannot be converted together; choose -scc "
                     "or -opll\n",
                     line.input_path);
        break;
    }
    if (status == Status::ok) print_notes(line, report);
    if (status == Status::ok || status == Status::bad_command)
        std::fputs(vgm_notes(line.input_path, report).c_str(), stderr);
    return exit_status(status);
}

int run(int argc, const char* const* argv) {
    const char* const program = argc > 0 && argv[0] != nullptr ? argv[0] : "regtune";
    const CommandLine line = scan_arguments(argc, argv);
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
    if (refused(line)) {
        print_reason(line);
        if (messages.to_stdout()) print_usage(program);
        return 1;
    }
    return convert_and_report(line, messages, program);
}

}  // namespace

int run_command_line(int argc, const char* const* argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs(out_of_memory_message, stderr);
        return exit_status(Status::out_of_memory);
    }
}

}  // namespace regtune
