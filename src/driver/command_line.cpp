#include "driver/command_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "driver/file_io.h"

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

constexpr const char* out_of_memory_message = "regtune: out of memory\n";

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Applies the option named by `name` (the text after the dash). Returns false
// for a name that is not an option.
bool apply_option(CommandLine& line, const char* name) {
    Options& o = line.options;
    if (std::strcmp(name, "psg") == 0) o.psg = true;
    else if (std::strcmp(name, "nopsg") == 0) o.psg = false;
    else if (std::strcmp(name, "scc") == 0) o.scc = true;
    else if (std::strcmp(name, "noscc") == 0) o.scc = false;
    else if (std::strcmp(name, "opll") == 0) o.opll = true;
    else if (std::strcmp(name, "noopll") == 0) o.opll = false;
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

int convert_and_report(const CommandLine& line, const Messages& messages, const char* program) {
    const Status status = convert_file(line.input_path, line.output_path, line.options);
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
    }
    return exit_status(status);
}

int run(int argc, const char* const* argv) {
    const char* const program = argc > 0 && argv[0] != nullptr ? argv[0] : "regtune";
    const CommandLine line = scan_arguments(argc, argv);
    const Messages messages(line.output_path != nullptr && names_standard_output(line.output_path));
    if (messages.to_stdout()) {
        std::fputs(banner, stdout);
        // Out before anything can end the program.
        std::fflush(stdout);
    }
    if (refused(line)) {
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
