// The built regtune program's requests and options (support/cli_fixture.h):
// help, the version, -q and "-", the chip choice with -auto, and the options
// that shape a conversion (-bendrange, -chippitch, -chiplevel, -drums).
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
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// case structs. The constraint limits it to types with a name member; other types keep
// GoogleTest's own printing.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// An empty fixture: it gives the TEST_F tests below their own suite name while they use Cli's
// helpers unchanged.
class CliOptions : public Cli {};

// ---------------------------------------------------------------------------
// Help, the version, -q and "-"

struct RequestCase {
    // Also becomes the test's name suffix through the lambda at the end of the instantiation, so
    // it must be unique in the suite and hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> args;
    std::string out;
    // Compared whole, like out, so an extra or missing note fails the case.
    std::string err;
    // In these cases 0 goes with help, the version and a finished conversion, 1 with a refused
    // command line, and 2 with an input that cannot be opened.
    int status;
    std::optional<Bytes> midi;  // out.mid as it must be; none for no out.mid
};

// Cli is already a test fixture, so only the parameter interface is added; TestWithParam would
// bring in a second testing::Test base.
class Request : public Cli, public ::testing::WithParamInterface<RequestCase> {};

// Runs one command line and checks both streams, the exit status and the output file. The input is
// put in place for every case, so where a case names in.psg and expects no out.mid, it is the
// request that stopped the conversion, not a lack of input.
TEST_P(Request, PrintsWhatItShould) {
    const RequestCase& c = GetParam();
    put_input("in.psg", tune());
    const Result r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.midi) {
        expect_midi("out.mid", *c.midi);
    } else {
        // An empty midi is a check of its own: the run must leave no out.mid at all.
        EXPECT_FALSE(exists("out.mid"));
    }
}

