#include "driver/messages.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "driver/diagnostic_text.h"
#include "input/vgm_chips.h"
#include "regtune/version.h"

namespace regtune {

namespace {

constexpr const char* banner = "REGTUNE " REGTUNE_VERSION_STRING
                               ": PSG to MIDI converter\n"
                               "Turns PSG, SCC and OPLL register logs into Standard MIDI Files\n";

// Shown by both the usage text and --help. An option added here lengthens the usage text printed
// after each refused command line; one added to more_option_help appears only under --help.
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

// Kept apart from option_list so that help_text can put more_option_help between the two and still
// end the options with this line.
constexpr const char* option_note = "Enabling both SCC and OPLL is not possible\n";

// What --help adds after its usage line: what the program reads.
constexpr const char* input_help =
    "Converts a PSG sound log, a VGM or a VGZ (a gzip-compressed VGM) into a Standard MIDI File;\n"
    "the input's first bytes tell which it is. A VGM's SN76489 plays on the PSG's channels\n"
    "where no PSG plays in the VGM: -psg and -nopsg decide for it.\n";

// Goes to the error stream, so it is still shown when standard output is the MIDI file and the
// usage text has to be left out.
constexpr const char* see_help = "regtune: see 'regtune --help' for every option\n";

// --help's usage lines: both forms of the command line.
constexpr const char* help_usage =
    "Usage: %s [options] IN OUT\n"
    "       %s [options] -o FOLDER FILE...\n";

// The options of the usage text as --help gives them: the chips' defaults
// and the rate's, for a sound log and for a VGM, whose chips and rate come
// from the file.
constexpr const char* option_help =
    "Available options are:\n"
    "-psg            - Enable PSG (default for a sound log and a VGM that plays it)\n"
    "-nopsg          - Disable PSG\n"
    "-scc            - Enable SCC (default for a VGM that plays it)\n"
    "-noscc          - Disable SCC (default for a sound log)\n"
    "-opll           - Enable OPLL (default for a VGM that plays it)\n"
    "-noopll         - Disable OPLL (default for a sound log)\n"
    "-ifreq <value>  - Set interrupt frequency (default: the one a sound log's header\n"
    "                  gives, else 50Hz; for a VGM, the one found in its music)\n"
    "-nowheel        - Disable pitch wheel events\n"
    "-wheel          - Enable pitch wheel events (default)\n";

// The options that came after the ones above, listed by --help with them.
constexpr const char* more_option_help =
    "-auto           - Enable the chips that play in the input\n"
    "-bendrange      - Set pitch wheel range to 24 semitones\n"
    "-chippitch      - Take notes and bends from the pitch each chip plays\n"
    "-chiplevel      - Take volumes from each chip's own decibel steps\n"
    "-drums          - Play the PSG's noise as drums on the percussion channel\n"
    "-settle         - Write each interrupt's outcome only (no ghost notes)\n"
    "-tracks         - Write format 1, one named track per chip channel\n"
    "-loops <n>      - Play a VGM's loop n times (1 to 99), with markers\n"
    "-o <folder>     - Convert every file named into the folder; a folder named\n"
    "                  stands for the music in it and below. With one file,\n"
    "                  -o NAME.mid names the MIDI file\n"
    "-j <n>          - With -o: convert n files at once (default: all cores)\n"
    "-q              - Leave out the banner\n"
    "-h, --help      - Show this help and exit\n"
    "--version       - Show the version and exit\n"
    "--              - End the options: every later word is a file name\n";

constexpr const char* dash_help = "A file name of - reads standard input or writes standard output\n";

constexpr const char* version_line = "regtune " REGTUNE_VERSION_STRING "\n";

constexpr const char* out_of_memory_message = "regtune: out of memory\n";

// Whose name a one-file message ("Cannot open %s\n") gives, if any.
enum class Name { none, input, output };

// The words of each status, for both kinds of run. `one_file` is the line on
// standard output after a conversion of one file, its one %s the input's or
// the output's name (`name`); `many_files` is the line of a file of a run of
// many (-o), its first %s the file's name and a second one the MIDI file's.
// nullptr where the status says nothing of its own there: success, and the
// statuses whose lines tell what was found (a byte that is no command, the
// SCC with the OPLL) or go only to the error stream.
struct StatusWords {
    Status status;
    const char* one_file;
    Name name;
    const char* many_files;
};

constexpr std::array<StatusWords, 12> status_words = {{
    {Status::ok, nullptr, Name::none, nullptr},
    {Status::bad_options, nullptr, Name::none, "regtune: %s: the options cannot be used\n"},
    {Status::cannot_open_input, "Cannot open %s\n", Name::input, "regtune: %s: cannot be opened\n"},
    {Status::cannot_create_output, "Cannot open %s\n", Name::output, "regtune: %s: cannot create %s\n"},
    {Status::output_is_input, "Cannot open %s: it is the input file\n", Name::output,
     "regtune: %s: %s is the input file\n"},
    {Status::not_a_sound_log, "%s is not a PSG sound file\n", Name::input, "regtune: %s: not a PSG sound file\n"},
    {Status::unsupported_version, "Sound file version not supported\n", Name::none,
     "regtune: %s: sound file version not supported\n"},
    {Status::write_failed, "Cannot write %s\n", Name::output, "regtune: %s: cannot write %s\n"},
    {Status::read_failed, "Cannot read %s\n", Name::input, "regtune: %s: cannot be read\n"},
    {Status::bad_command, nullptr, Name::none, nullptr},
    {Status::out_of_memory, nullptr, Name::none, "regtune: %s: out of memory\n"},
    {Status::chips_conflict, nullptr, Name::none, nullptr},
}};

const StatusWords& words_of(Status status) {
    for (const StatusWords& w : status_words) {
        if (w.status == status) return w;
    }
    return status_words[0];
}

// `format` with its %s (at most one) as `a` and `b`: a line of text.
std::string line_of(const char* format, const std::string& a, const std::string& b = {}) {
    // The first call only measures. For "Cannot open %s\n" with "a.vgm" it gives 18, so the buffer
    // gets 19 characters, the last for the terminator that snprintf writes and pop_back then
    // removes. A format with fewer %s than the two arguments is fine, since printf ignores the
    // surplus ones.
    const int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(text.data(), text.size(), format, a.c_str(), b.c_str());
    text.pop_back();
    return text;
}

// The lines of the error stream that name the input `name` (readable):
// a VGM byte that is no command, and the SCC with the OPLL.
std::string bad_command_line(const std::string& name, const Report& report) {
    char offsets[64];
    // The offset is given in decimal and hexadecimal: 256 reads "256 (0x100)". The largest 64-bit
    // value needs 20 + 4 + 16 + 1 characters and the terminator, 42 in all, so 64 is enough.
    std::snprintf(offsets, sizeof offsets, "%llu (0x%llX)", static_cast<unsigned long long>(report.bad_command_offset),
                  static_cast<unsigned long long>(report.bad_command_offset));
    return "regtune: " + name + ": the byte at offset " + offsets +
           " is not a VGM command; the music before it was converted\n";
}

// "1 note", "1,364 notes".
std::string note_count(std::uint64_t notes) {
    const std::string digits = std::to_string(notes);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text + (notes == 1 ? " note" : " notes");
}

// The SCC and the OPLL both to be converted: both play, as a first pass
// found and counted, or (a VGM read once) the header gives both a clock.
std::string conflict_line(const std::string& name, const Report& report) {
    constexpr const char* choose = ", which cannot be converted together; choose -scc or -opll\n";
    if ((report.chips_played & chip_scc) != 0 && (report.chips_played & chip_opll) != 0) {
        return "regtune: " + name + " plays both the SCC (" + note_count(report.scc_notes) + ") and the OPLL (" +
               note_count(report.opll_notes) + ")" + choose;
    }
    return "regtune: " + name + " writes to both the SCC and the OPLL" + choose;
}

// -loops that changed nothing.
std::string loop_note(const std::string& name, const Report& report) {
    switch (report.loops_ignored) {
    case Report::LoopsIgnored::no: break;
    case Report::LoopsIgnored::no_loop: return "regtune: note: " + name + " has no loop; -loops is ignored\n";
    case Report::LoopsIgnored::not_rereadable:
        return "regtune: note: " + name + " cannot be read again to play its loop; -loops is ignored\n";
    }
    return {};
}

// One note for each chip that the input (`subject`: "the input", or its
// name) wrote to and that was not converted, unless an option turned it
// off: -nopsg, -noscc, -noopll, and -scc or -opll the other of the two.
std::string chip_notes(const std::string& subject, const CommandLine& line, const Report& report) {
    // Where a first pass looked, a chip counts when it plays.
    const unsigned noted =
        (report.chips_written & ~report.chips_looked_at) | (report.chips_played & report.chips_looked_at);
    const unsigned left = noted & ~report.chips_converted & ~turned_off(line);
    std::string notes;
    for (const ChipName& c : chip_names) {
        if ((left & c.chip) != 0) {
            notes +=
                "regtune: note: " + subject + " also writes to " + c.name + "; add " + c.option + " to convert it\n";
        }
    }
    return notes;
}

// "to a second PSG and to an SN76489": the chips of `set`, each with "to",
// or "the Y8950, the SN76489" with `the`.
std::string chip_list(std::uint64_t set, bool with_to, bool the = false) {
    std::string list;
    int left = 0;
    for (int c = 0; c < vgm_other_chip_count; ++c) left += (set >> c & 1) != 0 ? 1 : 0;
    for (int c = 0; c < vgm_other_chip_count; ++c) {
        if ((set >> c & 1) == 0) continue;
        --left;
        if (with_to) list += "to ";
        list += std::string(the ? "the" : vgm_other_chip_article(c)) + " " + vgm_other_chip_name(c);
        if (left > 1) list += ", ";
        if (left == 1) list += " and ";
    }
    return list;
}

// "the PSG and the SCC": the chips of `chips` (chip_* bits).
std::string chip_words(unsigned chips) {
    std::string list;
    int left = 0;
    for (const ChipName& c : chip_names) left += (chips & c.chip) != 0 ? 1 : 0;
    for (const ChipName& c : chip_names) {
        if ((chips & c.chip) == 0) continue;
        --left;
        list += c.name;
        if (left > 1) list += ", ";
        if (left == 1) list += " and ";
    }
    return list;
}

// A MIDI file without a note: what was converted, what the input writes
// to, and for a VGM the other chips its header names.
std::string no_note_line(const std::string& name, const Report& report) {
    if (report.notes != 0) return {};
    const unsigned converted = report.chips_converted & all_chips;
    const unsigned written = report.chips_written & all_chips;
    std::string known = "converted: " + (converted != 0 ? chip_words(converted) : std::string("none"));
    known += "; written: " + (written != 0 ? chip_words(written) : std::string("none of the PSG, SCC and OPLL"));
    if (report.vgm_chips_named != 0) known += "; its header names " + chip_list(report.vgm_chips_named, false, true);
    return "regtune: note: " + name + ": no note in the music of the chips converted (" + known + ")\n";
}

}  // namespace

std::string vgm_notes(const char* input, const Report& report) {
    if (!report.vgm_scanned) return "";
    const std::string name = printable_name(input);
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

// These three hand out constants that live as long as the program: the caller frees nothing, and
// getting the out-of-memory text needs no memory.
const char* banner_text() { return banner; }
const char* version_text() { return version_line; }
const char* out_of_memory_text() { return out_of_memory_message; }

std::string usage_text(const char* program) {
    return std::string("Usage: ") + program + " [options] <PSG file> <midi file>\n" + option_list + option_note;
}

// The usage text with every option: the later ones before its last line,
// and what "-" means after it.
std::string help_text(const char* program) {
    return line_of(help_usage, program, program) + input_help + option_help + more_option_help + option_note +
           dash_help;
}

// Explains the first problem of the command line, or gives an empty string when there is none.
// Cases that quote the culprit return at once; the others set `reason` and share the ending below.
// A new case that breaks must set `reason` too, since appending a null pointer to a string is
// undefined.
std::string reason_text(const CommandLine& line) {
    const std::string culprit = line.culprit != nullptr ? printable_name(line.culprit) : std::string();
    const char* reason = nullptr;
    switch (first_problem(line)) {
    case Problem::none: return {};
    case Problem::unknown_option: return "regtune: unknown option '" + culprit + "'\n";
    case Problem::missing_ifreq: return "regtune: -ifreq needs a value\n";
    case Problem::ifreq_out_of_range:
        return "regtune: -ifreq " + culprit + " is out of range (" + std::to_string(lowest_ifreq) + " to " +
               std::to_string(highest_ifreq) + ")\n";
    case Problem::extra_name: return "regtune: one file name too many: '" + culprit + "'\n";
    case Problem::missing_loops: return "regtune: -loops needs a value\n";
    case Problem::missing_folder: return "regtune: -o needs a folder\n";
    case Problem::missing_jobs: return "regtune: -j needs a value\n";
    case Problem::jobs_out_of_range:
        return "regtune: -j " + culprit + " is out of range (1 to " + std::to_string(most_jobs) + ")\n";
    case Problem::loops_out_of_range:
        return "regtune: -loops " + culprit + " is out of range (1 to " + std::to_string(most_loops) + ")\n";
    case Problem::jobs_without_folder: reason = "-j works only with -o"; break;
    case Problem::missing_input: reason = "missing the PSG file name"; break;
    case Problem::missing_output: reason = "missing the MIDI file name"; break;
    case Problem::scc_with_opll: reason = "-scc and -opll cannot be used together"; break;
    case Problem::auto_on_pipe: reason = "-auto reads the input twice, and standard input is not a file"; break;
    }
    // A file name may seem to be missing because -ifreq, which takes the next argument, swallowed
    // it. Showing what it took tells the user where the name went.
    if (ifreq_took_a_name(line)) {
        return std::string("regtune: ") + reason + ": -ifreq took '" + printable_name(line.ifreq_value) +
               "' as its value\n";
    }
    return std::string("regtune: ") + reason + "\n";
}

namespace {

// The options that take no value by their names after the dash, for the
// hints; those that take one are value_options.
constexpr const char* switch_options[] = {"psg",     "nopsg",  "scc",       "noscc",     "opll",   "noopll",
                                          "nowheel", "wheel",  "bendrange", "chippitch", "settle", "chiplevel",
                                          "drums",   "tracks", "auto",      "q",         "h"};

bool same_letters(std::string_view a, const char* b) {
    return a.size() == std::strlen(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// The option meant by an unknown one, as it must be written: one dash
// too many or too few, other capitals, a value joined by '=', -v for
// --version. Empty when it looks like none.
std::string meant_option(const CommandLine& line, const char* word) {
    std::string_view name = word;
    while (!name.empty() && name.front() == '-') name.remove_prefix(1);
    const std::size_t equals = name.find('=');
    if (equals != std::string_view::npos) {
        const std::string_view value = name.substr(equals + 1);
        name = name.substr(0, equals);
        for (const ValueOption& o : value_options) {
            if (same_letters(name, o.name) && (line.batch_options || !o.batch_only)) {
                return std::string("-") + o.name + " " + printable_name(value);
            }
        }
        return {};
    }
    if (same_letters(name, "v") || same_letters(name, "version")) return "--version";
    if (same_letters(name, "help")) return "--help";
    for (const ValueOption& o : value_options) {
        if (same_letters(name, o.name) && (line.batch_options || !o.batch_only)) return std::string("-") + o.name;
    }
    for (const char* o : switch_options) {
        if (same_letters(name, o)) return std::string("-") + o;
    }
    return {};
}

// True for a number as a count could be written: digits after an optional sign.
bool is_number(const char* text) {
    if (*text == '+' || *text == '-') ++text;
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

// What a count that is no number says: that it is none, or, when a file
// name is missing and the word is no option, that the option took it.
std::string count_hint(const CommandLine& line, const char* option) {
    const char* value = line.culprit;
    if (value == nullptr || is_number(value)) return {};
    const bool batch = line.output_folder != nullptr;
    const bool missing = line.input_path == nullptr || (!batch && line.output_path == nullptr);
    if (missing && value[0] != '-') {
        return std::string("regtune: ") + option + " took '" + printable_name(value) + "' as its value; give " +
               option + " a number, then the file names\n";
    }
    return std::string("regtune: ") + option + " '" + printable_name(value) + "' is not a number\n";
}

}  // namespace

std::string hint_text(const CommandLine& line) {
    switch (first_problem(line)) {
    case Problem::extra_name:
        if (!line.batch_options) return {};
        return "regtune: to convert many files, give -o FOLDER: regtune [options] -o FOLDER FILE...\n";
    case Problem::unknown_option: {
        const std::string meant = line.culprit != nullptr ? meant_option(line, line.culprit) : std::string();
        if (meant.empty()) return {};
        return "regtune: did you mean '" + meant + "'?\n";
    }
    case Problem::loops_out_of_range: return count_hint(line, "-loops");
    case Problem::jobs_out_of_range: return count_hint(line, "-j");
    default: break;
    }
    return {};
}

// A value without digits is not refused but only noted, with an empty string when there is nothing
// to note.
std::string ifreq_note(const CommandLine& line) {
    if (!ifreq_without_digits(line)) return {};
    return "regtune: note: -ifreq '" + printable_name(line.ifreq_value) +
           "' has no digits, so the interrupt frequency is taken as not given\n";
}

// conversion_messages does not include this note, whereas refusal_messages puts it first.
std::vector<Message> ifreq_messages(const CommandLine& line) {
    std::string note = ifreq_note(line);
    if (note.empty()) return {};
    return {{std::move(note), Stream::error_stream}};
}

std::vector<Message> refusal_messages(const CommandLine& line, const char* program, bool stdout_is_output) {
    std::vector<Message> messages = ifreq_messages(line);
    messages.push_back({reason_text(line), Stream::error_stream});
    if (std::string hint = hint_text(line); !hint.empty()) messages.push_back({std::move(hint), Stream::error_stream});
    if (!stdout_is_output) messages.push_back({usage_text(program), Stream::standard_output});
    messages.push_back({see_help, Stream::error_stream});
    return messages;
}

std::vector<Message> conversion_messages(const CommandLine& line, Status status, const Report& report,
                                         const char* program, bool stdout_is_output) {
    std::vector<Message> messages;
    const auto err = [&messages](std::string text) {
        if (!text.empty()) messages.push_back({std::move(text), Stream::error_stream});
    };
    const std::string input = line.input_path != nullptr ? line.input_path : "";
    const std::string output = line.output_path != nullptr ? line.output_path : "";
    const std::string input_shown = printable_name(input);
    const StatusWords& said = words_of(status);
    if (said.one_file != nullptr) {
        // As given on standard output, and readable on the error stream.
        const std::string& name = said.name == Name::input ? input : output;
        if (stdout_is_output) {
            err("regtune: " + line_of(said.one_file, printable_name(said.name == Name::none ? "" : name)));
        } else {
            messages.push_back({line_of(said.one_file, said.name == Name::none ? "" : name), Stream::standard_output});
        }
    }
    switch (status) {
    case Status::bad_options:
        // A sound log that -auto must read twice, from a FIFO, a socket or a terminal.
        if (report.fault == Fault::not_rereadable) {
            err("regtune: -auto reads the input twice, and " + input_shown + " cannot be read again\n");
        }
        if (!stdout_is_output) messages.push_back({usage_text(program), Stream::standard_output});
        err(see_help);
        break;
    case Status::out_of_memory: err(out_of_memory_message); break;
    case Status::bad_command: err(bad_command_line(input_shown, report)); break;
    case Status::chips_conflict: err(conflict_line(input_shown, report)); break;
    default: break;
    }
    err(failure_reason(status, input, output, report));
    if (status == Status::ok || status == Status::bad_command) err(loop_note(input_shown, report));
    if (status == Status::ok) err(chip_notes("the input", line, report));
    if (status == Status::ok || status == Status::bad_command) {
        err(vgm_notes(input.c_str(), report));
        err(no_note_line(input_shown, report));
    }
    return messages;
}

std::string batch_messages(const CommandLine& line, const std::string& name, const std::string& output, Status status,
                           const Report& report) {
    const std::string n = printable_name(name);
    const std::string out = printable_name(output);
    if (const char* format = words_of(status).many_files; format != nullptr) {
        std::string failure = line_of(format, n, out);
        // Each failure says why, where the system or the file tells.
        if (const std::string cause = failure_cause(status, report); !cause.empty()) {
            failure.pop_back();
            failure += ": " + cause + "\n";
        }
        return failure;
    }
    if (status == Status::bad_command) {
        return bad_command_line(n, report) + vgm_notes(name.c_str(), report) + no_note_line(n, report);
    }
    if (status == Status::chips_conflict) return conflict_line(n, report);
    return loop_note(n, report) + chip_notes(n, line, report) + vgm_notes(name.c_str(), report) +
           no_note_line(n, report);
}

}  // namespace regtune
