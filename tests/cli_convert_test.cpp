// The built regtune program converting sound logs (support/cli_fixture.h):
// what each command line stands for, the command lines it refuses, and the
// inputs it cannot convert.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regtune/regtune.h"
#include "support/cli_fixture.h"
#include "support/expected_files.h"
#include "support/launch.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

// Test cases show their name in failure messages.
template <class Case>
requires requires(const Case& c) { c.name; }
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of the
// case types. The constraint keeps it to types with a name member; without it the overload would
// compete for the printing of other types too.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Adds nothing to the fixture; it gives the tests without parameters a suite name of their own.
class CliConvert : public Cli {};

// ---------------------------------------------------------------------------
// Converting

TEST_F(CliConvert, DefaultOptionsOnAnEmptyBodyWriteThe99ByteFile) {
    // The arguments are the version and the interrupt frequency of the header. No record is added,
    // so the log ends right after its header.
    put_input("in.psg", SoundLog(16, 50).bytes);
    const Result r = run({"in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    // An empty log earns a note on the error stream but is no failure: the status stays 0 and the
    // file is written.
    EXPECT_EQ(r.err, empty_log_note);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", from_hex(empty_default_file));
}

TEST_F(CliConvert, WithoutPsgTheEmptyBodyGivesThe57ByteFile) {
    put_input("in.psg", SoundLog(16, 50).bytes);
    // The same input as in the test above, so the shorter file comes from the option alone.
    const Result r = run({"-nopsg", "in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", from_hex(empty_nopsg_file));
}

TEST_F(CliConvert, AnExistingOutputFileIsReplaced) {
    put_input("in.psg", SoundLog(16, 50).bytes);
    // The old content is far longer than the 99 bytes that replace it, so a program that wrote
    // over the start without cutting the file would leave a tail of 0xAA behind.
    write_file(at("out.mid"), Bytes(5000, 0xAA));
    const Result r = run({"in.psg", "out.mid"});
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", from_hex(empty_default_file));
}

TEST_F(CliConvert, IfreqFiveConvertsAtFiveHertz) {
    // The header asks for 60 Hz, so a tempo of 5 Hz in the file can only come from the option.
    put_input("in.psg", SoundLog(16, 60).bytes);
    const Result r = run({"-ifreq", "5", "in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    // A quarter note lasts 30 interrupts, so the tempo is 30000000 / 5 = 6000000 microseconds. A 5
    // in the header's frequency byte is treated differently: the table below expects 50 Hz for it.
    expect_midi("out.mid", empty_file_with_tempo(6000000));  // 5B 8D 80
}

// One command line that must succeed. The version and the frequency shape the input, the arguments
// go to the program, and the remaining fields say what must come out.
struct AcceptedCase {
    const char* name;
    std::vector<std::string> args;
    // Below version 16 the frequency byte is not used: versions 15 and 0 with a byte of 60 both
    // give 600000, the tempo of 50 Hz.
    int version;
    // The byte in the log's header, not the frequency that results: -ifreq overrides it when it
    // holds a usable value.
    int frequency;
    Options means;        // the options the command line stands for
    // Written as a literal in each row so that the library's result is checked against a number
    // worked out apart from it. It is 30000000 / frequency with the fraction dropped: 255 Hz gives
    // 117647 and 65537 Hz gives 457.
    std::uint32_t tempo;  // microseconds per quarter note in the file
    // The default suits a command line that decides neither the SCC nor the OPLL. Rows with -scc
    // or -opll expect no such notes, even for the chip not named, because turning one on settles
    // the other as off.
    std::string err = scc_note + opll_note;
};

// The note for an -ifreq value without digits, before the chips' notes.
std::string no_digits(const std::string& value) {
    // The value is quoted as typed, so an empty one shows as ''. A row that converts no chip
    // appends its own note after this text, which fixes the order: -ifreq, SCC, OPLL, nothing
    // converted.
    return "regtune: note: -ifreq '" + value + "' has no digits, so the interrupt frequency is taken as not given\n" +
           scc_note + opll_note;
}

// Cli already brings in GoogleTest's Test class, so only the parameter interface is added here;
// TestWithParam would bring in Test a second time.
class Accepted : public Cli, public ::testing::WithParamInterface<AcceptedCase> {};

// The command line chooses the chips, the pitch bends and the frequency: the
// program's file is the in-memory conversion with the options it stands for.
TEST_P(Accepted, ConvertsWithTheOptionsItStandsFor) {
    const AcceptedCase& c = GetParam();
    // The same bytes go to the program as a file and to the library in memory, so a difference in
    // the result can only come from how the command line was read or the file was written.
    const Bytes log = tune(c.version, c.frequency);
    put_input("in.psg", log);
    const Result r = run(c.args);
    EXPECT_EQ(r.out, banner);
    // The error stream is compared as a whole, so an extra note, a lost one or a change in their
    // order fails the row.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    // This runs the conversion inside the test with options set directly, without any parsing of
    // arguments.
    const Bytes expected = converted_in_memory(log, c.means);
    // Checks the reference itself before it is used. Without this, a wrong frequency rule in the
    // library would show on both sides and the comparison below would still pass.
    EXPECT_EQ(parse_midi(expected).tempo, c.tempo);
    expect_midi("out.mid", expected);
}

// In the repeated -ifreq rows the last value decides, and a last value of 0 or without digits
// takes back the earlier one: with a header of 100 Hz, -ifreq 60 followed by -ifreq 0 gives
// 300000, the header's tempo, not the 500000 of 60 Hz. The argument after -ifreq is consumed as
// its value even when it looks like an option, so -nopsg -ifreq -psg leaves the PSG off. The names
// become part of the test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Accepted,
    ::testing::Values(AcceptedCase{.name = "defaults",
                                   .args = {"in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 500000},
                      AcceptedCase{.name = "version_15_ignores_the_frequency_byte",
                                   .args = {"in.psg", "out.mid"},
                                   .version = 15,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 600000},
                      AcceptedCase{.name = "version_0",
                                   .args = {"in.psg", "out.mid"},
                                   .version = 0,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 600000},
                      AcceptedCase{.name = "frequency_byte_255",
                                   .args = {"in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 255,
                                   .means = defaults,
                                   .tempo = 117647},
                      AcceptedCase{.name = "frequency_byte_5_is_50_hz",
                                   .args = {"in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 5,
                                   .means = defaults,
                                   .tempo = 600000},
                      AcceptedCase{.name = "nopsg",
                                   .args = {"-nopsg", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.psg = false}),
                                   .tempo = 600000,
                                   .err = scc_note + opll_note + nothing_converted_note},
                      AcceptedCase{.name = "nowheel",
                                   .args = {"-nowheel", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.wheel = false}),
                                   .tempo = 600000},
                      AcceptedCase{.name = "nowheel_then_wheel",
                                   .args = {"-nowheel", "-wheel", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = defaults,
                                   .tempo = 600000},
                      AcceptedCase{.name = "scc",
                                   .args = {"-scc", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.scc = true}),
                                   .tempo = 600000,
                                   .err = ""},
                      AcceptedCase{.name = "opll_without_psg",
                                   .args = {"-opll", "-nopsg", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.psg = false, .opll = true}),
                                   .tempo = 600000,
                                   .err = ""},
                      // A sound log has no loop to play.
                      AcceptedCase{.name = "loops_on_a_sound_log",
                                   .args = {"-loops", "3", "-scc", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.scc = true}),
                                   .tempo = 600000,
                                   .err = "regtune: note: in.psg has no loop; -loops is ignored\n"},
                      // -scc turned the OPLL off, and -noscc the SCC.
                      AcceptedCase{.name = "scc_noscc",
                                   .args = {"-scc", "-noscc", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = defaults,
                                   .tempo = 600000,
                                   .err = ""},
                      AcceptedCase{.name = "scc_opll_noopll",
                                   .args = {"-scc", "-opll", "-noopll", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.scc = true}),
                                   .tempo = 600000,
                                   .err = ""},
                      AcceptedCase{.name = "names_before_the_options",
                                   .args = {"in.psg", "out.mid", "-scc"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.scc = true}),
                                   .tempo = 600000,
                                   .err = ""},
                      AcceptedCase{.name = "names_around_the_options",
                                   .args = {"-nowheel", "in.psg", "-scc", "out.mid", "-nopsg"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.psg = false, .scc = true, .wheel = false}),
                                   .tempo = 600000,
                                   .err = ""},
                      AcceptedCase{.name = "ifreq_value_that_looks_like_an_option",
                                   .args = {"-ifreq", "-psg", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 500000,
                                   .err = no_digits("-psg")},
                      AcceptedCase{.name = "ifreq_value_is_not_applied_as_an_option",
                                   .args = {"-nopsg", "-ifreq", "-psg", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = options({.psg = false}),
                                   .tempo = 500000,
                                   .err = no_digits("-psg") + nothing_converted_note},
                      AcceptedCase{.name = "ifreq_0_is_not_given",
                                   .args = {"-ifreq", "0", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 500000},
                      AcceptedCase{.name = "ifreq_minus_0_is_not_given",
                                   .args = {"-ifreq", "-0", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 500000},
                      AcceptedCase{.name = "ifreq_without_digits_is_not_given",
                                   .args = {"-ifreq", "fast", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 500000,
                                   .err = no_digits("fast")},
                      AcceptedCase{.name = "ifreq_empty_is_not_given",
                                   .args = {"-ifreq", "", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = defaults,
                                   .tempo = 500000,
                                   .err = no_digits("")},
                      AcceptedCase{.name = "ifreq_5_has_no_range_test",
                                   .args = {"-ifreq", "5", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = options({.ifreq = 5}),
                                   .tempo = 6000000},
                      AcceptedCase{.name = "ifreq_2_lowest",
                                   .args = {"-ifreq", "2", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = options({.ifreq = 2}),
                                   .tempo = 15000000},
                      AcceptedCase{.name = "ifreq_65537_highest",
                                   .args = {"-ifreq", "65537", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = options({.ifreq = 65537}),
                                   .tempo = 457},
                      AcceptedCase{.name = "ifreq_space_sign_and_trailing_text",
                                   .args = {"-ifreq", " +7Hz", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = options({.ifreq = 7}),
                                   .tempo = 4285714},
                      AcceptedCase{.name = "ifreq_4000_leading_zeros",
                                   .args = {"-ifreq", std::string(4000, '0') + "50", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 60,
                                   .means = options({.ifreq = 50}),
                                   .tempo = 600000},
                      AcceptedCase{.name = "ifreq_repeated_last_wins",
                                   .args = {"-ifreq", "60", "-ifreq", "75", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 50,
                                   .means = options({.ifreq = 75}),
                                   .tempo = 400000},
                      AcceptedCase{.name = "ifreq_repeated_later_0_is_not_given",
                                   .args = {"-ifreq", "60", "-ifreq", "0", "in.psg", "out.mid"},
                                   .version = 16,
                                   .frequency = 100,
                                   .means = defaults,
                                   .tempo = 300000},
                      AcceptedCase{.name = "ifreq_repeated_later_text_is_not_given",
                                   .args = {"-ifreq", "60", "in.psg", "-ifreq", "x", "out.mid"},
                                   .version = 16,
                                   .frequency = 100,
                                   .means = defaults,
                                   .tempo = 300000,
                                   .err = no_digits("x")}),
    [](const auto& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------------------
// Refused command lines

struct RefusedCase {
    // Also the suffix of the test's name, so it follows the same rule as in the table of accepted
    // command lines.
    const char* name;
    std::vector<std::string> args;
    // Holds the bare text: the test adds the prefix and the line end. The note and the hint below
    // are used as they stand and must bring their own prefix and line end.
    std::string reason;  // the line on the error stream, after "regtune: "
    // The name the program is started under. The usage text repeats it as given, path and spaces
    // included, while the lines on the error stream begin with "regtune: " whatever the name.
    std::string program = "regtune";
    // Needed where an argument is first accepted with a remark and a later one is then refused, as
    // when -ifreq takes a second -ifreq as its value.
    std::string note{};  // a note on the error stream before the reason
    // Left empty where no likely meaning is offered: --psg and -PSG lead to a suggestion, -ifreq50
    // and -verbose do not.
    std::string hint{};  // the line after the reason that says what was likely meant
};

// Built like the fixture of the accepted cases, with a row type of its own so that the two tables
// cannot be mixed.
class Refused : public Cli, public ::testing::WithParamInterface<RefusedCase> {};

// The usage text on standard output as it always was, with the reason
// before it on the error stream.
TEST_P(Refused, PrintsTheUsageAndCreatesNothing) {
    const RefusedCase& c = GetParam();
    // The input is present and valid, so the command line is the one thing left to refuse.
    put_input("in.psg", SoundLog(16, 50).bytes);
    // A full Launch is filled in here because the short form of run takes just the arguments and
    // cannot set the program's name.
    Launch l;
    l.args = c.args;
    l.program = c.program;
    const Result r = run(l);
    // No banner comes out here, unlike for an input that fails: the refusal happens before the
    // program gets that far.
    EXPECT_EQ(r.out, usage(c.program));
    // The order is fixed: a note from an argument already read, the reason, the hint, and last the
    // pointer to the help.
    EXPECT_EQ(r.err, c.note + "regtune: " + c.reason + "\n" + c.hint + see_help);
    // Status 1 is kept for command lines; inputs that cannot be converted end with 2, 4 or 5.
    EXPECT_EQ(r.status, 1);
    // Looks at the whole folder and not just for out.mid, so that the rows with -o also prove that
    // no output folder was made.
    EXPECT_EQ(listing(), std::vector<std::string>{"in.psg"});
}

// Some rows depend on how arguments are consumed. In -ifreq -ifreq 60 in.psg out.mid the second
// -ifreq is the value, 60 becomes the input's name, in.psg the output's, and out.mid is one name
// too many. A lone dash counts as a file name too. 4294967346 is 2^32 + 50 and would pass as 50 if
// it were cut to 32 bits. A value out of range stays a fault although a good one follows, whereas
// a later 0 only takes an earlier value back.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Refused,
    ::testing::Values(
        RefusedCase{"no_arguments", {}, "missing the PSG file name"},
        RefusedCase{"invocation_name_as_given", {}, "missing the PSG file name", "/opt/some tools/regtune-2"},
        RefusedCase{"input_only", {"in.psg"}, "missing the MIDI file name"},
        RefusedCase{"three_names",
                    {"in.psg", "out.mid", "third.mid"},
                    "one file name too many: 'third.mid'",
                    "regtune",
                    "",
                    "regtune: to convert many files, give -o FOLDER: regtune [options] -o FOLDER FILE...\n"},
        RefusedCase{"ifreq_last", {"in.psg", "out.mid", "-ifreq"}, "-ifreq needs a value"},
        RefusedCase{"ifreq_takes_a_name_as_its_value",
                    {"-ifreq", "in.psg", "out.mid"},
                    "missing the MIDI file name: -ifreq took 'in.psg' as its value"},
        RefusedCase{"scc_with_opll", {"-scc", "-opll", "in.psg", "out.mid"}, "-scc and -opll cannot be used together"},
        RefusedCase{"opll_with_scc_after_the_names",
                    {"in.psg", "out.mid", "-opll", "-scc"},
                    "-scc and -opll cannot be used together"},
        RefusedCase{"two_dashes",
                    {"--psg", "in.psg", "out.mid"},
                    "unknown option '--psg'",
                    "regtune",
                    "",
                    "regtune: did you mean '-psg'?\n"},
        RefusedCase{"capitals",
                    {"-PSG", "in.psg", "out.mid"},
                    "unknown option '-PSG'",
                    "regtune",
                    "",
                    "regtune: did you mean '-psg'?\n"},
        RefusedCase{"lone_dash",
                    {"-", "in.psg", "out.mid"},
                    "one file name too many: 'out.mid'",
                    "regtune",
                    "",
                    "regtune: to convert many files, give -o FOLDER: regtune [options] -o FOLDER FILE...\n"},
        RefusedCase{"value_joined_to_ifreq", {"-ifreq50", "in.psg", "out.mid"}, "unknown option '-ifreq50'"},
        RefusedCase{"unknown_word", {"-verbose", "in.psg", "out.mid"}, "unknown option '-verbose'"},
        RefusedCase{
            "ifreq_negative", {"-ifreq", "-50", "in.psg", "out.mid"}, "-ifreq -50 is out of range (2 to 65537)"},
        RefusedCase{"ifreq_minus_1", {"-ifreq", "-1", "in.psg", "out.mid"}, "-ifreq -1 is out of range (2 to 65537)"},
        RefusedCase{"ifreq_1", {"-ifreq", "1", "in.psg", "out.mid"}, "-ifreq 1 is out of range (2 to 65537)"},
        RefusedCase{
            "ifreq_65538", {"-ifreq", "65538", "in.psg", "out.mid"}, "-ifreq 65538 is out of range (2 to 65537)"},
        RefusedCase{"ifreq_beyond_32_bits",
                    {"-ifreq", "99999999999", "in.psg", "out.mid"},
                    "-ifreq 99999999999 is out of range (2 to 65537)"},
        RefusedCase{"ifreq_that_wraps_to_50_in_32_bits",
                    {"-ifreq", "4294967346", "in.psg", "out.mid"},
                    "-ifreq 4294967346 is out of range (2 to 65537)"},
        RefusedCase{"ifreq_takes_ifreq_as_its_value",
                    {"-ifreq", "-ifreq", "60", "in.psg", "out.mid"},
                    "one file name too many: 'out.mid'",
                    "regtune",
                    "regtune: note: -ifreq '-ifreq' has no digits, so the interrupt frequency is taken as not given\n",
                    "regtune: to convert many files, give -o FOLDER: regtune [options] -o FOLDER FILE...\n"},
        RefusedCase{"ifreq_refused_value_stays_refused",
                    {"-ifreq", "1", "-ifreq", "50", "in.psg", "out.mid"},
                    "-ifreq 1 is out of range (2 to 65537)"},
        RefusedCase{"loops_last", {"in.psg", "out.mid", "-loops"}, "-loops needs a value"},
        RefusedCase{"loops_0", {"-loops", "0", "in.psg", "out.mid"}, "-loops 0 is out of range (1 to 99)"},
        RefusedCase{"loops_100", {"-loops", "100", "in.psg", "out.mid"}, "-loops 100 is out of range (1 to 99)"},
        RefusedCase{"loops_not_a_number",
                    {"-loops", "2x", "in.psg", "out.mid"},
                    "-loops 2x is out of range (1 to 99)",
                    "regtune",
                    "",
                    "regtune: -loops '2x' is not a number\n"},
        RefusedCase{"o_last", {"in.psg", "-o"}, "-o needs a folder"},
        RefusedCase{"o_without_files", {"-o", "out"}, "missing the PSG file name"},
        RefusedCase{"j_without_o", {"-j", "4", "in.psg", "out.mid"}, "-j works only with -o"},
        RefusedCase{"j_0", {"-j", "0", "-o", "out", "in.psg"}, "-j 0 is out of range (1 to 1024)"},
        RefusedCase{"j_last", {"-o", "out", "in.psg", "-j"}, "-j needs a value"},
        // The first of several faults.
        RefusedCase{"first_fault_named", {"-bogus", "-ifreq", "1", "a", "b", "c"}, "unknown option '-bogus'"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------------------
// Inputs that cannot be converted

struct InputCase {
    // Used for the test's name and in failure messages; it has no effect on the run.
    const char* name;
    // No value means that the file is not created at all, which is a different case from a file of
    // 0 bytes.
    std::optional<Bytes> input;  // the content of in.psg, if it exists
    std::vector<std::string> args;
    // What follows the banner on standard output. It is less exact than the reason: a missing file
    // and a directory both give "Cannot open", and the cause is named on the error stream only.
    std::string message;
    std::string reason;  // the line on the error stream
    // 2 for an input that cannot be opened, 4 for one that is not a sound log, 5 for a log of a
    // version above 16.
    int status;
};

// The rows here have correct command lines, so the program gets as far as opening the input.
class BadInput : public Cli, public ::testing::WithParamInterface<InputCase> {};

// The order matters when the output already exists or is the input itself: a program that opened
// the output first would have emptied or created a file before finding the input unusable.
TEST_P(BadInput, IsRefusedBeforeTheOutputExists) {
    const InputCase& c = GetParam();
    // Skipped for the rows about a missing input, which then start in an empty folder.
    if (c.input) put_input("in.psg", *c.input);
    const Result r = run(c.args);
    // The banner is printed before the input is judged, so it comes first even in a failing run,
    // and no usage text follows.
    EXPECT_EQ(r.out, banner + c.message);
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(r.status, c.status);
    // The folder must hold just what it held before the run: in.psg where the row made one,
    // otherwise nothing.
    EXPECT_EQ(listing(), c.input ? std::vector<std::string>{"in.psg"} : std::vector<std::string>{});
}

// Takes the bytes by value and hands back the changed copy, so the caller's log stays as it was.
// The position is not checked and must lie inside the bytes; the rows use 0 and 2, both within the
// signature at the start of the header.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// The signature rows spoil a single byte of a log that otherwise converts, at its first or its
// third position, so a check that skipped either would let one through. Version 17 is the first
// above the highest one accepted, and 255 is the largest a byte can hold. Two rows name the input
// as the output as well, once spelled the same and once as ./in.psg; they must fail for the
// input's own fault, not for the clash of names. With an empty name the messages keep the space
// where the name would stand.
INSTANTIATE_TEST_SUITE_P(Inputs, BadInput,
                         ::testing::Values(InputCase{"missing",
                                                     std::nullopt,
                                                     {"in.psg", "out.mid"},
                                                     "Cannot open in.psg\n",
                                                     "regtune: cannot open in.psg: No such file or directory\n",
                                                     2},
                                           InputCase{"empty_name",
                                                     std::nullopt,
                                                     {"", "out.mid"},
                                                     "Cannot open \n",
                                                     "regtune: cannot open : No such file or directory\n",
                                                     2},
                                           InputCase{"not_psg_named_after_an_option",
                                                     with_byte(tune(), 0, 'p'),
                                                     {"-scc", "in.psg", "out.mid"},
                                                     "in.psg is not a PSG sound file\n",
                                                     "regtune: cannot read in.psg" + no_signature,
                                                     4},
                                           InputCase{"text_file",
                                                     Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', ' ',
                                                           't', 'h', 'e', 'r', 'e', '\n'},
                                                     {"in.psg", "out.mid"},
                                                     "in.psg is not a PSG sound file\n",
                                                     "regtune: cannot read in.psg" + no_signature,
                                                     4},
                                           InputCase{"version_17",
                                                     SoundLog(17, 50).bytes,
                                                     {"in.psg", "out.mid"},
                                                     "Sound file version not supported\n",
                                                     "regtune: cannot read in.psg" + too_new,
                                                     5},
                                           InputCase{"version_255",
                                                     SoundLog(255, 50).bytes,
                                                     {"in.psg", "out.mid"},
                                                     "Sound file version not supported\n",
                                                     "regtune: cannot read in.psg" + too_new,
                                                     5},
                                           InputCase{"not_psg_given_as_its_own_output",
                                                     with_byte(tune(), 2, 'X'),
                                                     {"in.psg", "in.psg"},
                                                     "in.psg is not a PSG sound file\n",
                                                     "regtune: cannot read in.psg" + no_signature,
                                                     4},
                                           InputCase{"version_17_given_as_its_own_output",
                                                     SoundLog(17, 50).bytes,
                                                     {"in.psg", "./in.psg"},
                                                     "Sound file version not supported\n",
                                                     "regtune: cannot read in.psg" + too_new,
                                                     5}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Walks through each length from 0 up to one byte less than the header.
TEST_F(CliConvert, InputsShorterThanTheHeaderAreNotSoundFiles) {
    // A log with no records is exactly the header, and it converts when complete, so the missing
    // bytes are the sole fault of the inputs cut from it.
    const Bytes header = SoundLog(16, 50).bytes;
    for (std::size_t size = 0; size < header.size(); ++size) {
        // A fresh name for each length keeps the runs apart and shows in the expected messages
        // which length failed.
        const std::string name = "short" + std::to_string(size) + ".psg";
        // The cast gives the iterator a signed offset and avoids a warning about the change of
        // sign.
        put_input(name, Bytes(header.begin(), header.begin() + static_cast<long>(size)));
        const Result r = run({name, "out.mid"});
        EXPECT_EQ(r.out, banner + name + " is not a PSG sound file\n");
        // The reason depends on how much can be read: with 0 to 2 bytes the signature is
        // incomplete and counts as absent, with 3 to 15 it is there and the cut header is named
        // instead. Standard output and the status are the same for both.
        EXPECT_EQ(r.err, "regtune: cannot read " + name +
                             (size < 3 ? no_signature : ": it ends inside the 16-byte header of a sound log\n"));
        EXPECT_EQ(r.status, 4) << size << " bytes";
        // Checked inside the loop, since an output left by one length would otherwise be blamed on
        // a later one.
        EXPECT_FALSE(exists("out.mid")) << size << " bytes";
    }
}

// On Linux a directory can be opened for reading and the error comes only with the first read, so
// a program that tested nothing but the opening would go on. The result must match a file that
// cannot be opened: status 2, with the system's reason.
TEST_F(CliConvert, ADirectoryAsTheInputCannotBeOpened) {
    fs::create_directory(at("logs"));
    const Result r = run({"logs", "out.mid"});
    EXPECT_EQ(r.out, banner + "Cannot open logs\n");
    EXPECT_EQ(r.err, "regtune: cannot open logs: Is a directory\n");
    EXPECT_EQ(r.status, 2);
    // The folder given as input is still there and no out.mid stands beside it.
    EXPECT_EQ(listing(), std::vector<std::string>{"logs"});
}

TEST_F(CliConvert, AnInputThatEndsInsideARecordIsConverted) {
    // A sounding PSG tone, then a code whose second byte is missing: the
    // record is dropped and the file is the one of the log without it.
    SoundLog log;
    // The two waits at the end matter: the dangling code comes after complete records that already
    // take up time in the output.
    log.psg(0, 254).psg(7, 0x3E).wait(2);
    // Kept without the extra byte, as the reference for all the codes tried.
    const Bytes whole = log.bytes;
    // Each of these codes needs at least one more byte, so a file that ends right after it holds
    // half a record.
    for (const int code : {8, 254, 16, 160, 224}) {
        // Starts from the whole log on each turn. Adding to one growing log would give the earlier
        // code its second byte, and the record would no longer be cut.
        Bytes cut = whole;
        cut.push_back(static_cast<std::uint8_t>(code));
        const std::string name = "cut" + std::to_string(code) + ".psg";
        put_input(name, cut);
        const Result r = run({name, "out.mid"});
        EXPECT_EQ(r.out, banner);
        // A cut at the end is not treated as a damaged file: the run succeeds and what came before
        // the cut is kept.
        EXPECT_EQ(r.status, 0) << "code " << code;
        // The empty braces stand for the default options, matching a command line that gives only
        // the two names.
        expect_midi("out.mid", converted_in_memory(whole, {}));
    }
}

}  // namespace
}  // namespace regtune::test