// The cases fix which word wins: help beats an unknown option, and --version beats a --help that
// follows it. -q takes away the banner but not the notes, the usage or the error messages,
// wherever it stands among the arguments. quiet_refused cuts the banner off the front of the usage
// text, which relies on usage() starting with it; its value 1 lies just below the lowest allowed,
// 2.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Request,
    ::testing::Values(
        RequestCase{"help", {"--help"}, banner + help("regtune"), "", 0, std::nullopt},
        RequestCase{"h_converts_nothing", {"in.psg", "out.mid", "-h"}, banner + help("regtune"), "", 0, std::nullopt},
        RequestCase{"help_wins_over_a_fault", {"-bogus", "--help"}, banner + help("regtune"), "", 0, std::nullopt},
        RequestCase{"help_quiet", {"--help", "-q"}, help("regtune"), "", 0, std::nullopt},
        RequestCase{"version", {"--version"}, "regtune 2.01\n", "", 0, std::nullopt},
        RequestCase{
            "version_first", {"--version", "--help", "in.psg", "out.mid"}, "regtune 2.01\n", "", 0, std::nullopt},
        RequestCase{"quiet", {"-q", "in.psg", "out.mid"}, "", scc_note + opll_note, 0, converted_in_memory(tune(), {})},
        RequestCase{"quiet_after_the_names",
                    {"in.psg", "out.mid", "-q"},
                    "",
                    scc_note + opll_note,
                    0,
                    converted_in_memory(tune(), {})},
        RequestCase{"quiet_refused",
                    {"-q", "-ifreq", "1"},
                    usage("regtune").substr(banner.size()),
                    "regtune: -ifreq 1 is out of range (2 to 65537)\n" + see_help,
                    1,
                    std::nullopt},
        RequestCase{"quiet_message",
                    {"-q", "none.psg", "out.mid"},
                    "Cannot open none.psg\n",
                    "regtune: cannot open none.psg: No such file or directory\n",
                    2,
                    std::nullopt},
        RequestCase{"a_dash_in_the_middle_of_an_ifreq_value",
                    {"-ifreq", "-", "in.psg", "out.mid"},
                    banner,
                    "regtune: note: -ifreq '-' has no digits, so the interrupt frequency is taken as not given\n" +
                        scc_note + opll_note,
                    0,
                    converted_in_memory(tune(), {})}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Logs that write to some of the chips: each chip's register 0x10 or 0,
// with a tone on the PSG.
Bytes log_writing(unsigned chips) {
    // Each chip's block is independent, so any combination of the bits gives a valid log. PSG:
    // 0x3E in register 7 clears only bit 0, leaving the tone on channel A. SCC: 0x80 and 0x81 give
    // the period 0x11D, or 285, then come volume 15 and the enable bit of channel 0. OPLL: 0x15 in
    // register 0x20 is key-on (0x10), block 2 (0x04) and the ninth F-number bit (0x01), which with
    // 0xAB makes 0x1AB. That write comes last so the key goes down with the instrument and volume
    // already set.
    SoundLog log;
    if (chips & chip_psg) log.psg(0, 254).psg(7, 0x3E).psg(8, 12);
    if (chips & chip_scc) log.scc(0x80, 0x1D).scc(0x81, 0x01).scc(0x8A, 15).scc(0x8F, 0x01);
    if (chips & chip_opll) log.opll(0x10, 0xAB).opll(0x30, 0x10).opll(0x20, 0x15);
    // Placed after all the writes, so that what they start has time to sound before the log ends.
    log.wait(3);
    return log.bytes;
}

// writes shapes the input and options the command line, while means states the expected outcome as
// library options. A case thus says which explicit choice -auto has to amount to for that log.
struct ChipCase {
    const char* name;
    unsigned writes;  // the chips the log writes to
    std::vector<std::string> options;
    std::optional<Options> means;  // the conversion; none when it is refused
    std::string err;
};

// Built like Request, but over ChipCase, so that each table has its own test body and suite name.
class ChipChoice : public Cli, public ::testing::WithParamInterface<ChipCase> {};

// -auto converts the chips the log writes to; the notes name the chips
// written and not converted.
TEST_P(ChipChoice, ConvertsTheChipsItShould) {
    const ChipCase& c = GetParam();
    const Bytes log = log_writing(c.writes);
    put_input("in.psg", log);
    std::vector<std::string> args = c.options;
    // The file names go after the options, so a case lists only the words it is about, in the
    // order that matters to -auto.
    args.insert(args.end(), {"in.psg", "out.mid"});
    const Result r = run(args);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, c.err);
    if (c.means) {
        EXPECT_EQ(r.status, 0);
        // The expected file comes from the library with the chips set outright, so this checks
        // what the program's option handling decided, not the conversion itself.
        expect_midi("out.mid", converted_in_memory(log, *c.means));
    } else {
        EXPECT_EQ(r.status, 1);
        // Stricter than looking for out.mid: a refused run may leave no file of any other name
        // either.
        EXPECT_EQ(listing(), std::vector<std::string>{"in.psg"});
    }
}

// The OPLL's key-on strikes its F-number at the old block first, then at its own.
const std::string both_found =
    "regtune: in.psg plays both the SCC (1 note) and the OPLL (2 notes), which cannot be converted together; choose "
    "-scc or -opll\n";

