#include "driver/command_line.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "driver/diagnostic_text.h"
#include "driver/file_io.h"
#include "driver/messages.h"
#include "driver/progress_line.h"
#include "input/chip_choice.h"

namespace regtune {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when an -ifreq value starts with digits, after white space and a sign.
bool has_digits(const char* text) {
    while (is_space(*text)) ++text;
    if (*text == '+' || *text == '-') ++text;
    return is_digit(*text);
}

// Applies the option named by `name` (the text after the dash). Returns false
// for a name that is not an option.
// A chip option decides for its chip, and -scc and -opll for the other of
// the two as well when it is still open: they turn it off (see Options).
bool apply_option(CommandLine& line, const char* name) {
    Options& o = line.options;
    using Pick = Options::Pick;
    struct ChipWord {
        const char* name;
        Pick Options::*chip;
        Pick pick;
    };
    constexpr ChipWord chip_words[] = {
        {"psg", &Options::psg, Pick::on},    {"nopsg", &Options::psg, Pick::off}, {"scc", &Options::scc, Pick::on},
        {"noscc", &Options::scc, Pick::off}, {"opll", &Options::opll, Pick::on},  {"noopll", &Options::opll, Pick::off},
    };
    for (const ChipWord& w : chip_words) {
        if (std::strcmp(name, w.name) == 0) {
            o.*w.chip = w.pick;
            settle_chip_choice(o);
            return true;
        }
    }
    struct Switch {
        const char* name;
        bool* flag;
        bool value;
    };
    const Switch switches[] = {
        {"nowheel", &o.wheel, false},      {"wheel", &o.wheel, true},         {"bendrange", &o.bendrange, true},
        {"chippitch", &o.chippitch, true}, {"tracks", &o.tracks, true},       {"q", &line.quiet, true},
        {"settle", &o.settle, true},       {"chiplevel", &o.chiplevel, true}, {"drums", &o.drums, true},
    };
    for (const Switch& s : switches) {
        if (std::strcmp(name, s.name) == 0) {
            *s.flag = s.value;
            return true;
        }
    }
    if (std::strcmp(name, "auto") == 0) {
        // From here on the input decides every chip that no later option names.
        o.follow_input = true;
        o.psg = o.scc = o.opll = Pick::unset;
        return true;
    }
    return false;
}

void note_problem(CommandLine& line, Problem problem, const char* culprit) {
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
    const bool first_pass = chips_left_to_input(line.options, InputFormat::sound_log) != 0;
    return first_pass && line.input_path != nullptr && std::strcmp(line.input_path, "-") == 0 &&
           lseek(STDIN_FILENO, 0, SEEK_CUR) < 0;
}

}  // namespace

bool is_zip(const char* path) {
    // Only a regular file can be one: a pipe or a FIFO named by a path would
    // lose the bytes looked at.
    struct stat st {};
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    unsigned char head[4] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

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

namespace {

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

// A "-loops" value: a whole decimal number from 1 to 99 and nothing else.
bool parse_loops(const char* text, int& loops) { return parse_count(text, most_loops, loops); }

bool takes_value(const char* name) {
    for (const ValueOption& o : value_options) {
        if (std::strcmp(name, o.name) == 0) return true;
    }
    return false;
}

namespace {

// True when the arguments hold -o with its folder: then every file name is
// an input. Values of the options that take one are not options.
bool names_a_folder(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) return false;
        if (std::strcmp(arg, "-o") == 0) return i + 1 < argc;
        if (arg[0] == '-' && takes_value(arg + 1)) ++i;
    }
    return false;
}

// True for a collection of music, which -o converts into a folder: a
// folder, or a zip archive.
bool is_collection(const char* path) {
    struct stat st {};
    if (stat(path, &st) != 0) return false;
    return S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && is_zip(path));
}

// True when -o names a MIDI file for the one input: a name ending in
// ".mid" or ".midi" (in any case) that is not an existing folder, for an
// input that is neither a folder nor a zip archive.
bool names_one_midi_file(const CommandLine& line) {
    if (line.output_folder == nullptr || line.inputs.size() != 1) return false;
    const std::string name = line.output_folder;
    const auto ends_with = [&name](const char* end) {
        const std::size_t n = std::strlen(end);
        return name.size() > n && strcasecmp(name.c_str() + name.size() - n, end) == 0;
    };
    if (!ends_with(".mid") && !ends_with(".midi")) return false;
    struct stat st {};
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return std::strcmp(line.inputs[0], "-") == 0 || !is_collection(line.inputs[0]);
}

}  // namespace

