#include "driver/command_line.h"

#include <cstdio>
#include <cstring>

namespace regtune {

namespace {

constexpr const char* banner =
    "REGTUNE 2.01: PSG to MIDI converter\n"
    "Turns PSG, SCC and OPLL register logs into Standard MIDI Files\n";

constexpr const char* option_help =
    "Available options are:\n"
    "-psg            - Enable PSG (default)\n"
    "-nopsg          - Disable PSG\n"
    "-scc            - Enable SCC\n"
    "-noscc          - Disable SCC (default)\n"
    "-opll           - Enable OPLL\n"
    "-noopll         - Disable OPLL (default)\n"
    "-ifreq <value>  - Set interrupt frequency (default=50Hz)\n"
    "-nowheel        - Disable pitch wheel events\n"
    "-wheel          - Enable pitch wheel events (default)\n"
    "Enabling both SCC and OPLL is not possible\n";

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Applies the option named by `name` (the text after the dash). Returns false
// for a name that is not an option.
// A chip option decides for its chip; -scc and -opll decide for both of
// them, as the two cannot be converted together (the other stays off unless
// it is asked for too, which is refused).
bool apply_option(CommandLine& line, const char* name) {
    Options& o = line.options;
    if (std::strcmp(name, "psg") == 0) o.psg = true, o.chosen |= chip_psg;
    else if (std::strcmp(name, "nopsg") == 0) o.psg = false, o.chosen |= chip_psg;
    else if (std::strcmp(name, "scc") == 0) o.scc = true, o.chosen |= chip_scc | chip_opll;
    else if (std::strcmp(name, "noscc") == 0) o.scc = false, o.chosen |= chip_scc;
    else if (std::strcmp(name, "opll") == 0) o.opll = true, o.chosen |= chip_opll | chip_scc;
    else if (std::strcmp(name, "noopll") == 0) o.opll = false, o.chosen |= chip_opll;
    else if (std::strcmp(name, "nowheel") == 0) o.wheel = false;
    else if (std::strcmp(name, "wheel") == 0) o.wheel = true;
    else return false;
    return true;
}

void add_positional(CommandLine& line, const char* arg) {
    if (line.positional == 0) line.input_path = arg;
    else if (line.positional == 1) line.output_path = arg;
    else line.error = true;
    ++line.positional;
}

void print_usage(const char* program) {
    std::printf("Usage: %s [options] <PSG file> <midi file>\n", program);
    std::fputs(option_help, stdout);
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
        if (arg[0] != '-') {
            add_positional(line, arg);
        } else if (std::strcmp(arg + 1, "ifreq") == 0) {
            // The next argument is the value, whatever it looks like; a missing
            // or refused value marks the line as an error.
            if (i + 1 >= argc || !parse_ifreq(argv[++i], line.options.ifreq)) line.error = true;
        } else if (!apply_option(line, arg + 1)) {
            line.error = true;
        }
    }
    return line;
}

bool refused(const CommandLine& line) {
    return line.error || line.input_path == nullptr || line.output_path == nullptr ||
           (line.options.scc && line.options.opll);
}

int run_command_line(int argc, const char* const* argv) {
    std::fputs(banner, stdout);
    const CommandLine line = scan_arguments(argc, argv);
    if (refused(line)) {
        print_usage(argc > 0 && argv[0] != nullptr ? argv[0] : "regtune");
        return 1;
    }
    Report report;
    const Status status = convert_file(line.input_path, line.output_path, line.options, &report);
    switch (status) {
    case Status::ok: break;
    case Status::bad_options: print_usage(argv[0]); break;
    case Status::cannot_open_input: std::printf("Cannot open %s\n", line.input_path); break;
    case Status::cannot_create_output: std::printf("Cannot open %s\n", line.output_path); break;
    case Status::output_is_input: std::printf("Cannot open %s: it is the input file\n", line.output_path); break;
    case Status::not_a_sound_log: std::printf("%s is not a PSG sound file\n", line.input_path); break;
    case Status::unsupported_version: std::fputs("Sound file version not supported\n", stdout); break;
    case Status::write_failed: std::printf("Cannot write %s\n", line.output_path); break;
    case Status::read_failed: std::printf("Cannot read %s\n", line.input_path); break;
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
    return exit_status(status);
}

}  // namespace regtune