// Without -auto the defaults convert the PSG alone, and a note names a chip that was written but
// left out. Turning that chip off by name, as with -noopll, silences its note. With -auto the
// order counts: -auto discards the chip options before it, and those after it override what it
// found. For example, auto_then_noopll finds all three chips, but -noopll settles the clash
// between SCC and OPLL, leaving PSG and SCC; in auto_overrides_an_earlier_option the -opll comes
// too early to settle it, and the run is refused.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ChipChoice,
    ::testing::Values(ChipCase{.name = "fm_without_opll",
                               .writes = chip_psg | chip_opll,
                               .options = {},
                               .means = defaults,
                               .err = opll_note},
                      ChipCase{.name = "fm_with_noopll",
                               .writes = chip_psg | chip_opll,
                               .options = {"-noopll"},
                               .means = defaults,
                               .err = ""},
                      ChipCase{.name = "scc_only_without_psg",
                               .writes = chip_scc,
                               .options = {"-nopsg"},
                               .means = options({.psg = false}),
                               .err = scc_note + no_note("in.psg", "converted: none; written: the SCC")},
                      ChipCase{.name = "psg_only", .writes = chip_psg, .options = {}, .means = defaults, .err = ""},
                      ChipCase{.name = "auto_fm",
                               .writes = chip_psg | chip_opll,
                               .options = {"-auto"},
                               .means = options({.opll = true}),
                               .err = ""},
                      ChipCase{.name = "auto_scc_only",
                               .writes = chip_scc,
                               .options = {"-auto"},
                               .means = options({.psg = false, .scc = true}),
                               .err = ""},
                      ChipCase{.name = "auto_then_psg",
                               .writes = chip_scc,
                               .options = {"-auto", "-psg"},
                               .means = options({.scc = true}),
                               .err = ""},
                      ChipCase{.name = "auto_then_noopll",
                               .writes = chip_psg | chip_scc | chip_opll,
                               .options = {"-auto", "-noopll"},
                               .means = options({.scc = true}),
                               .err = ""},
                      ChipCase{.name = "auto_then_noscc_notes_nothing",
                               .writes = chip_scc,
                               .options = {"-auto", "-noscc"},
                               .means = options({.psg = false}),
                               .err = no_note("in.psg", "converted: none; written: the SCC")},
                      ChipCase{.name = "auto_finds_both",
                               .writes = chip_psg | chip_scc | chip_opll,
                               .options = {"-auto"},
                               .means = std::nullopt,
                               .err = both_found},
                      ChipCase{.name = "auto_overrides_an_earlier_option",
                               .writes = chip_scc | chip_opll,
                               .options = {"-opll", "-auto"},
                               .means = std::nullopt,
                               .err = both_found},
                      // -scc decides for the OPLL too, which it turns off.
                      ChipCase{.name = "auto_then_scc_decides_the_opll_too",
                               .writes = chip_scc | chip_opll,
                               .options = {"-auto", "-scc"},
                               .means = options({.psg = false, .scc = true}),
                               .err = ""},
                      // A chip option after -auto decides, whatever came before -auto.
                      ChipCase{.name = "scc_auto_opll_takes_the_opll",
                               .writes = chip_psg | chip_scc | chip_opll,
                               .options = {"-scc", "-auto", "-opll"},
                               .means = options({.opll = true}),
                               .err = ""},
                      ChipCase{.name = "scc_opll_auto_follows_the_input",
                               .writes = chip_psg | chip_scc | chip_opll,
                               .options = {"-scc", "-opll", "-auto"},
                               .means = std::nullopt,
                               .err = both_found},
                      ChipCase{.name = "opll_auto_noscc_takes_the_opll_found",
                               .writes = chip_psg | chip_opll,
                               .options = {"-opll", "-auto", "-noscc"},
                               .means = options({.opll = true}),
                               .err = ""}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(CliOptions, AutoRefusesAnInputThatIsNoSoundLogBeforeItsFirstPass) {
    // /dev/zero has no end: only its header may be read.
    Launch l;
    // The zero bytes match none of the three signatures, so the input must be turned down on its
    // header, with status 4 rather than the 1 of a refused command line.
    l.args = {"-auto", "/dev/zero", "out.mid"};
    // Ends the run if the program goes on reading the endless input, so that a regression fails
    // instead of hanging.
    l.time_limit = 20;
    const Result r = run(l);
    EXPECT_EQ(r.out, banner + "/dev/zero is not a PSG sound file\n");
    EXPECT_EQ(r.err,
              "regtune: cannot read /dev/zero: it starts with neither \"PSG\" (a sound log) nor \"Vgm \" (a VGM) "
              "nor the gzip bytes 1F 8B (a VGZ)\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(exists("out.mid"));
}

// Three runs on the same log: standard input as a file, which can be read again; as plain bytes,
// which cannot; and as bytes again with no chip left to find.
TEST_F(CliOptions, AutoReadsStandardInputTwiceOnlyWhenItIsAFile) {
    const Bytes log = log_writing(chip_psg | chip_opll);
    put_input("in.psg", log);
    Launch l;
    l.args = {"-auto", "-", "out.mid"};
    l.in_file = "in.psg";
    Result r = run(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", converted_in_memory(log, options({.opll = true})));
    // The first run's output has to go, or the check that the refused run wrote nothing would find
    // it. The error_code overload keeps a failed removal from throwing.
    std::error_code error;
    fs::remove(at("out.mid"), error);
    // Standard input must now come from the bytes in l.in and no longer from the named file.
    l.in_file.clear();
    l.in = log;
    r = run(l);
    EXPECT_EQ(r.out, usage("regtune"));
    EXPECT_EQ(r.err, "regtune: -auto reads the input twice, and standard input is not a file\n" + see_help);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out.mid"));
    // With every chip decided, nothing needs a first pass.
    l.args = {"-auto", "-psg", "-noscc", "-opll", "-", "out.mid"};
    // -psg, -noscc and -opll settle all three chips, so the same unrepeatable input that was just
    // refused is now accepted.
    r = run(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", converted_in_memory(log, options({.opll = true})));
}

// A sound log named by a FIFO cannot be read a second time: refused with the
// reason, as a command line is, after its header was read.
TEST_F(CliOptions, AutoRefusesASoundLogFromAFifoWithItsReason) {
    const Bytes log = log_writing(chip_psg | chip_opll);
    // The FIFO has to exist before the program starts, since the program opens it by name.
    ASSERT_EQ(mkfifo(at("in.fifo").c_str(), 0644), 0);
    Launch l;
    l.args = {"-auto", "in.fifo", "out.mid"};
    l.time_limit = 20;
    // Started without waiting for its end: the FIFO needs the program reading at one end while the
    // test writes at the other.
    Running running = start(dir, l);
    // Must be checked before the open below, which would wait for a reader that never comes if the
    // program had not started.
    ASSERT_GT(running.pid, 0);
    // Opening a FIFO for writing blocks until someone opens it for reading, so this also waits for
    // the program to reach its input.
    const int feed = open(at("in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    // The program may stop reading after the header: what it leaves is not written.
    sigset_t pipe_signal;
    // Writing to a FIFO whose reader has gone raises SIGPIPE, which by default would kill the
    // whole test process. While it is blocked, write just fails with EPIPE and the signal stays
    // pending.
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const ssize_t written = write(feed, log.data(), log.size());
    // Closing the only writer gives the program its end of file; a program still reading would
    // otherwise wait on, and so would finish.
    close(feed);
    const Result r = finish(running, l, dir);
    timespec none{};
    // Takes a pending SIGPIPE off before the signal is unblocked, as unblocking would deliver it
    // at once. The zero timeout makes this a poll: with nothing pending, sigtimedwait returns -1
    // and the loop ends.
    while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    // Only some bytes are asked for here, unlike in the second run below, where the single pass
    // needs the whole log.
    EXPECT_GT(written, 0);
    EXPECT_EQ(r.out, usage("regtune"));
    EXPECT_EQ(r.err, "regtune: -auto reads the input twice, and in.fifo cannot be read again\n" + see_help);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out.mid"));
    // Every chip decided: one pass reads it.
    l.args = {"-auto", "-psg", "-noscc", "-opll", "in.fifo", "out.mid"};
    running = start(dir, l);
    ASSERT_GT(running.pid, 0);
    const int again = open(at("in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(again, 0);
    // This run reads the log to its end, so a short write would mean a broken input and not an
    // early stop by the program.
    EXPECT_EQ(write(again, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    close(again);
    EXPECT_EQ(finish(running, l, dir).status, 0);
    expect_midi("out.mid", converted_in_memory(log, options({.opll = true})));
}

// An empty log leaves only the set-up in the file, so the expected bytes can be written out in
// full and the range messages show up with nothing around them.
TEST_F(CliOptions, BendrangeSetsTheRangeOfEveryChannelThatBends) {
    // The default set-up, then on each PSG channel 10-15: RPN 0 selected
    // (101 0, 100 0), 24 semitones and 0 cents (6 24, 38 0), deselected
    // (101 127, 100 127).
    put_input("in.psg", SoundLog(16, 50).bytes);
    std::string ranges;
    // Control change status bytes: B is the message and the low digit the channel counted from 0,
    // so BA is channel 10 and BF channel 15.
    for (const char* status : {"BA", "BB", "BC", "BD", "BE", "BF"}) {
        // The status byte stands once per channel; the five messages after the first use running
        // status, each a zero delta time, a controller and a value. In hex, 65 and 64 are
        // controllers 101 and 100, 06 18 is the 24 semitones, and 7F is 127.
        ranges += std::string(" 00 ") + status + " 65 00 00 64 00 00 06 18 00 26 00 00 65 7F 00 64 7F";
    }
    Result r = run({"-bendrange", "in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, empty_log_note);
    EXPECT_EQ(r.status, 0);
    // The ranges come after the PSG set-up and before the end-of-track event FF 2F 00, all at
    // delta time 0.
    expect_midi("out.mid", midi_file(from_hex(tempo_50hz + " " + psg_setup + ranges + " 00 FF 2F 00")));
    // Without bends there is no range to set.
    r = run({"-bendrange", "-nowheel", "in.psg", "out.mid"});
    EXPECT_EQ(r.status, 0);
    // -bendrange is still given, yet the file must equal the one a plain run makes from an empty
    // log.
    expect_midi("out.mid", from_hex(empty_default_file));
}

TEST_F(CliOptions, ChippitchTakesTheSccAtItsOwnPitch) {
    // SCC period 126 at 0x80-0x81, volume 15, channel 0 on.
    SoundLog log(16, 50);
    log.scc(0x80, 126).scc(0x81, 0).scc(0x8A, 15).scc(0x8F, 1).wait(10);
    put_input("in.psg", log.bytes);
    Options chip = options({.scc = true});
    chip.chippitch = true;
    const Result r = run({"-scc", "-chippitch", "in.psg", "out.mid"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", converted_in_memory(log.bytes, chip));
    // Guards the check above: if the option made no difference for this log, a program that
    // ignored -chippitch would pass as well.
    EXPECT_NE(converted_in_memory(log.bytes, chip), converted_in_memory(log.bytes, options({.scc = true})));
}

// The words reach the conversion, each alone and together, and change it.
TEST_F(CliOptions, ChiplevelAndDrumsReachTheConversion) {
    // Tone and noise on A at level 8, noise period 10.
    SoundLog log(16, 50);
    // 0x36 in register 7 clears bits 0 and 3, which turns on both tone and noise on channel A.
    // Level 8 is about the middle of the range, and the noise gives -drums something to act on.
    log.psg(0, 254).psg(6, 10).psg(8, 8).psg(7, 0x36).wait(10);
    put_input("in.psg", log.bytes);
    // Only the first element names std::pair; the braces after it take their type from it. The
    // pair with both false is left out because it equals the defaults and would fail the last
    // check in the loop.
    for (const auto& [chiplevel, drums] : {std::pair{true, false}, {false, true}, {true, true}}) {
        Options o = defaults;
        o.chiplevel = chiplevel;
        o.drums = drums;
        std::vector<std::string> args;
        if (chiplevel) args.emplace_back("-chiplevel");
        if (drums) args.emplace_back("-drums");
        args.insert(args.end(), {"in.psg", "out.mid"});
        const Result r = run(args);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        expect_midi("out.mid", converted_in_memory(log.bytes, o));
        // Shows that each combination changes the result for this log, so a word the program
        // dropped could not go unnoticed.
        EXPECT_NE(converted_in_memory(log.bytes, o), converted_in_memory(log.bytes, defaults));
    }
}

TEST_F(CliOptions, DashReadsStandardInputAndWritesStandardOutput) {
    // cat in.psg | regtune - - | ...: the MIDI file alone comes out of the
    // pipe, the same as the conversion from file to file.
    const Bytes log = long_tune();
    const Bytes expected = converted_in_memory(log, {});
    Launch l;
    l.args = {"-", "-"};
    l.in = log;
    Result r = run(l);
    // With the MIDI data on standard output, the error stream must stay empty as well.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Compared as hex text so that a failure shows readable bytes. A banner on standard output
    // would also fail here, since it would stand in front of the MIDI header.
    EXPECT_EQ(hex(Bytes(r.out.begin(), r.out.end())), hex(expected));
    keep(Bytes(r.out.begin(), r.out.end()));
    l.args = {"-", "out.mid"};
    r = run(l);
    // With a named output file, standard output is free for the banner again.
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", expected);
    // Standard output a file: written where it stands.
    put_input("in.psg", log);
    // The input is now a named file, so the bytes for standard input from the earlier runs are
    // dropped.
    l.in.reset();
    l.args = {"in.psg", "-"};
    // Standard output goes straight into song.mid, so the result is checked in that file and not
    // in r.out.
    l.out = Stdout::file;
    l.out_file = "song.mid";
    r = run(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("song.mid", expected);
}

}  // namespace
}  // namespace regtune::test