CommandLine scan_arguments(int argc, const char* const* argv) { return scan_arguments(argc, argv, false); }

CommandLine scan_arguments(int argc, const char* const* argv, bool batch) {
    CommandLine line;
    line.batch_options = batch;
    // With -o, the folder is known before the first file name.
    if (batch && names_a_folder(argc, argv)) line.output_folder = "";
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_ended && std::strcmp(arg, "--") == 0) {
            // Every later word is a file name, even one that starts with '-'.
            options_ended = true;
        } else if (options_ended || arg[0] != '-' || arg[1] == '\0') {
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
    if (names_one_midi_file(line)) {
        // "regtune song.vgz -o song.mid": the one output file, as if named
        // after the input; -j has nothing to share out.
        line.output_path = line.output_folder;
        line.output_folder = nullptr;
        line.inputs.clear();
        line.jobs = 0;
        ++line.positional;
    }
    return line;
}

bool ifreq_took_a_name(const CommandLine& line) {
    const char* value = line.ifreq_value;
    const bool missing = line.input_path == nullptr || line.output_path == nullptr;
    return missing && line.problem == Problem::none && value != nullptr && value[0] != '-' && !has_digits(value);
}

bool ifreq_without_digits(const CommandLine& line) {
    return line.ifreq_value != nullptr && !has_digits(line.ifreq_value) && !ifreq_took_a_name(line);
}

unsigned turned_off(const CommandLine& line) { return chosen_chips(line.options).off; }

Problem first_problem(const CommandLine& line) {
    if (line.problem != Problem::none) return line.problem;
    const bool batch = line.output_folder != nullptr;
    if (line.jobs != 0 && !batch) return Problem::jobs_without_folder;
    if (line.input_path == nullptr) return Problem::missing_input;
    if (!batch && line.output_path == nullptr) return Problem::missing_output;
    if (!chip_choice_valid(line.options)) return Problem::scc_with_opll;
    if (!batch && rereads_a_pipe(line)) return Problem::auto_on_pipe;
    return Problem::none;
}

bool refused(const CommandLine& line) { return first_problem(line) != Problem::none; }

namespace {

// Prints each message on its stream.
void print(const std::vector<Message>& messages) {
    for (const Message& m : messages) std::fputs(m.text.c_str(), m.stream == Stream::standard_output ? stdout : stderr);
}

int convert_and_report(const CommandLine& line, bool stdout_is_output, const char* program) {
    Report report;
    Status status = Status::ok;
    // How far a long conversion is, on a terminal only, and off the screen
    // before the messages.
    if (!line.quiet && isatty(STDERR_FILENO) != 0) {
        ProgressLine progress(stderr, line.input_path, line.options.follow_input, line.options.loops);
        status = convert_file_metered(line.input_path, line.output_path, line.options, &report, &progress);
    } else {
        status = convert_file(line.input_path, line.output_path, line.options, &report);
    }
    print(conversion_messages(line, status, report, program, stdout_is_output));
    return exit_status(status);
}

int run(int argc, const char* const* argv, BatchRunner batch) {
    const char* const program = argc > 0 && argv[0] != nullptr ? argv[0] : "regtune";
    const CommandLine line = scan_arguments(argc, argv, batch != nullptr);
    if (line.version) {
        std::fputs(version_text(), stdout);
        return 0;
    }
    // Standard output as the MIDI file takes no message: they go to the
    // error stream in the form of its diagnostics.
    const bool stdout_is_output = !line.help && line.output_path != nullptr && names_standard_output(line.output_path);
    if (!stdout_is_output && !line.quiet) {
        std::fputs(banner_text(), stdout);
        // Out before anything can end the program.
        std::fflush(stdout);
    }
    if (line.help) {
        std::fputs(help_text(program).c_str(), stdout);
        return 0;
    }
    if (refused(line)) {
        print(refusal_messages(line, program, stdout_is_output));
        return 1;
    }
    print(ifreq_messages(line));
    if (line.output_folder != nullptr) return batch(line);
    return convert_and_report(line, stdout_is_output, program);
}

}  // namespace

int run_command_line(int argc, const char* const* argv, BatchRunner batch) {
    try {
        return run(argc, argv, batch);
    } catch (const std::bad_alloc&) {
        std::fputs(out_of_memory_text(), stderr);
        return exit_status(Status::out_of_memory);
    }
}

}  // namespace regtune
