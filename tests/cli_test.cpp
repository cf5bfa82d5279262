// The built regtune program, run as a user runs it (support/launch.h): every
// argument list is passed exactly (fork and execv), standard output and the
// error stream are captured, each case works in a fresh directory of its own,
// and the files it leaves behind are compared byte for byte. Every input file
// a case writes is checked to be unchanged when the case ends.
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
#include "support/expected_files.h"
#include "support/launch.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

namespace fs = std::filesystem;

// The folder comes from a macro the build must define as a string literal. It lies outside each
// case's own directory, so the copies that keep() puts there are still present after TearDown has
// removed everything else.
const char* const kept_outputs = REGTUNE_E2E_OUTPUTS;

// The program prints this on standard output before its other messages unless -q is given, and not
// at all when standard output carries the MIDI file or with --version. The version number also
// stands in the Request cases as "regtune 2.01", so both texts must change together.
const std::string banner =
    "REGTUNE 2.01: PSG to MIDI converter\n"
    "Turns PSG, SCC and OPLL register logs into Standard MIDI Files\n";

// The short option list that follows a refused command line. It is separate from the text of
// help(), which names options such as -auto and -loops that are not listed here. Refusals are
// compared in full, so one changed character here fails every case that expects usage().
const std::string option_help =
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

// --help: both forms of the command line, every option, each chip's default
// and the rate's for a sound log and for a VGM.
std::string help(const std::string& program) {
    // The program name is used as the caller spelled it. The second form starts with seven spaces,
    // the width of "Usage: ", so that the two program names stand below each other.
    return "Usage: " + program + " [options] IN OUT\n       " + program +
           " [options] -o FOLDER FILE...\n"
           "Converts a PSG sound log, a VGM or a VGZ (a gzip-compressed VGM) into a Standard MIDI File;\n"
           "the input's first bytes tell which it is. A VGM's SN76489 plays on the PSG's channels\n"
           "where no PSG plays in the VGM: -psg and -nopsg decide for it.\n"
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
           "-wheel          - Enable pitch wheel events (default)\n"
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
           "--              - End the options: every later word is a file name\n"
           "Enabling both SCC and OPLL is not possible\n"
           "A file name of - reads standard input or writes standard output\n";
}

// The last line of the error stream after every refused command line.
const std::string see_help = "regtune: see 'regtune --help' for every option\n";

// The reasons on the error stream for inputs that are no sound log.
const std::string no_signature =
    ": it starts with neither \"PSG\" (a sound log) nor \"Vgm \" (a VGM) nor the gzip bytes 1F 8B (a VGZ)\n";
// The limit is tested from both sides: the Accepted cases convert version 16, while BadInput has
// 17 and 255 refused with this text and status 5.
const std::string too_new = ": the version byte at offset 4 is above 16, the newest sound log version\n";

// Everything that standard output shows for a refused command line, banner included; the reason
// goes to the error stream. With -q the banner is left out, which the quiet_refused case expresses
// by cutting banner.size() characters off the front of this text.
std::string usage(const std::string& program) {
    return banner + "Usage: " + program + " [options] <PSG file> <midi file>\n" + option_help;
}

// Eleven bytes, shorter than the smallest file a conversion gives here (57 bytes), so a comparison
// after a failed run tells at once whether the old file was left alone, truncated or replaced.
const Bytes old_midi = from_hex("4D 54 68 64 00 00 00 06 6F 6C 64");  // what an earlier run left

// The 50 Hz file with the default set-up and nothing else, in which `gap` is
// the hex of what comes between the set-up and the end-of-track status.
Bytes empty_file_with_gap(const std::string& gap) {
    // The gap begins with a delta time and must end with the one that belongs to the end-of-track
    // event, because FF 2F 00 follows it directly. A gap of "00" means no silence at all; longer
    // ones may hold whole events, as in the Silence cases.
    return midi_file(from_hex(tempo_50hz + " " + psg_setup + " " + gap + " FF 2F 00"));
}

// The 99-byte file with another tempo.
Bytes empty_file_with_tempo(std::uint32_t tempo) {
    // The tempo is a 24-bit big-endian number at offset 26: the header chunk takes 14 bytes, the
    // start of the track chunk 8, and the delta time with FF 51 03 another 4. For 6000000
    // (0x5B8D80) the three bytes become 5B, 8D and 80. A value above 0xFFFFFF would lose its top
    // byte.
    Bytes file = from_hex(empty_default_file);
    file[26] = static_cast<std::uint8_t>(tempo >> 16);
    file[27] = static_cast<std::uint8_t>(tempo >> 8);
    file[28] = static_cast<std::uint8_t>(tempo);
    return file;
}

// A body that every chip and option changes: a PSG tone off its equal-tempered
// pitch (so with a pitch bend), an SCC tone and an OPLL note.
Bytes tune(int version = 16, int frequency = 50) {
    // Register 7 enables a tone by a cleared bit, so 0x3E leaves tone A alone on. The SCC period
    // is 0x11D, low byte at 0x80 and high bits at 0x81. The OPLL's 0x20 is written last because
    // its value 0x15 carries the key-on bit: by then the F-number's low byte and the instrument
    // are in place. All three chips are written, so a default conversion ends with the notes about
    // the SCC and the OPLL.
    SoundLog log(version, frequency);
    log.psg(0, 254)
        .psg(7, 0x3E)
        .psg(8, 12)
        .scc(0x80, 0x1D)
        .scc(0x81, 0x01)
        .scc(0x8A, 15)
        .scc(0x8F, 0x01)
        .opll(0x10, 0xAB)
        .opll(0x30, 0x10)
        .opll(0x20, 0x15)
        .wait(3);
    return log.bytes;
}

// A log whose MIDI file is several times the size of one block of output.
Bytes long_tune() {
    // The tone is switched on and off in each of 40000 rounds with a period between 20 and 219, so
    // notes start and end all the way through. Other cases depend on the size: the file limit of
    // 100000 bytes has to fall inside the body, which AFileSizeLimitKeepsTheOldFile asserts by
    // requiring more than 200000 bytes.
    SoundLog log;
    for (int i = 0; i < 40000; ++i) log.psg(0, 20 + i % 200).psg(7, 0x3E).wait(1).psg(7, 0x3F).wait(1);
    return log.bytes;
}

// The reference for most comparisons is the library called inside the test process. Equality
// therefore shows that the program handed over the right options and wrote every byte; it cannot
// show that the conversion itself is right, since a mistake there would be on both sides. The
// cases with spelled-out hex cover that for small files.
Bytes converted_in_memory(const Bytes& log, const Options& options) {
    const Converted c = convert_bytes(log, options);
    EXPECT_EQ(c.status, Status::ok);
    return c.midi;
}

// Test cases show their name in failure messages.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A file that cannot be opened gives nullopt, an empty one gives empty Bytes. Callers depend on
// the difference: LostMessages compares two optionals, so a file missing in both runs counts as
// equal, while an empty file against a missing one does not.
std::optional<Bytes> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The old content is dropped but the file itself stays, with its permissions. The loops that put
// old_midi back into out.mid before each round use it this way.
void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Parameterised tests have slashes in their names, which would be taken for folders:
// "CommandLines/Accepted" becomes "CommandLines.Accepted". The ranges are written out instead of
// using the character functions of the C library, so the result does not depend on the locale.
std::string safe_name(std::string text) {
    for (char& c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) c = '.';
    }
    return text;
}

// The fixture behind every case. SetUp makes a directory, put_input fills it and records what it
// wrote, run starts the program with that directory as its place, so relative names in the
// arguments refer to it, and TearDown compares the recorded inputs before it deletes everything.
class Cli : public ::testing::Test {
protected:
    // A failed mkdtemp is a fatal failure, after which GoogleTest skips the test body, so no case
    // runs without a directory of its own.
    void SetUp() override {
        // mkdtemp replaces the six X's in this very buffer, so the string must be writable and dir
        // can be taken from it only afterwards. The directory is created with mode 0700, which is
        // why its permissions are widened below.
        std::string pattern = (fs::temp_directory_path() / "regtune-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // A program that leaves before it has read all of its standard input
        // must not end the tests.
        std::signal(SIGPIPE, SIG_IGN);
        dir = pattern;
        // Open to every user, for the cases run without privileges.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }

    // The inputs are compared first, while the files still exist. An input that was deleted reads
    // as nullopt and fails as well as a changed one.
    void TearDown() override {
        for (const auto& [name, bytes] : inputs) {
            EXPECT_EQ(read_file(dir / name), bytes) << "the input " << name << " was changed";
        }
        // Cleaning up uses error codes throughout, so a file that cannot be removed neither throws
        // nor fails the case.
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
            // Folders locked by lock_folder need their write permission back, or an ordinary user
            // could not delete what is in them. is_directory() follows links, hence the second
            // test: without it, permissions would be changed on whatever a link points to.
            if (entry.is_directory(error) && !entry.is_symlink(error)) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
            }
        }
        fs::remove_all(dir, error);
    }

    // The name has to be relative. Joining an absolute path with / yields that path alone and
    // would leave the case's directory.
    fs::path at(const std::string& name) const { return dir / name; }

    // An input file, checked to be unchanged at the end of the case.
    void put_input(const std::string& name, const Bytes& bytes) {
        write_file(at(name), bytes);
        // Mode 0644 whatever the umask is, because the program also runs as another user in some
        // cases and must still be able to read its input.
        fs::permissions(
            at(name), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        // Writing an input again under the same name replaces the record, so TearDown compares
        // with the last content. Loops that reuse one name, such as those over damaged VGZ files,
        // need this.
        inputs[name] = bytes;
    }

    // The arguments exclude the program's own name, for which Launch has a member. This is the
    // short form for cases that need no special set-up; the others fill in a Launch themselves.
    Result run(std::vector<std::string> args) {
        Launch l;
        l.args = std::move(args);
        return launch(dir, l);
    }

    Result run(const Launch& l) { return launch(dir, l); }

    // The launch reports cannot_drop_privileges as the status when the switch of user is not
    // possible. A caller has to test for it, and skip, before it expects anything of the result.
    Result run_as_nobody(std::vector<std::string> args) {
        Launch l;
        l.args = std::move(args);
        l.as_nobody = true;
        return launch(dir, l);
    }

    // Takes the write permission of a folder away; false where this user may
    // write into it all the same.
    bool lock_folder(const std::string& name) const {
        fs::permissions(at(name), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        // Root may write into any folder whatever its mode, so asking access() would always say
        // the lock failed. For root the answer is therefore true, and the case depends on
        // run_as_nobody to start the program as a user whom the mode does bind.
        return geteuid() == 0 || access(at(name).c_str(), W_OK) != 0;
    }

    // The entry itself is looked at, not what it points to, so a dangling link counts as existing.
    // A missing parent folder simply gives false, which lets SignalledInARun ask for out/a.mid
    // before the program has created out.
    bool exists(const std::string& name) const {
        std::error_code error;
        return fs::symlink_status(at(name), error).type() != fs::file_type::not_found;
    }

    // The names in the case's directory, sorted.
    std::vector<std::string> listing() const {
        // The order in which a directory lists its entries is not defined, hence the sort. Names
        // with a leading dot are included, so a temporary file left behind makes the comparison
        // fail. Folders below are not entered.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Compares a MIDI file the program wrote with the expected bytes and
    // keeps a copy for the independent reading of every output.
    void expect_midi(const std::string& name, const Bytes& expected) {
        // ASSERT leaves this helper only, not the test that called it, so a missing file is
        // reported here and the case goes on.
        const std::optional<Bytes> actual = read_file(at(name));
        ASSERT_TRUE(actual.has_value()) << name << " was not written";
        // Compared as hex text so that a failure shows readable bytes.
        EXPECT_EQ(hex(*actual), hex(expected));
        // The copy is kept even when the comparison has just failed, because EXPECT does not
        // return.
        keep(*actual);
    }

    void keep(const Bytes& midi) {
        // The file name is made of the suite, the test and a running number. The second MIDI file
        // of DashReadsStandardInputAndWritesStandardOutput becomes
        // "Cli.DashReadsStandardInputAndWritesStandardOutput.2.mid", so no test overwrites the
        // copy of another.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = safe_name(std::string(info->test_suite_name()) + "." + info->name()) + "." +
                                 std::to_string(++kept) + ".mid";
        std::error_code error;
        fs::create_directories(kept_outputs, error);
        write_file(fs::path(kept_outputs) / name, midi);
    }

    // The case's own directory as an absolute path; empty until SetUp has succeeded.
    fs::path dir;
    // What put_input wrote, by name relative to dir. Files made with write_file are not in it,
    // since the program is expected to replace some of those.
    std::map<std::string, Bytes> inputs;
    // Numbers the copies within one test. GoogleTest builds a new fixture object for each test, so
    // it starts from 0 again.
    int kept = 0;
};

// ---------------------------------------------------------------------------
// Converting

// The note on a MIDI file without a note, with what the conversion knows.
std::string no_note(const std::string& name, const std::string& known) {
    // The text in `known` names first the chips that were converted and then those the input
    // writes to, so the reader can tell a silent input from one whose chips were switched off.
    return "regtune: note: " + name + ": no note in the music of the chips converted (" + known + ")\n";
}
// Both constants have the name in.psg built in and fit only the cases that call their input so.
// This one is for a log without any register write; the next is for tune(), which writes to all
// three chips, converted with none of them.
const std::string empty_log_note = no_note("in.psg", "converted: the PSG; written: none of the PSG, SCC and OPLL");
const std::string nothing_converted_note = no_note("in.psg", "converted: none; written: the PSG, the SCC and the OPLL");

// The expected file is spelled out in hex instead of taken from the library, so this case also
// holds the conversion to fixed bytes. An input without a single note is no error: the note goes
// to the error stream and the status is 0.
TEST_F(Cli, DefaultOptionsOnAnEmptyBodyWriteThe99ByteFile) {
    put_input("in.psg", SoundLog(16, 50).bytes);
    const Result r = run({"in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, empty_log_note);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", from_hex(empty_default_file));
}

// A chip that is switched off gets no channel set-up, which makes the file 42 bytes shorter than
// the default one (99 - 57).
TEST_F(Cli, WithoutPsgTheEmptyBodyGivesThe57ByteFile) {
    put_input("in.psg", SoundLog(16, 50).bytes);
    const Result r = run({"-nopsg", "in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", from_hex(empty_nopsg_file));
}

TEST_F(Cli, AnExistingOutputFileIsReplaced) {
    put_input("in.psg", SoundLog(16, 50).bytes);
    // Far longer than the 99 bytes that replace it. If the program wrote over the start without
    // cutting the file, a tail of AA bytes would remain and show in the comparison.
    write_file(at("out.mid"), Bytes(5000, 0xAA));
    const Result r = run({"in.psg", "out.mid"});
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", from_hex(empty_default_file));
}

TEST_F(Cli, IfreqFiveConvertsAtFiveHertz) {
    put_input("in.psg", SoundLog(16, 60).bytes);
    const Result r = run({"-ifreq", "5", "in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", empty_file_with_tempo(6000000));  // 5B 8D 80
}

// Each chip is set firmly to on or off, so nothing is left for the conversion to pick, unlike a
// default Options{}. The order of the flags is PSG, SCC, OPLL, wheel; they are all bool, so the
// compiler will not notice two of them swapped.
Options options(bool psg, bool scc, bool opll, bool wheel, std::int32_t ifreq) {
    Options o;
    o.psg = psg ? Options::Pick::on : Options::Pick::off;
    o.scc = scc ? Options::Pick::on : Options::Pick::off;
    o.opll = opll ? Options::Pick::on : Options::Pick::off;
    o.wheel = wheel;
    o.ifreq = ifreq;
    return o;
}

// What a command line without options stands for with a sound log. The 0 for ifreq means not
// given: the header's rate is used, or else 50 Hz.
const Options defaults = options(true, false, false, true, 0);

// The notes after a conversion of a log that writes to every chip.
const std::string scc_note = "regtune: note: the input also writes to the SCC; add -scc to convert it\n";
// Where both notes appear, the SCC's comes first; the expected texts join them in that order.
const std::string opll_note = "regtune: note: the input also writes to the OPLL; add -opll to convert it\n";

struct AcceptedCase {
    // Becomes the last part of the test's name. GoogleTest accepts letters, digits and underscores
    // there, and the names within one list must differ.
    const char* name;
    std::vector<std::string> args;
    int version;
    // Goes into the header of the log and counts from version 16 on: versions 0 and 15 give 50 Hz
    // in spite of a 60. In version 16 the values 60 and 255 are used as they are, while 5 is taken
    // as 50 Hz.
    int frequency;
    Options means;        // the options the command line stands for
    // Thirty interrupts make a quarter note, so this is 30000000 divided by the rate and rounded
    // down: 600000 at 50 Hz, 500000 at 60 Hz, 117647 at 255 Hz and 457 at 65537 Hz.
    std::uint32_t tempo;  // microseconds per quarter note in the file
    // tune() writes to the SCC and the OPLL, so a command line that says nothing about either
    // draws both notes. Cases that decide about one of them replace this default.
    std::string err = scc_note + opll_note;
};

// The note for an -ifreq value without digits, before the chips' notes.
std::string no_digits(const std::string& value) {
    // The value is quoted exactly as it was given, so an empty one shows as a pair of quotes with
    // nothing between them. The two notes about the chips follow because the cases that use this
    // text choose neither chip.
    return "regtune: note: -ifreq '" + value + "' has no digits, so the interrupt frequency is taken as not given\n" +
           scc_note + opll_note;
}

class Accepted : public Cli, public ::testing::WithParamInterface<AcceptedCase> {};

// The command line chooses the chips, the pitch bends and the frequency: the
// program's file is the in-memory conversion with the options it stands for.
TEST_P(Accepted, ConvertsWithTheOptionsItStandsFor) {
    const AcceptedCase& c = GetParam();
    const Bytes log = tune(c.version, c.frequency);
    put_input("in.psg", log);
    const Result r = run(c.args);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 0);
    const Bytes expected = converted_in_memory(log, c.means);
    // The tempo is tested on the in-memory file against a number from the table. The comparison in
    // expect_midi could not find a wrong rate that the library and the program share.
    EXPECT_EQ(parse_midi(expected).tempo, c.tempo);
    expect_midi("out.mid", expected);
}

// The rates are chosen so that the tempo tells which source won. "-ifreq 60 -ifreq 0" on a log of
// 100 Hz must give 300000: the first value would have given 500000 and the fallback of 50 Hz
// 600000. Likewise 4000 zeros before 50 must give 600000, where a dropped value would leave the
// header's 500000.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Accepted,
    ::testing::Values(
        AcceptedCase{"defaults", {"in.psg", "out.mid"}, 16, 60, defaults, 500000},
        AcceptedCase{"version_15_ignores_the_frequency_byte", {"in.psg", "out.mid"}, 15, 60, defaults, 600000},
        AcceptedCase{"version_0", {"in.psg", "out.mid"}, 0, 60, defaults, 600000},
        AcceptedCase{"frequency_byte_255", {"in.psg", "out.mid"}, 16, 255, defaults, 117647},
        AcceptedCase{"frequency_byte_5_is_50_hz", {"in.psg", "out.mid"}, 16, 5, defaults, 600000},
        AcceptedCase{"nopsg",
                     {"-nopsg", "in.psg", "out.mid"},
                     16,
                     50,
                     options(false, false, false, true, 0),
                     600000,
                     scc_note + opll_note + nothing_converted_note},
        AcceptedCase{
            "nowheel", {"-nowheel", "in.psg", "out.mid"}, 16, 50, options(true, false, false, false, 0), 600000},
        AcceptedCase{"nowheel_then_wheel", {"-nowheel", "-wheel", "in.psg", "out.mid"}, 16, 50, defaults, 600000},
        AcceptedCase{"scc", {"-scc", "in.psg", "out.mid"}, 16, 50, options(true, true, false, true, 0), 600000, ""},
        AcceptedCase{"opll_without_psg",
                     {"-opll", "-nopsg", "in.psg", "out.mid"},
                     16,
                     50,
                     options(false, false, true, true, 0),
                     600000,
                     ""},
        // A sound log has no loop to play.
        AcceptedCase{"loops_on_a_sound_log",
                     {"-loops", "3", "-scc", "in.psg", "out.mid"},
                     16,
                     50,
                     options(true, true, false, true, 0),
                     600000,
                     "regtune: note: in.psg has no loop; -loops is ignored\n"},
        // -scc turned the OPLL off, and -noscc the SCC.
        AcceptedCase{"scc_noscc", {"-scc", "-noscc", "in.psg", "out.mid"}, 16, 50, defaults, 600000, ""},
        AcceptedCase{"scc_opll_noopll",
                     {"-scc", "-opll", "-noopll", "in.psg", "out.mid"},
                     16,
                     50,
                     options(true, true, false, true, 0),
                     600000,
                     ""},
        AcceptedCase{"names_before_the_options",
                     {"in.psg", "out.mid", "-scc"},
                     16,
                     50,
                     options(true, true, false, true, 0),
                     600000,
                     ""},
        AcceptedCase{"names_around_the_options",
                     {"-nowheel", "in.psg", "-scc", "out.mid", "-nopsg"},
                     16,
                     50,
                     options(false, true, false, false, 0),
                     600000,
                     ""},
        AcceptedCase{"ifreq_value_that_looks_like_an_option",
                     {"-ifreq", "-psg", "in.psg", "out.mid"},
                     16,
                     60,
                     defaults,
                     500000,
                     no_digits("-psg")},
        AcceptedCase{"ifreq_value_is_not_applied_as_an_option",
                     {"-nopsg", "-ifreq", "-psg", "in.psg", "out.mid"},
                     16,
                     60,
                     options(false, false, false, true, 0),
                     500000,
                     no_digits("-psg") + nothing_converted_note},
        AcceptedCase{"ifreq_0_is_not_given", {"-ifreq", "0", "in.psg", "out.mid"}, 16, 60, defaults, 500000},
        AcceptedCase{"ifreq_minus_0_is_not_given", {"-ifreq", "-0", "in.psg", "out.mid"}, 16, 60, defaults, 500000},
        AcceptedCase{"ifreq_without_digits_is_not_given",
                     {"-ifreq", "fast", "in.psg", "out.mid"},
                     16,
                     60,
                     defaults,
                     500000,
                     no_digits("fast")},
        AcceptedCase{
            "ifreq_empty_is_not_given", {"-ifreq", "", "in.psg", "out.mid"}, 16, 60, defaults, 500000, no_digits("")},
        AcceptedCase{"ifreq_5_has_no_range_test",
                     {"-ifreq", "5", "in.psg", "out.mid"},
                     16,
                     60,
                     options(true, false, false, true, 5),
                     6000000},
        AcceptedCase{"ifreq_2_lowest",
                     {"-ifreq", "2", "in.psg", "out.mid"},
                     16,
                     60,
                     options(true, false, false, true, 2),
                     15000000},
        AcceptedCase{"ifreq_65537_highest",
                     {"-ifreq", "65537", "in.psg", "out.mid"},
                     16,
                     60,
                     options(true, false, false, true, 65537),
                     457},
        AcceptedCase{"ifreq_space_sign_and_trailing_text",
                     {"-ifreq", " +7Hz", "in.psg", "out.mid"},
                     16,
                     60,
                     options(true, false, false, true, 7),
                     4285714},
        AcceptedCase{"ifreq_4000_leading_zeros",
                     {"-ifreq", std::string(4000, '0') + "50", "in.psg", "out.mid"},
                     16,
                     60,
                     options(true, false, false, true, 50),
                     600000},
        AcceptedCase{"ifreq_repeated_last_wins",
                     {"-ifreq", "60", "-ifreq", "75", "in.psg", "out.mid"},
                     16,
                     50,
                     options(true, false, false, true, 75),
                     400000},
        AcceptedCase{"ifreq_repeated_later_0_is_not_given",
                     {"-ifreq", "60", "-ifreq", "0", "in.psg", "out.mid"},
                     16,
                     100,
                     defaults,
                     300000},
        AcceptedCase{"ifreq_repeated_later_text_is_not_given",
                     {"-ifreq", "60", "in.psg", "-ifreq", "x", "out.mid"},
                     16,
                     100,
                     defaults,
                     300000,
                     no_digits("x")}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Refused command lines

struct RefusedCase {
    // Also the last part of the test's name, with the same limits as in the other tables.
    const char* name;
    std::vector<std::string> args;
    std::string reason;  // the line on the error stream, after "regtune: "
    // The name the program is started under. It appears in the usage text as it is, path and
    // spaces included, while messages on the error stream begin with plain "regtune: ".
    std::string program = "regtune";
    std::string note{};  // a note on the error stream before the reason
    std::string hint{};  // the line after the reason that says what was likely meant
};

class Refused : public Cli, public ::testing::WithParamInterface<RefusedCase> {};

// The usage text on standard output as it always was, with the reason
// before it on the error stream.
TEST_P(Refused, PrintsTheUsageAndCreatesNothing) {
    const RefusedCase& c = GetParam();
    // The input is valid, so the command line is the only thing that can be refused and status 1
    // cannot come from the file.
    put_input("in.psg", SoundLog(16, 50).bytes);
    Launch l;
    l.args = c.args;
    l.program = c.program;
    const Result r = run(l);
    EXPECT_EQ(r.out, usage(c.program));
    // The order on the error stream is fixed: notes that arose while the arguments were read, the
    // reason, a hint if there is one, and last the pointer to --help.
    EXPECT_EQ(r.err, c.note + "regtune: " + c.reason + "\n" + c.hint + see_help);
    EXPECT_EQ(r.status, 1);
    // The listing holds the input alone, which rules out an output file and a temporary one as
    // well.
    EXPECT_EQ(listing(), std::vector<std::string>{"in.psg"});
}

// Some cases depend on how words are consumed. In "-ifreq -ifreq 60 in.psg out.mid" the second
// -ifreq is the value, so 60, in.psg and out.mid are three names and the last is one too many. A
// lone dash is a name as well. The value 4294967346 is 2^32 + 50: held in 32 bits it would turn
// into an acceptable 50, so the range must be tested on the full number.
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
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Help, the version, -q and "-"

struct RequestCase {
    // The suffix of the test's name, as in the tables above.
    const char* name;
    std::vector<std::string> args;
    // The whole of standard output, banner included where one is due, so that -q can be tested by
    // its absence.
    std::string out;
    std::string err;
    int status;
    std::optional<Bytes> midi;  // out.mid as it must be; none for no out.mid
};

class Request : public Cli, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Request, PrintsWhatItShould) {
    const RequestCase& c = GetParam();
    // tune() plays on all three chips, so a run that does convert shows the notes about the SCC
    // and the OPLL, and one that should print help shows at once if it converted after all.
    put_input("in.psg", tune());
    const Result r = run(c.args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    if (c.midi) {
        expect_midi("out.mid", *c.midi);
    } else {
        // Without an expected MIDI file the request must not have started a conversion, even where
        // valid file names stand on the command line.
        EXPECT_FALSE(exists("out.mid"));
    }
}

// The cases fix what wins when several requests meet. --help beats an unknown option, --version
// beats --help, and -q removes the banner wherever it stands. In quiet_refused the missing file
// names go unmentioned, because the bad -ifreq value is the earlier fault.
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
    [](const auto& info) { return std::string(info.param.name); });

// Logs that write to some of the chips: each chip's register 0x10 or 0,
// with a tone on the PSG.
Bytes log_writing(unsigned chips) {
    // `chips` is a union of the chip_ masks, and each chip gets the same tone as in tune(). The
    // wait comes last for any choice, so the notes have a length.
    SoundLog log;
    if (chips & chip_psg) log.psg(0, 254).psg(7, 0x3E).psg(8, 12);
    if (chips & chip_scc) log.scc(0x80, 0x1D).scc(0x81, 0x01).scc(0x8A, 15).scc(0x8F, 0x01);
    if (chips & chip_opll) log.opll(0x10, 0xAB).opll(0x30, 0x10).opll(0x20, 0x15);
    log.wait(3);
    return log.bytes;
}

struct ChipCase {
    const char* name;
    // The masks combine with |, as in chip_psg | chip_opll.
    unsigned writes;  // the chips the log writes to
    // Placed in front of the two file names; their order matters, because -auto and the chip
    // options override each other by position.
    std::vector<std::string> options;
    // Given as definite on or off choices: what -auto found in the log has to equal a conversion
    // in which the same chips were named by hand.
    std::optional<Options> means;  // the conversion; none when it is refused
    std::string err;
};

class ChipChoice : public Cli, public ::testing::WithParamInterface<ChipCase> {};

// -auto converts the chips the log writes to; the notes name the chips
// written and not converted.
TEST_P(ChipChoice, ConvertsTheChipsItShould) {
    const ChipCase& c = GetParam();
    const Bytes log = log_writing(c.writes);
    put_input("in.psg", log);
    std::vector<std::string> args = c.options;
    // The names go after the options, so a case lists nothing but what it is about.
    args.insert(args.end(), {"in.psg", "out.mid"});
    const Result r = run(args);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, c.err);
    if (c.means) {
        EXPECT_EQ(r.status, 0);
        expect_midi("out.mid", converted_in_memory(log, *c.means));
    } else {
        EXPECT_EQ(r.status, 1);
        // A refusal for two competing chips has the status of a refused command line and leaves
        // nothing behind.
        EXPECT_EQ(listing(), std::vector<std::string>{"in.psg"});
    }
}

// The OPLL's key-on strikes its F-number at the old block first, then at its own.
const std::string both_found =
    "regtune: in.psg plays both the SCC (1 note) and the OPLL (2 notes), which cannot be converted together; choose "
    "-scc or -opll\n";

// -auto discards the chip options before it, and those after it override what it finds. So "-scc
// -opll -auto" is refused for what the log plays and not for the two options, and "-auto -psg"
// switches the PSG on for a log that never writes to it.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ChipChoice,
    ::testing::Values(
        ChipCase{"fm_without_opll", chip_psg | chip_opll, {}, defaults, opll_note},
        ChipCase{"fm_with_noopll", chip_psg | chip_opll, {"-noopll"}, defaults, ""},
        ChipCase{"scc_only_without_psg",
                 chip_scc,
                 {"-nopsg"},
                 options(false, false, false, true, 0),
                 scc_note + no_note("in.psg", "converted: none; written: the SCC")},
        ChipCase{"psg_only", chip_psg, {}, defaults, ""},
        ChipCase{"auto_fm", chip_psg | chip_opll, {"-auto"}, options(true, false, true, true, 0), ""},
        ChipCase{"auto_scc_only", chip_scc, {"-auto"}, options(false, true, false, true, 0), ""},
        ChipCase{"auto_then_psg", chip_scc, {"-auto", "-psg"}, options(true, true, false, true, 0), ""},
        ChipCase{"auto_then_noopll",
                 chip_psg | chip_scc | chip_opll,
                 {"-auto", "-noopll"},
                 options(true, true, false, true, 0),
                 ""},
        ChipCase{"auto_then_noscc_notes_nothing",
                 chip_scc,
                 {"-auto", "-noscc"},
                 options(false, false, false, true, 0),
                 no_note("in.psg", "converted: none; written: the SCC")},
        ChipCase{"auto_finds_both", chip_psg | chip_scc | chip_opll, {"-auto"}, std::nullopt, both_found},
        ChipCase{
            "auto_overrides_an_earlier_option", chip_scc | chip_opll, {"-opll", "-auto"}, std::nullopt, both_found},
        // -scc decides for the OPLL too, which it turns off.
        ChipCase{"auto_then_scc_decides_the_opll_too",
                 chip_scc | chip_opll,
                 {"-auto", "-scc"},
                 options(false, true, false, true, 0),
                 ""},
        // A chip option after -auto decides, whatever came before -auto.
        ChipCase{"scc_auto_opll_takes_the_opll",
                 chip_psg | chip_scc | chip_opll,
                 {"-scc", "-auto", "-opll"},
                 options(true, false, true, true, 0),
                 ""},
        ChipCase{"scc_opll_auto_follows_the_input",
                 chip_psg | chip_scc | chip_opll,
                 {"-scc", "-opll", "-auto"},
                 std::nullopt,
                 both_found},
        ChipCase{"opll_auto_noscc_takes_the_opll_found",
                 chip_psg | chip_opll,
                 {"-opll", "-auto", "-noscc"},
                 options(true, false, true, true, 0),
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, AutoRefusesAnInputThatIsNoSoundLogBeforeItsFirstPass) {
    // /dev/zero has no end: only its header may be read.
    Launch l;
    l.args = {"-auto", "/dev/zero", "out.mid"};
    // Turns a program that tries to read the endless input to its end into a failed case instead
    // of a hanging one.
    l.time_limit = 20;
    const Result r = run(l);
    EXPECT_EQ(r.out, banner + "/dev/zero is not a PSG sound file\n");
    EXPECT_EQ(r.err,
              "regtune: cannot read /dev/zero: it starts with neither \"PSG\" (a sound log) nor \"Vgm \" (a VGM) "
              "nor the gzip bytes 1F 8B (a VGZ)\n");
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(exists("out.mid"));
}

TEST_F(Cli, AutoReadsStandardInputTwiceOnlyWhenItIsAFile) {
    const Bytes log = log_writing(chip_psg | chip_opll);
    put_input("in.psg", log);
    Launch l;
    l.args = {"-auto", "-", "out.mid"};
    // Standard input is the file itself here, which can be read from the start again for the
    // second pass. Further down the same bytes come through a pipe, where that is impossible.
    l.in_file = "in.psg";
    Result r = run(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", converted_in_memory(log, options(true, false, true, true, 0)));
    std::error_code error;
    // Removed so that the check after the refused run looks for a new file and not for this one.
    fs::remove(at("out.mid"), error);
    l.in_file.clear();
    l.in = log;
    r = run(l);
    EXPECT_EQ(r.out, usage("regtune"));
    EXPECT_EQ(r.err, "regtune: -auto reads the input twice, and standard input is not a file\n" + see_help);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out.mid"));
    // With every chip decided, nothing needs a first pass.
    l.args = {"-auto", "-psg", "-noscc", "-opll", "-", "out.mid"};
    r = run(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", converted_in_memory(log, options(true, false, true, true, 0)));
}

// A sound log named by a FIFO cannot be read a second time: refused with the
// reason, as a command line is, after its header was read.
TEST_F(Cli, AutoRefusesASoundLogFromAFifoWithItsReason) {
    const Bytes log = log_writing(chip_psg | chip_opll);
    ASSERT_EQ(mkfifo(at("in.fifo").c_str(), 0644), 0);
    Launch l;
    l.args = {"-auto", "in.fifo", "out.mid"};
    l.time_limit = 20;
    // start() returns while the program is still running, which is needed because this test has to
    // feed the FIFO itself.
    Running running = start(dir, l);
    ASSERT_GT(running.pid, 0);
    // Opening a FIFO for writing waits until someone opens it for reading, so from here on the
    // program has its end open.
    const int feed = open(at("in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    // The program may stop reading after the header: what it leaves is not written.
    sigset_t pipe_signal;
    // SIGPIPE is held back in this thread while it writes, so a reader that has already left makes
    // write() fail without a signal being delivered.
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const ssize_t written = write(feed, log.data(), log.size());
    close(feed);
    const Result r = finish(running, l, dir);
    timespec none{};
    // With a zero timeout this collects signals that are already pending and returns at once when
    // there are none. It has to come before the unblocking, which would otherwise deliver them.
    while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
    // How much is accepted depends on when the program stops reading, so nothing more than a
    // beginning is required here.
    EXPECT_GT(written, 0);
    EXPECT_EQ(r.out, usage("regtune"));
    EXPECT_EQ(r.err, "regtune: -auto reads the input twice, and in.fifo cannot be read again\n" + see_help);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out.mid"));
    // Every chip decided: one pass reads it.
    l.args = {"-auto", "-psg", "-noscc", "-opll", "in.fifo", "out.mid"};
    running = start(dir, l);
    ASSERT_GT(running.pid, 0);
    // The same FIFO serves the second run. Opening it again waits for the new program, and closing
    // it afterwards gives that program the end of its input.
    const int again = open(at("in.fifo").c_str(), O_WRONLY);
    ASSERT_GE(again, 0);
    EXPECT_EQ(write(again, log.data(), log.size()), static_cast<ssize_t>(log.size()));
    close(again);
    EXPECT_EQ(finish(running, l, dir).status, 0);
    expect_midi("out.mid", converted_in_memory(log, options(true, false, true, true, 0)));
}

TEST_F(Cli, BendrangeSetsTheRangeOfEveryChannelThatBends) {
    // The default set-up, then on each PSG channel 10-15: RPN 0 selected
    // (101 0, 100 0), 24 semitones and 0 cents (6 24, 38 0), deselected
    // (101 127, 100 127).
    put_input("in.psg", SoundLog(16, 50).bytes);
    std::string ranges;
    for (const char* status : {"BA", "BB", "BC", "BD", "BE", "BF"}) {
        // The status byte stands once per channel and the other five messages use running status,
        // each with a delta time of 00. In hex 65 and 64 are controllers 101 and 100, 06 18 is the
        // range of 24 semitones and 26 00 the 0 cents. BA to BF are control changes on channels 10
        // to 15, counted from 0.
        ranges += std::string(" 00 ") + status + " 65 00 00 64 00 00 06 18 00 26 00 00 65 7F 00 64 7F";
    }
    Result r = run({"-bendrange", "in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, empty_log_note);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", midi_file(from_hex(tempo_50hz + " " + psg_setup + ranges + " 00 FF 2F 00")));
    // Without bends there is no range to set.
    r = run({"-bendrange", "-nowheel", "in.psg", "out.mid"});
    // With -nowheel the option has no effect and the file is the plain 99 bytes again.
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", from_hex(empty_default_file));
}

TEST_F(Cli, ChippitchTakesTheSccAtItsOwnPitch) {
    // SCC period 126 at 0x80-0x81, volume 15, channel 0 on.
    SoundLog log(16, 50);
    // The period is split as 126 in the low register and 0 in the high one. The channel is
    // switched on last, when its pitch and volume are known.
    log.scc(0x80, 126).scc(0x81, 0).scc(0x8A, 15).scc(0x8F, 1).wait(10);
    put_input("in.psg", log.bytes);
    Options chip = options(true, true, false, true, 0);
    chip.chippitch = true;
    const Result r = run({"-scc", "-chippitch", "in.psg", "out.mid"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", converted_in_memory(log.bytes, chip));
    // Guards the comparison above: if the option changed nothing in the library, a program that
    // lost the word -chippitch would pass unnoticed.
    EXPECT_NE(converted_in_memory(log.bytes, chip),
              converted_in_memory(log.bytes, options(true, true, false, true, 0)));
}

// The words reach the conversion, each alone and together, and change it.
TEST_F(Cli, ChiplevelAndDrumsReachTheConversion) {
    // Tone and noise on A at level 8, noise period 10.
    SoundLog log(16, 50);
    // 0x36 has bits 0 and 3 cleared, which enables both the tone and the noise of channel A. Both
    // options need something to act on: the level for -chiplevel and the noise for -drums.
    log.psg(0, 254).psg(6, 10).psg(8, 8).psg(7, 0x36).wait(10);
    put_input("in.psg", log.bytes);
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
        // The option must change the result for this log, or the equality above would hold even if
        // the program ignored the word.
        EXPECT_NE(converted_in_memory(log.bytes, o), converted_in_memory(log.bytes, defaults));
    }
}

TEST_F(Cli, DashReadsStandardInputAndWritesStandardOutput) {
    // cat in.psg | regtune - - | ...: the MIDI file alone comes out of the
    // pipe, the same as the conversion from file to file.
    const Bytes log = long_tune();
    // The empty braces are a default Options, in which the chips are left for the conversion to
    // pick. For this log, which writes to the PSG alone, that draws no note.
    const Bytes expected = converted_in_memory(log, {});
    Launch l;
    l.args = {"-", "-"};
    l.in = log;
    Result r = run(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // Standard output holds the MIDI file and nothing else; a banner in front of it would already
    // break the first bytes.
    EXPECT_EQ(hex(Bytes(r.out.begin(), r.out.end())), hex(expected));
    keep(Bytes(r.out.begin(), r.out.end()));
    l.args = {"-", "out.mid"};
    r = run(l);
    // The banner is back, because standard output is no longer the place of the MIDI file.
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", expected);
    // Standard output a file: written where it stands.
    put_input("in.psg", log);
    // Standard input is no longer fed, since the input now has a name.
    l.in.reset();
    l.args = {"in.psg", "-"};
    // The bytes land in song.mid, so this part reads the file and not the captured output.
    l.out = Stdout::file;
    l.out_file = "song.mid";
    r = run(l);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("song.mid", expected);
}

// ---------------------------------------------------------------------------
// Inputs that cannot be converted

struct InputCase {
    const char* name;
    // With nullopt no file is created, so the program is given a name that does not exist.
    std::optional<Bytes> input;  // the content of in.psg, if it exists
    std::vector<std::string> args;
    // What standard output shows after the banner; the error stream says more in `reason`.
    std::string message;
    std::string reason;  // the line on the error stream
    int status;
};

class BadInput : public Cli, public ::testing::WithParamInterface<InputCase> {};

TEST_P(BadInput, IsRefusedBeforeTheOutputExists) {
    const InputCase& c = GetParam();
    if (c.input) put_input("in.psg", *c.input);
    const Result r = run(c.args);
    EXPECT_EQ(r.out, banner + c.message);
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(r.status, c.status);
    // Neither an output nor a temporary file may exist: the input is judged before anything is
    // created.
    EXPECT_EQ(listing(), c.input ? std::vector<std::string>{"in.psg"} : std::vector<std::string>{});
}

// Works on a copy, so the caller's bytes stay as they are. The position is not tested and must lie
// inside the bytes.
Bytes with_byte(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes[at] = value;
    return bytes;
}

// The last two cases name the input as its own output. They expect status 4 or 5 and not the 3 of
// SameFile, which fixes the order: the input's header is judged before the two names are compared.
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
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, InputsShorterThanTheHeaderAreNotSoundFiles) {
    const Bytes header = SoundLog(16, 50).bytes;
    // Runs through every length from an empty file to one byte less than a header.
    for (std::size_t size = 0; size < header.size(); ++size) {
        const std::string name = "short" + std::to_string(size) + ".psg";
        put_input(name, Bytes(header.begin(), header.begin() + static_cast<long>(size)));
        const Result r = run({name, "out.mid"});
        EXPECT_EQ(r.out, banner + name + " is not a PSG sound file\n");
        // Below three bytes the signature "PSG" cannot be complete, so the file counts as unknown.
        // From three bytes on it is recognised as a sound log that stops too early, which gives
        // the other message.
        EXPECT_EQ(r.err, "regtune: cannot read " + name +
                             (size < 3 ? no_signature : ": it ends inside the 16-byte header of a sound log\n"));
        EXPECT_EQ(r.status, 4) << size << " bytes";
        EXPECT_FALSE(exists("out.mid")) << size << " bytes";
    }
}

TEST_F(Cli, ADirectoryAsTheInputCannotBeOpened) {
    fs::create_directory(at("logs"));
    const Result r = run({"logs", "out.mid"});
    EXPECT_EQ(r.out, banner + "Cannot open logs\n");
    // Linux lets a folder be opened for reading and refuses the read afterwards. The program still
    // reports it as a failure to open, with status 2, and not as a read error with status 7.
    EXPECT_EQ(r.err, "regtune: cannot open logs: Is a directory\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(listing(), std::vector<std::string>{"logs"});
}

TEST_F(Cli, AnInputThatEndsInsideARecordIsConverted) {
    // A sounding PSG tone, then a code whose second byte is missing: the
    // record is dropped and the file is the one of the log without it.
    SoundLog log;
    log.psg(0, 254).psg(7, 0x3E).wait(2);
    const Bytes whole = log.bytes;
    // Codes that call for a second byte. Each is appended alone as the last byte of a log that is
    // complete without it.
    for (const int code : {8, 254, 16, 160, 224}) {
        Bytes cut = whole;
        cut.push_back(static_cast<std::uint8_t>(code));
        // A name per code keeps all five inputs in place, so TearDown compares every one of them.
        const std::string name = "cut" + std::to_string(code) + ".psg";
        put_input(name, cut);
        const Result r = run({name, "out.mid"});
        EXPECT_EQ(r.out, banner);
        EXPECT_EQ(r.status, 0) << "code " << code;
        expect_midi("out.mid", converted_in_memory(whole, {}));
    }
}

// ---------------------------------------------------------------------------
// Outputs that cannot be created

TEST_F(Cli, OutputsThatCannotBeCreated) {
    put_input("in.psg", tune());
    fs::create_directory(at("adir"));
    const std::map<std::string, std::string> reasons = {
        {"", "No such file or directory"}, {"nodir/out.mid", "No such file or directory"}, {"adir", "Is a directory"}};
    // The input is sound, so status 3 comes from the output name alone. Each reason is the
    // system's own text for the error.
    for (const auto& [output, reason] : reasons) {
        const Result r = run({"in.psg", output});
        EXPECT_EQ(r.out, banner + "Cannot open " + output + "\n");
        EXPECT_EQ(r.err, "regtune: cannot create " + output + ": " + reason + "\n");
        EXPECT_EQ(r.status, 3) << "output \"" << output << "\"";
    }
    // No missing folder was created and nothing was left beside the names that failed.
    EXPECT_EQ(listing(), (std::vector<std::string>{"adir", "in.psg"}));
    EXPECT_TRUE(fs::is_empty(at("adir")));
}

TEST_F(Cli, OutputNamesThatCanNeverBeWrittenAreRefusedBeforeTheConversion) {
    // A name longer than the file system allows could never be renamed
    // into; a loop of links would be replaced by a file. Both are found
    // before anything is made, and both say why.
    put_input("in.psg", long_tune());
    // With the extension the name has 304 bytes, while Linux file systems commonly allow 255.
    const std::string long_name(300, 'x');
    // The first argument is what the link points to and the second the link itself. loop1 and
    // loop2 point to each other and self to itself, so following any of them never reaches a file.
    fs::create_symlink("loop2", at("loop1"));
    fs::create_symlink("loop1", at("loop2"));
    fs::create_symlink("self", at("self"));
    const std::pair<std::string, std::string> cases[] = {
        {long_name + ".mid", "File name too long"},
        {"loop1", "Too many levels of symbolic links"},
        {"self", "Too many levels of symbolic links"},
    };
    for (const auto& [output, reason] : cases) {
        const Result r = run({"in.psg", output});
        EXPECT_EQ(r.out, banner + "Cannot open " + output + "\n");
        EXPECT_EQ(r.err, "regtune: cannot create " + output + ": " + reason + "\n");
        EXPECT_EQ(r.status, 3) << output;
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "loop1", "loop2", "self"}));
    // The links must still be links with their old targets: a rename onto such a name would have
    // replaced the link by a regular file without any error.
    EXPECT_EQ(fs::read_symlink(at("loop1")), "loop2");
    EXPECT_EQ(fs::read_symlink(at("loop2")), "loop1");
    EXPECT_EQ(fs::read_symlink(at("self")), "self");
}

TEST_F(Cli, AnotherUsersWritableFileInAStickyFolderIsWrittenInPlace) {
    // As in /tmp: only the owner of a file (or of the folder) may rename
    // over it, so it is written as the shell's > writes it.
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user: run as root";
    put_input("in.psg", tune());
    fs::create_directory(at("sticky"));
    // Mode 1777. Anyone may create files here, but the sticky bit reserves renaming and deleting
    // them for the owner of the file or of the folder.
    fs::permissions(at("sticky"), fs::perms::all | fs::perms::sticky_bit);
    write_file(at("sticky/out.mid"), old_midi);
    // Mode 0666, which lets the other user write into the file although it belongs to root.
    fs::permissions(at("sticky/out.mid"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                              fs::perms::group_write | fs::perms::others_read |
                                              fs::perms::others_write);
    const Result r = run_as_nobody({"in.psg", "sticky/out.mid"});
    if (r.status == cannot_drop_privileges) GTEST_SKIP() << "cannot switch to uid 65534: " << r.err;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, scc_note + opll_note);
    EXPECT_EQ(r.status, 0);
    expect_midi("sticky/out.mid", converted_in_memory(tune(), {}));
    struct stat st {};
    ASSERT_EQ(stat(at("sticky/out.mid").c_str(), &st), 0);
    // The owner tells the two ways of writing apart. A temporary file renamed over the old one
    // would belong to uid 65534, the user who ran the program.
    EXPECT_EQ(st.st_uid, 0u);  // the same file, still the other user's
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at("sticky"))) names.push_back(entry.path().filename().string());
    // No temporary file may remain from an attempt to replace the file by renaming.
    EXPECT_EQ(names, std::vector<std::string>{"out.mid"});
}

// Declared ahead because the next case needs a VGM; the definition stands with the other VGM
// helpers further down.
Bytes vgm_tune(bool scc, bool opll);

TEST_F(Cli, ControlCharactersInNamesAreEscapedOnTheErrorStreamOnly) {
    // Every diagnostic stays one line; standard output shows the names as
    // they are.
    Bytes vgm = vgm_tune(false, false);
    // The tune ends with its one-byte end command, so the last byte is the place to put a value
    // that is no command. The music before it is complete, and the offset reported is the size
    // less one.
    vgm[vgm.size() - 1] = 0x2F;  // in place of the end command
    put_input("a\x1b[1m\tb\x7f.vgm", vgm);
    struct Case {
        std::vector<std::string> args;
        // Left empty for the case that writes to "-", which the loop below uses as a mark.
        std::string out;
        std::string err;
        int status;
    };
    const std::string offset = std::to_string(vgm.size() - 1);
    // The message gives the offset in decimal and in hex, the latter in capitals and without
    // leading zeros.
    char hex_offset[16];
    std::snprintf(hex_offset, sizeof hex_offset, "%zX", vgm.size() - 1);
    const Case cases[] = {
        {{"no\nsuch.psg", "out.mid"},
         banner + "Cannot open no\nsuch.psg\n",
         "regtune: cannot open no\\nsuch.psg: No such file or directory\n",
         2},
        {{"no\nsuch.psg", "-"},
         "",
         "regtune: Cannot open no\\nsuch.psg\nregtune: cannot open no\\nsuch.psg: No such file or directory\n",
         2},
        {{"in\r.psg", "out\n.mid", "third\nname"},
         usage("regtune"),
         std::string("regtune: one file name too many: 'third\\nname'\n") +
             "regtune: to convert many files, give -o FOLDER: regtune [options] -o FOLDER FILE...\n" + see_help,
         1},
        {{"-bo\ngus", "in.psg", "out.mid"}, usage("regtune"), "regtune: unknown option '-bo\\ngus'\n" + see_help, 1},
        {{"a\x1b[1m\tb\x7f.vgm", "out.mid"},
         banner,
         "regtune: a\\x1b[1m\\tb\\x7f.vgm: the byte at offset " + offset + " (0x" + hex_offset +
             ") is not a VGM command; the music before it was converted\n",
         8},
    };
    for (const Case& c : cases) {
        Launch l;
        l.args = c.args;
        // With "-" as the output no message may go to standard output. The line that would have
        // stood there moves to the error stream behind "regtune: " and is escaped like every other
        // line there, so that case expects two lines.
        if (c.out.empty()) l.out = Stdout::file, l.out_file = "song.mid";
        const Result r = run(l);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
}

TEST_F(Cli, AnOutputInAFolderWithoutWritePermission) {
    put_input("in.psg", tune());
    fs::create_directory(at("locked"));
    // Without a real lock the program would succeed and the expectations below would make no
    // sense, so the case is skipped.
    if (!lock_folder("locked")) GTEST_SKIP() << "this user may write into a folder without write permission";
    const Result r = run_as_nobody({"in.psg", "locked/out.mid"});
    if (r.status == cannot_drop_privileges) GTEST_SKIP() << "running as root and cannot switch to uid 65534: " << r.err;
    EXPECT_EQ(r.out, banner + "Cannot open locked/out.mid\n");
    EXPECT_EQ(r.err, "regtune: cannot create locked/out.mid: Permission denied\n");
    EXPECT_EQ(r.status, 3);
    // As the folder can still be read, this shows that not even an empty file was created.
    EXPECT_TRUE(fs::is_empty(at("locked")));
}

TEST_F(Cli, AWritableFileInAFolderWithoutWritePermissionIsReplacedInPlace) {
    // No temporary file can be made beside it, so it is written in place,
    // as the program always did.
    put_input("in.psg", tune());
    fs::create_directory(at("locked"));
    write_file(at("locked/out.mid"), old_midi);
    // All permissions less the three execute bits make 0666, so the unprivileged user may write
    // into the file though not into its folder.
    fs::permissions(at("locked/out.mid"),
                    fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    if (!lock_folder("locked")) GTEST_SKIP() << "this user may write into a folder without write permission";
    const Result r = run_as_nobody({"in.psg", "locked/out.mid"});
    if (r.status == cannot_drop_privileges) GTEST_SKIP() << "running as root and cannot switch to uid 65534: " << r.err;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    const Bytes log = tune();
    Bytes expected;
    // The source is handed the address and length of the log's bytes, which is why the log is kept
    // in a variable of its own and not passed as a temporary.
    regtune::MemorySource source(log.data(), log.size());
    regtune::BufferSink sink(expected);
    ASSERT_EQ(regtune::convert(source, sink, regtune::Options{}), regtune::Status::ok);
    // Read directly instead of through expect_midi, so no copy of this output is kept.
    EXPECT_EQ(read_file(at("locked/out.mid")), expected);
    EXPECT_TRUE(fs::is_regular_file(at("locked/out.mid")));
}

struct SameFileCase {
    const char* name;
    const char* output;  // "@" stands for the case's directory
    // What the test creates before the run: nothing for plain, otherwise a second name for in.psg
    // under `output`.
    enum { plain, hard_link, symlink } make;
};

class SameFile : public Cli, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndTheInputKept) {
    const SameFileCase& c = GetParam();
    put_input("in.psg", tune());
    // The path sub/../in.psg can be resolved only if sub exists.
    fs::create_directory(at("sub"));
    std::string output = c.output;
    // The directory's name is not known when the table is built, so "@/in.psg" gets it here: the @
    // is dropped and the rest, slash included, is appended.
    if (output[0] == '@') output = dir.string() + output.substr(1);
    // A hard link has a path of its own and no target to follow, so comparing names would not
    // reveal it; both names share one file on the disk.
    if (c.make == SameFileCase::hard_link) fs::create_hard_link(at("in.psg"), at(output));
    if (c.make == SameFileCase::symlink) fs::create_symlink("in.psg", at(output));
    const Result r = run({"in.psg", output});
    EXPECT_EQ(r.out, banner + "Cannot open " + output + ": it is the input file\n");
    EXPECT_EQ(r.err, "regtune: cannot create " + output + ": it is the input file, which writing it would destroy\n");
    EXPECT_EQ(r.status, 3);
    if (c.make == SameFileCase::symlink) {
        EXPECT_TRUE(fs::is_symlink(at(output)));
    }
    if (c.make == SameFileCase::hard_link) {
        // Writing through this name would have changed in.psg too. Its content is compared here
        // under the second name, and under the first one in TearDown.
        EXPECT_EQ(read_file(at(output)), tune());
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, SameFile,
                         ::testing::Values(SameFileCase{"same_name", "in.psg", SameFileCase::plain},
                                           SameFileCase{"dot_slash", "./in.psg", SameFileCase::plain},
                                           SameFileCase{"through_a_folder", "sub/../in.psg", SameFileCase::plain},
                                           SameFileCase{"absolute", "@/in.psg", SameFileCase::plain},
                                           SameFileCase{"hard_link", "copy.mid", SameFileCase::hard_link},
                                           SameFileCase{"symlink", "link.mid", SameFileCase::symlink}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Outputs that fail while they are written

bool have_full_disk() { return fs::is_character_file("/dev/full"); }

TEST_F(Cli, AFullDiskIsAWriteError) {
    if (!have_full_disk()) GTEST_SKIP() << "no /dev/full on this system";
    put_input("in.psg", tune());
    // Every write to this device fails with the error of a full disk, so the failure comes without
    // filling anything.
    const Result r = run({"in.psg", "/dev/full"});
    EXPECT_EQ(r.out, banner + "Cannot write /dev/full\n");
    EXPECT_EQ(r.err, "regtune: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(r.status, 6);
    // Not a regular file: left where it is.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(Cli, ATerminalAsTheOutputGetsNoByte) {
    put_input("in.psg", tune());
    Launch l;
    l.args = {"in.psg", "-"};
    // Gives the program a terminal as standard output, which it must recognise before the first
    // byte of the MIDI file.
    l.out = Stdout::terminal;
    const Result r = run(l);
    // Not even the banner may appear, because "-" makes standard output the place of the MIDI
    // file. Both forms of the message therefore stand on the error stream.
    EXPECT_EQ(hex(Bytes(r.out.begin(), r.out.end())), "");
    EXPECT_EQ(r.err,
              "regtune: Cannot write -\n"
              "regtune: cannot write -: it is a terminal; send the MIDI file to a file or a pipe\n");
    EXPECT_EQ(r.status, 6);
}

// A log whose MIDI file grows by about 8 KiB for each of its `rests` rests
// of 255 interrupts: a tone that follows a repeating envelope which steps
// once a tick. `period` sets the tone.
Bytes envelope_tune(int rests, int period = 100) {
    // Register 8 set to 0x10 hands the volume of channel A to the envelope, whose period is 0x0230
    // = 560 and whose shape 8 repeats. One rest lasts 255 interrupts of 4 ticks, which is 1020
    // envelope steps at about 8 bytes each. So 200 rests give about 1.6 MB, 2200 about 17 MiB and
    // 40000 about 320 MB.
    SoundLog log;
    log.psg(0, period).psg(7, 0x3E).psg(8, 0x10).psg(11, 0x30).psg(12, 0x02).psg(13, 8);
    for (int i = 0; i < rests; ++i) log.wait_n(255);
    return log.bytes;
}

struct PipeCase {
    const char* name;
    Bytes log;
    bool drains;  // the reader takes everything, or leaves at once
    int status;
    std::string reason;  // on the error stream
};

class PipeOutput : public Cli, public ::testing::WithParamInterface<PipeCase> {};

// A pipe cannot seek to the track length: a file that fits the buffer is
// written whole, length and all, at the end; a larger one fails with nothing
// written, and one whose reader is gone fails on the broken pipe.
TEST_P(PipeOutput, GetsTheWholeFileOrNothing) {
    // The program's pipe needs a second party that reads while it writes, hence the thread. The
    // order at the end matters: the run finishes, a waiting reader is released, the thread is
    // joined, and only then is `received` looked at.
    const PipeCase& c = GetParam();
    put_input("in.psg", c.log);
    ASSERT_EQ(mkfifo(at("pipe.mid").c_str(), 0644), 0);
    const std::string fifo = at("pipe.mid").string();
    Bytes received;
    // `received` is shared by reference without a lock, which works because the main thread leaves
    // it alone until after the join. `drains` is copied.
    std::thread reader([&fifo, &received, drains = c.drains] {
        // Waits until the FIFO is opened for writing, either by the program or by the release
        // further down.
        const int fd = open(fifo.c_str(), O_RDONLY);
        if (fd < 0) return;
        char buf[65536];
        ssize_t n;
        while (drains && (n = read(fd, buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + n);
        close(fd);
    });
    const Result r = run({"in.psg", "pipe.mid"});
    // A reader still waiting for a writer that never came is let go.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening without waiting succeeds only while a reader has the FIFO open or is waiting for a
    // writer. If it does succeed, closing it at once gives that reader the end of the file;
    // otherwise the reader has already gone and nothing is left to do.
    if (writer >= 0) close(writer);
    reader.join();
    EXPECT_EQ(r.out, c.status == 0 ? banner : banner + "Cannot write pipe.mid\n");
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(hex(received), hex(converted_in_memory(c.log, {})));
        keep(received);
    } else if (c.drains) {
        // A file too large for the buffer has to fail before its first byte is sent, since a pipe
        // cannot take bytes back. The reader that leaves at once never reads, so for it the count
        // would prove nothing.
        EXPECT_EQ(received.size(), 0u);
    }
    // The program must write into the FIFO and not put a regular file in its place.
    EXPECT_TRUE(fs::is_fifo(at("pipe.mid")));
}

// The case of the vanished reader uses the long log because its file of more than 200000 bytes is
// larger than the 64 KiB a Linux pipe normally holds. A small file could disappear into the pipe
// before the reader closes it, and the write would seem to succeed.
INSTANTIATE_TEST_SUITE_P(Outputs, PipeOutput,
                         ::testing::Values(PipeCase{"fits", long_tune(), true, 0, ""},
                                           PipeCase{"reader_gone", long_tune(), false, 6,
                                                    "regtune: cannot write pipe.mid: Broken pipe\n"},
                                           // 17 MiB
                                           PipeCase{"larger_than_the_buffer", envelope_tune(2200), true, 6,
                                                    "regtune: cannot write pipe.mid: a pipe takes a MIDI file of at "
                                                    "most 16 MiB\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The names in a directory other than the case's, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Cli, AFullDiskKeepsTheOldFile) {
    // A file system of 64 KiB, mounted for this process alone, holding an
    // old file; the new one does not fit beside it.
    fs::create_directory(at("small"));
    // The steps depend on each other: a mount namespace of its own, then no propagation back to
    // the rest of the system, then the small file system. The || stops at the first failure, so
    // nothing is ever mounted where other processes would see it. The program inherits the
    // namespace from the test process.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", at("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    // More than 200000 bytes of output against a file system of 65536, so the space runs out in
    // the middle of writing.
    put_input("in.psg", long_tune());
    write_file(at("small/old.mid"), old_midi);
    const Result r = run({"in.psg", "small/old.mid"});
    EXPECT_EQ(r.out, banner + "Cannot write small/old.mid\n");
    EXPECT_EQ(r.err, "regtune: cannot write small/old.mid: No space left on device\n");
    EXPECT_EQ(r.status, 6);
    // The temporary file stood on the full file system too and has to be gone again.
    EXPECT_EQ(names_in(at("small")), std::vector<std::string>{"old.mid"});
    EXPECT_EQ(read_file(at("small/old.mid")), old_midi);
    // Must happen before TearDown, because a folder that is a mount point cannot be removed.
    // Nothing above leaves the test after the mount, so this line is always reached.
    umount2(at("small").c_str(), MNT_DETACH);
}

TEST_F(Cli, AFileSizeLimitKeepsTheOldFile) {
    // As ulimit -f sets it, with SIGXFSZ at its default action: limits in the
    // prologue and in the middle of the body.
    const Bytes big = long_tune();
    // Makes certain that the limit of 100000 bytes used below cuts the file in its body and not
    // after its end.
    ASSERT_GT(converted_in_memory(big, {}).size(), 200000u);
    put_input("small.psg", tune());
    put_input("big.psg", big);
    // 60 bytes end inside the set-up events, as even the file of an empty log has 99. The default
    // action of SIGXFSZ would end the program, so reaching status 6 with a message shows that the
    // signal was dealt with.
    for (const auto& [input, limit] : {std::pair<std::string, rlim_t>{"small.psg", 60}, {"big.psg", 100000}}) {
        write_file(at("out.mid"), old_midi);
        Launch l;
        l.args = {input, "out.mid"};
        l.file_size_limit = limit;
        const Result r = run(l);
        EXPECT_EQ(r.out, banner + "Cannot write out.mid\n") << input;
        EXPECT_EQ(r.err, "regtune: cannot write out.mid: File too large\n");
        EXPECT_EQ(r.status, 6) << input;
        EXPECT_EQ(read_file(at("out.mid")), old_midi) << input;
        EXPECT_EQ(listing(), (std::vector<std::string>{"big.psg", "out.mid", "small.psg"})) << input;
    }
}

TEST_F(Cli, AFailedWriteThroughASymlinkKeepsTheFileAndTheLink) {
    put_input("small.psg", tune());
    write_file(at("target.mid"), old_midi);
    // The link points to its target by a relative name within the same folder. The program has to
    // work on target.mid and must not put a file where the link is.
    fs::create_symlink("target.mid", at("out.mid"));
    Launch l;
    l.args = {"small.psg", "out.mid"};
    l.file_size_limit = 60;
    const Result r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot write out.mid\n");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(read_file(at("target.mid")), old_midi);
    EXPECT_TRUE(fs::is_symlink(at("out.mid")));
    // The temporary file would stand in this same folder, so the listing also shows that it was
    // removed.
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.mid", "small.psg", "target.mid"}));
}

// A file written at a descriptor's folder.
bool write_at(int folder, const char* name, const Bytes& bytes) {
    // Names the file relative to an open folder, which works at depths where no absolute path is
    // accepted. A short write counts as a failure too.
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return written;
}

Bytes read_at(int folder, const char* name) {
    // A file that cannot be opened gives empty bytes here, unlike read_file. That is enough for
    // the one comparison made with it, since old_midi is not empty.
    Bytes bytes;
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
    std::uint8_t buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    if (fd >= 0) close(fd);
    return bytes;
}

TEST_F(Cli, AFailureInAFolderDeeperThanPathMaxKeepsTheOldFile) {
    // 24 folders of 200 letters: a working directory whose absolute name is
    // longer than any path the system takes.
    const std::string folder(200, 'd');
    // Each level adds 200 letters and a slash: 24 * 201 = 4824 characters, more than the 4096 that
    // Linux takes in one path.
    const int depth = 24;
    // fds[0] is the case's directory and fds[i] the folder i levels below it, 25 descriptors in
    // all. They are kept open because the removal at the end needs the parent of each level.
    std::vector<int> fds{open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(mkdirat(fds.back(), folder.c_str(), 0755), 0);
        fds.push_back(openat(fds.back(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
    }
    const int deepest = fds.back();
    ASSERT_TRUE(write_at(deepest, "in.psg", tune()));
    ASSERT_TRUE(write_at(deepest, "out.mid", old_midi));
    Launch l;
    l.args = {"in.psg", "out.mid"};
    // The program's working directory is moved down through the same 24 folders, so that in.psg
    // and out.mid are names right beside it.
    l.deeper.assign(depth, folder);
    l.file_size_limit = 60;
    const Result r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot write out.mid\n");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(read_at(deepest, "out.mid"), old_midi);
    std::vector<std::string> left;
    // closedir() also closes the descriptor it works on, so it gets a duplicate: `deepest` is
    // still needed for the removal. The variable hides the fixture's listing(), which could not
    // reach this folder by its path anyway.
    DIR* listing = fdopendir(dup(deepest));
    while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
        // Leaves out "." and ".." alone. Both start with a dot and have at most two characters,
        // while a temporary file such as .regtune-x is longer and stays in the list.
        if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2) left.emplace_back(entry->d_name);
    }
    if (listing != nullptr) closedir(listing);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.psg", "out.mid"}));
    // Taken down from the bottom, since no path reaches it.
    for (const std::string& name : left) unlinkat(deepest, name.c_str(), 0);
    // From the deepest folder upwards: level i is closed and then removed through its parent fds[i
    // - 1], since a folder can be deleted only when it is empty. fds[0] is closed last and its
    // folder is left to TearDown.
    for (int i = depth; i > 0; --i) {
        close(fds[i]);
        unlinkat(fds[i - 1], folder.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
}

TEST_F(Cli, AReadErrorInTheBodyKeepsTheOldFile) {
    // The first read of the input brings its header and the start of the
    // body; the reads after it fail as a failing disk would make them fail.
    const Bytes big = long_tune();
    put_input("in.psg", big);
    write_file(at("out.mid"), old_midi);
    Launch l;
    l.args = {"in.psg", "out.mid"};
    // The log is long enough that a single read cannot bring all of it, so the failing second read
    // is certain to be asked for.
    l.fail_second_input_read = true;
    const Result r = run(l);
    if (r.status == cannot_filter_reads) GTEST_SKIP() << "the system lets no process filter its reads: " << r.err;
    EXPECT_EQ(r.out, banner + "Cannot read in.psg\n");
    EXPECT_EQ(r.err, "regtune: cannot read in.psg: Input/output error\n");
    // A read error in the middle has a status of its own, 7, apart from the 2 of an input that
    // cannot be opened.
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(read_file(at("out.mid")), old_midi);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
}

TEST_F(Cli, ReplacingAFileKeepsItsLinkAndItsPermissions) {
    put_input("in.psg", tune());
    write_file(at("target.mid"), old_midi);
    // Mode 0640 differs from what a new file gets under the common umask of 022, which is 0644. A
    // replacement that forgot to carry the permissions over would show.
    fs::permissions(at("target.mid"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("target.mid", at("out.mid"));
    const Bytes expected = converted_in_memory(tune(), {});
    EXPECT_EQ(run({"in.psg", "out.mid"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(at("out.mid")));
    expect_midi("target.mid", expected);
    EXPECT_EQ(fs::status(at("target.mid")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A new file: 0666 less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(run({"in.psg", "new.mid"}).status, 0);
    expect_midi("new.mid", expected);
    // With a umask of 022 this is 0644. A temporary file made with narrower permissions has to be
    // widened before it takes its final name.
    EXPECT_EQ(static_cast<unsigned>(fs::status(at("new.mid")).permissions()), 0666u & ~mask);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "new.mid", "out.mid", "target.mid"}));
}

// The size of the largest temporary file of a running conversion (the new
// file's, or a track's spilled beside it), 0 while there is none.
std::uintmax_t temporary_size(const fs::path& folder) {
    std::error_code error;
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        // rfind with the start position 0 tests for a prefix without searching the rest of the
        // name.
        if (entry.path().filename().string().rfind(".regtune-", 0) != 0) continue;
        const std::uintmax_t size = entry.file_size(error);
        // The program may rename or remove a file between the listing and this call. file_size()
        // then sets the error and returns the largest possible number, which must not count as a
        // size.
        if (!error) largest = std::max(largest, size);
    }
    return largest;
}

// Waits for `done` to hold, for about 20 seconds at most.
template <class Done>
bool soon(const Done& done) {
    // 20000 pauses of a millisecond, to which the time spent in done() is added. A timeout is
    // returned and not reported as a failure, so that the caller can still end the program it
    // started.
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits until a temporary file in `folder` holds a megabyte.
bool temporary_file_grows(const fs::path& folder) {
    return soon([&] { return temporary_size(folder) >= (1u << 20); });
}

// The parameter is the number of the signal that is sent.
class Signalled : public Cli, public ::testing::WithParamInterface<int> {};

// What a signal that ends the program leaves as its status: SIGINT, SIGTERM
// and SIGHUP exit with 128 + n, every other one ends the program as it would
// any program (the shell shows 128 + n).
int status_of_signal(int signal_number) {
    // SIGINT is 2 and gives 130, SIGTERM 143 and SIGHUP 129. The launch reports a program that
    // died of a signal as 1000 plus its number, 1003 for SIGQUIT; exit statuses end at 255, so the
    // two kinds cannot be mixed up.
    const bool exits = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
    return exits ? 128 + signal_number : 1000 + signal_number;
}

TEST_P(Signalled, EndsWithTheStatusOfTheSignalAndKeepsTheOldFile) {
    const int signal_number = GetParam();
    // Large enough that the conversion is still running when its temporary file has reached a
    // megabyte.
    put_input("in.psg", envelope_tune(40000));  // 320 MB of MIDI file
    write_file(at("out.mid"), old_midi);
    // As one track, and as tracks that spill into files beside the output,
    // which the signal removes with the new file.
    for (const char* tracks : {"", "-tracks"}) {
        Launch l;
        l.args = {"in.psg", "out.mid"};
        // The empty string stands for no option and must not be passed on, as it would count as a
        // file name.
        if (*tracks != '\0') l.args.insert(l.args.begin(), tracks);
        Running running = start(dir, l);
        ASSERT_GT(running.pid, 0);
        // In the middle: once a temporary file holds a megabyte.
        const bool seen = temporary_file_grows(dir);
        // Sent whether or not the file was seen to grow, so that the program is ended and
        // collected in any case; the missing growth is reported after that.
        kill(running.pid, signal_number);
        const Result r = finish(running, l, dir);
        EXPECT_TRUE(seen) << tracks << ": no temporary file grew to a megabyte";
        EXPECT_EQ(r.status, status_of_signal(signal_number)) << tracks;
        // The banner was already out before the conversion started, while the signal itself adds
        // no message to the error stream.
        EXPECT_EQ(r.out, banner) << tracks;
        EXPECT_EQ(r.err, "") << tracks;
        EXPECT_EQ(read_file(at("out.mid")), old_midi) << tracks;
        // In the second round this covers the files of the single tracks as well as the new MIDI
        // file.
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"})) << tracks;
    }
}

// sigabbrev_np, a GNU extension, gives the name without its prefix, INT for SIGINT, which is a
// valid part of a test name.
INSTANTIATE_TEST_SUITE_P(Interrupted, Signalled,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                                           SIGPROF, SIGXCPU),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

class SignalledAtTheRename : public Cli, public ::testing::WithParamInterface<int> {};

TEST_P(SignalledAtTheRename, NoLongerEndsTheRunOnceTheNewFileIsInPlace) {
    // The signal comes while the complete new file is being renamed over the
    // old one: the conversion is done, and ends with its own status.
    const int signal_number = GetParam();
    const Bytes log = long_tune();
    put_input("in.psg", log);
    write_file(at("out.mid"), old_midi);
    Launch l;
    l.args = {"in.psg", "out.mid"};
    // The launch delivers the signal at the rename itself, a moment that a signal sent from
    // outside could hardly hit.
    l.signal_at_rename = signal_number;
    const Result r = run(l);
    if (r.status == cannot_filter_reads) GTEST_SKIP() << "system calls cannot be filtered here: " << r.err;
    // Status 0 and the new content belong together: once the new file has the name, reporting an
    // interruption would be untrue.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
    expect_midi("out.mid", converted_in_memory(log, {}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
}

INSTANTIATE_TEST_SUITE_P(Interrupted, SignalledAtTheRename,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

class SignalledInARun : public Cli, public ::testing::WithParamInterface<int> {};

// A run of many files is not done when one of its files is in place: a
// signal that comes while another one is being written still ends it, and
// removes that one's temporary file.
TEST_P(SignalledInARun, EndsTheRunAfterAFileIsInPlace) {
    const int signal_number = GetParam();
    // About 1.6 MB, finished long before the 320 MB of b.psg. With -j 2 both are converted at the
    // same time, so a.mid takes its place while b.mid is still being written, although b.psg is
    // named first.
    put_input("a.psg", envelope_tune(200));
    put_input("b.psg", envelope_tune(40000));  // 320 MB of MIDI file
    Launch l;
    l.args = {"-o", "out", "-j", "2", "b.psg", "a.psg"};
    Running running = start(dir, l);
    ASSERT_GT(running.pid, 0);
    // Both conditions are needed. The temporary file of a.mid may itself pass a megabyte, but once
    // a.mid stands under its own name, the file that is still growing can only be that of b.mid.
    const bool seen = soon([&] { return exists("out/a.mid") && temporary_size(dir / "out") >= (1u << 20); });
    kill(running.pid, signal_number);
    const Result r = finish(running, l, dir);
    EXPECT_TRUE(seen) << "a.mid not in place, or no temporary file of b.mid grew to a megabyte";
    EXPECT_EQ(r.status, status_of_signal(signal_number));
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(at("out/a.mid")), converted_in_memory(envelope_tune(200), {}));
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(at("out"))) written.push_back(entry.path().filename().string());
    // a.mid stays, complete, and nothing of b.psg remains, neither a MIDI file nor a temporary
    // one.
    EXPECT_EQ(written, std::vector<std::string>{"a.mid"});
}

INSTANTIATE_TEST_SUITE_P(Interrupted, SignalledInARun, ::testing::Values(SIGINT, SIGQUIT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(Cli, ConcurrentConversionsToOnePathEachLeaveACompleteFile) {
    // The first conversion reads its log from a FIFO and is held in the
    // middle of it while a second one converts into the same path from
    // start to end; then the first one finishes, and wins.
    const Bytes a = long_tune();
    const Bytes b = tune();
    put_input("b.psg", b);
    write_file(at("s.mid"), old_midi);
    ASSERT_EQ(mkfifo(at("a.fifo").c_str(), 0644), 0);
    Launch la;
    la.args = {"a.fifo", "s.mid"};
    Running ra = start(dir, la);
    ASSERT_GT(ra.pid, 0);
    // Returns when the first program has opened the FIFO. As long as this end stays open, that
    // program waits for more input and does not take the log as finished.
    const int feed = open(at("a.fifo").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    // Three quarters of the log in spite of the name. The write is larger than a pipe holds, so it
    // returns only after the program has taken in most of it.
    const std::size_t half = a.size() * 3 / 4;
    ASSERT_EQ(write(feed, a.data(), half), static_cast<ssize_t>(half));
    // Until the first one has written part of its file, wherever it writes it.
    for (int i = 0; i < 5000; ++i) {
        std::error_code error;
        // Covers both ways of writing: a temporary file beside the target, or a target that has
        // grown beyond the old 11 bytes. The loop gives up after about five seconds and the case
        // goes on.
        if (temporary_size(dir) > 0 || fs::file_size(at("s.mid"), error) > old_midi.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(run({"b.psg", "s.mid"}).status, 0);
    // The second conversion is complete although the first one is still working towards the same
    // path, so the two cannot be sharing a temporary file.
    expect_midi("s.mid", converted_in_memory(b, {}));
    ASSERT_EQ(write(feed, a.data() + half, a.size() - half), static_cast<ssize_t>(a.size() - half));
    // The end of the log for the first program, without which finish() would wait for it in vain.
    close(feed);
    const Result r = finish(ra, la, dir);
    EXPECT_EQ(r.status, 0);
    // The last to finish determines the content, and it does so with a whole file: no byte of the
    // shorter one from b.psg is mixed in.
    expect_midi("s.mid", converted_in_memory(a, {}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.fifo", "b.psg", "s.mid"}));
}

TEST_F(Cli, StandardOutputAsTheOutputGetsNoMessage) {
    // regtune in.psg /dev/stdout > song.mid: the MIDI file alone, and a
    // message, when there is one, on the error stream.
    put_input("in.psg", tune());
    Launch l;
    l.args = {"in.psg", "/dev/stdout"};
    l.out = Stdout::file;
    l.out_file = "song.mid";
    Result r = run(l);
    EXPECT_EQ(r.err, scc_note + opll_note);
    EXPECT_EQ(r.status, 0);
    expect_midi("song.mid", converted_in_memory(tune(), {}));
    l.args = {"none.psg", "/dev/stdout"};
    r = run(l);
    EXPECT_EQ(r.err, "regtune: Cannot open none.psg\nregtune: cannot open none.psg: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
    // The file exists but is empty: it is opened anew for the second run, as the shell's > would
    // do, and the message went to the error stream instead of into it.
    EXPECT_EQ(read_file(at("song.mid")), Bytes{});
}

TEST_F(Cli, AFifoOrAPipeGivenAsBothFilesIsRefusedAtOnce) {
    // Reading either would wait for ever, for a writer that is the program itself.
    ASSERT_EQ(mkfifo(at("f").c_str(), 0644), 0);
    Launch l;
    l.args = {"f", "f"};
    // If the program did begin to read, it would never end by itself; the limit turns that into a
    // failure.
    l.time_limit = 10;
    Result r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot open f: it is the input file\n");
    EXPECT_EQ(r.status, 3);
    l.args = {"/dev/stdin", "/dev/stdin"};
    // Standard input stays open at its other end without any data, so a read from it would block
    // as well.
    l.in_held_open = true;
    r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot open /dev/stdin: it is the input file\n");
    EXPECT_EQ(r.err, "regtune: cannot create /dev/stdin: it is the input file, which writing it would destroy\n");
    EXPECT_EQ(r.status, 3);
}

TEST_F(Cli, RunningOutOfMemoryHasAStatusOfItsOwn) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#else
    // A file that fills most of a pipe's buffer, in an address space a few
    // MiB larger than the program needs to start.
    put_input("in.psg", envelope_tune(1500));
    ASSERT_EQ(mkfifo(at("pipe.mid").c_str(), 0644), 0);
    const std::string fifo = at("pipe.mid").string();
    std::size_t received = 0;
    std::thread reader([&fifo, &received] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char buf[65536];
        ssize_t n;
        while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) received += static_cast<std::size_t>(n);
        if (fd >= 0) close(fd);
    });
    Launch l;
    l.args = {"in.psg", "pipe.mid"};
    // 16 * 2^20 = 16777216 bytes for code, libraries, stack and buffer together.
    l.address_space = rlim_t{16} << 20;
    const Result r = run(l);
    // As in PipeOutput: releases a reader still waiting in open() when the program never opened
    // the FIFO, so that the join cannot hang.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    reader.join();
    // The limit may already be too small for loading the program. That is a matter of the system
    // and not of the conversion, so the case is skipped.
    if (r.status == 127) GTEST_SKIP() << "the program cannot start in 16 MiB here: " << r.err;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "regtune: out of memory\n");
    EXPECT_EQ(r.status, 9);
    // The buffer is sent only when the file is complete, so running out of memory halfway leaves
    // the reader with nothing.
    EXPECT_EQ(received, 0u);
#endif
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written

struct QuietCase {
    const char* name;
    std::vector<std::string> args;
    // Expected in each state of standard output; a message that cannot be printed must not turn
    // into an error.
    int status;
    std::string err;  // the error stream, the same whatever standard output is
    // The message moved to the error stream when standard output is
    // /dev/full and the output is that file too.
    std::string err_when_full;
};

class LostMessages : public Cli, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(LostMessages, ChangeNeitherTheFileNorTheStatus) {
    if (!have_full_disk()) GTEST_SKIP() << "no /dev/full on this system";
    const QuietCase& c = GetParam();
    put_input("in.psg", tune());
    Launch l;
    l.args = c.args;
    // The same command line with a standard output that works. It provides the file that the other
    // three runs have to reproduce.
    const Result reference = run(l);
    ASSERT_EQ(reference.status, c.status) << reference.out;
    // nullopt for the cases that create no out.mid; the comparison below then demands that none
    // appears in the other runs either.
    const std::optional<Bytes> reference_file = read_file(at("out.mid"));
    if (reference_file) keep(*reference_file);
    for (const Stdout mode : {Stdout::closed, Stdout::full, Stdout::broken_pipe}) {
        std::error_code error;
        // Removed before each run, so that a file left by the previous one cannot pass for a new
        // result.
        fs::remove(at("out.mid"), error);
        l.out = mode;
        const Result r = run(l);
        EXPECT_EQ(r.status, c.status) << "stdout mode " << static_cast<int>(mode);
        // The second text applies where standard output and the named output are both /dev/full.
        // The program then treats standard output as the place of the MIDI file and moves its
        // message to the error stream.
        EXPECT_EQ(r.err, mode == Stdout::full && !c.err_when_full.empty() ? c.err_when_full : c.err)
            << "stdout mode " << static_cast<int>(mode);
        EXPECT_EQ(read_file(at("out.mid")), reference_file) << "stdout mode " << static_cast<int>(mode);
    }
}

// The table covers statuses 0, 1, 2, 3 and 6, and so messages from different stages: refused
// arguments, a missing input, an output that is the input, and a failed write.
INSTANTIATE_TEST_SUITE_P(
    Stdout, LostMessages,
    ::testing::Values(QuietCase{"conversion", {"in.psg", "out.mid"}, 0, scc_note + opll_note, ""},
                      QuietCase{"conversion_with_options", {"-ifreq", "60", "in.psg", "out.mid", "-scc"}, 0, "", ""},
                      QuietCase{"usage",
                                {"in.psg", "out.mid", "-PSG"},
                                1,
                                "regtune: unknown option '-PSG'\nregtune: did you mean '-psg'?\n" + see_help,
                                ""},
                      QuietCase{"missing_input",
                                {"none.psg", "out.mid"},
                                2,
                                "regtune: cannot open none.psg: No such file or directory\n",
                                ""},
                      QuietCase{"same_file",
                                {"in.psg", "./in.psg"},
                                3,
                                "regtune: cannot create ./in.psg: it is the input file, which writing it would "
                                "destroy\n",
                                ""},
                      QuietCase{"full_disk",
                                {"in.psg", "/dev/full"},
                                6,
                                "regtune: cannot write /dev/full: No space left on device\n",
                                "regtune: Cannot write /dev/full\n"
                                "regtune: cannot write /dev/full: No space left on device\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Long silences

struct SilenceCase {
    const char* name;
    // One interrupt is four ticks, so other values could not be expressed in a log.
    std::uint64_t ticks;  // a multiple of 4
    // The hex text handed to empty_file_with_gap, delta times and filler events together.
    const char* gap;      // what stands before the end-of-track status
};

class Silence : public Cli, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(Silence, KeepsEveryTick) {
    const SilenceCase& c = GetParam();
    SoundLog log;
    // For 2097148 ticks there are 524287 interrupts: 2056 full rests of 255 and one of 7. The
    // second rest is left out when the division comes out even.
    std::uint64_t interrupts = c.ticks / 4;
    // Each rest takes two bytes, so the largest case needs about a megabyte; reserving it saves
    // repeated copying.
    log.bytes.reserve(log.bytes.size() + interrupts / 255 * 2 + 2);
    for (; interrupts >= 255; interrupts -= 255) log.wait_n(255);
    if (interrupts > 0) log.wait_n(static_cast<int>(interrupts));
    put_input("in.psg", log.bytes);
    const Result r = run({"in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", empty_file_with_gap(c.gap));
}

// Delta times are written in groups of seven bits, with the top bit set on each byte but the last.
// 2097148 is 0x1FFFFC and gives FF FF 7C; four ticks more need a fourth byte. The largest value
// four bytes can hold is 0x0FFFFFFF, so 0x10000000 ticks are split by an empty text event FF 01 00
// into that maximum and 1, and 0x20000000 by two such events with 2 left over.
INSTANTIATE_TEST_SUITE_P(Ticks, Silence,
                         ::testing::Values(SilenceCase{"three_bytes_at_most", 2097148, "FF FF 7C"},
                                           SilenceCase{"four_bytes_from_2097152", 2097152, "81 80 80 00"},
                                           SilenceCase{"four_bytes", 2100000, "81 80 96 20"},
                                           SilenceCase{"largest_single_delta", 0x0FFFFFFC, "FF FF FF 7C"},
                                           SilenceCase{"one_text_event", 0x10000000, "FF FF FF 7F FF 01 00 01"},
                                           SilenceCase{"two_text_events", 0x20000000,
                                                       "FF FF FF 7F FF 01 00 FF FF FF 7F FF 01 00 02"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// VGM and VGZ input

// A short tune on the PSG and, when `scc` is set, the SCC too; with `opll` the OPLL as well.
Bytes vgm_tune(bool scc, bool opll) {
    // A wait of 735 samples is one sixtieth of a second at the VGM rate of 44100. The PSG tone
    // sounds alone for four such frames, then the SCC adds two and the OPLL one, and after the
    // tone is switched off one more follows.
    VgmFile f;
    f.psg_clock(1789773).rate(60);
    f.psg(8, 15).psg(0, 0x1C).psg(1, 1).psg(7, 0x3E).wait(735 * 4);
    if (scc) f.scc_clock(1789773).scc(1, 0, 0x1C).scc(1, 1, 1).scc(2, 0, 15).scc(3, 0, 1).wait(735 * 2);
    if (opll) f.opll_clock(3579545).opll(0x30, 0x10).opll(0x10, 0xAC).opll(0x20, 0x18).wait(735);
    // The end command must remain the last byte of the file. Several cases replace it at size() -
    // 1 and expect everything before it to be complete music.
    f.psg(7, 0x3F).wait(735).end();
    return f.bytes();
}

TEST_F(Cli, AVgzFileConvertsLikeTheVgmInside) {
    const Bytes vgm = vgm_tune(true, false);
    put_input("song.vgz", gzip_bytes(vgm));
    const Result r = run({"song.vgz", "song.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // The expected file comes from the VGM before packing, so the compression must leave no trace
    // in the result.
    expect_midi("song.mid", convert_bytes(vgm).midi);
    // The SCC was found in the data: its channels play.
    EXPECT_NE(dump_after_setup(*read_file(at("song.mid")), 0).find(" 90 43 64"), std::string::npos);
}

TEST_F(Cli, AByteThatIsNoCommandKeepsTheMusicBeforeIt) {
    Bytes vgm = vgm_tune(false, false);
    // The position of the end command, 0x66, which is put back further down to work out the
    // expected file.
    const std::size_t at_byte = vgm.size() - 1;
    vgm[at_byte] = 0x2F;  // in place of the end command
    put_input("in.vgm", vgm);
    const Result r = run({"in.vgm", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(
        r.err, "regtune: in.vgm: the byte at offset " + std::to_string(at_byte) + " (0x" + [&] {
            char text[16];
            std::snprintf(text, sizeof text, "%zX", at_byte);
            return std::string(text);
        }() + ") is not a VGM command; the music before it was converted\n");
    // Status 8 stands for a file that was written although its input was faulty at some point, so
    // a caller must not take every status other than 0 for a missing output.
    EXPECT_EQ(r.status, 8);
    vgm[at_byte] = 0x66;
    // As the bad byte sits where the tune ends, nothing may be missing compared with the intact
    // VGM.
    expect_midi("out.mid", convert_bytes(vgm).midi);
}

TEST_F(Cli, BothTheSccAndTheOpllInTheDataAskForAChoice) {
    put_input("in.vgm", vgm_tune(true, true));
    // No option is given, and still the chips found in the data are chosen: a VGM behaves here as
    // a sound log does with -auto. The OPLL counts two notes because its key-on arrives together
    // with a new block.
    const Result r = run({"in.vgm", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err,
              "regtune: in.vgm plays both the SCC (1 note) and the OPLL (2 notes), which cannot be converted together; "
              "choose -scc or -opll\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out.mid"));
    // Either option settles the conflict alone, without the other chip being switched off by name
    // and without a note about it.
    for (const char* choice : {"-scc", "-opll"}) {
        const Result chosen = run({choice, "in.vgm", "out.mid"});
        EXPECT_EQ(chosen.err, "") << choice;
        EXPECT_EQ(chosen.status, 0) << choice;
        EXPECT_TRUE(exists("out.mid")) << choice;
    }
}

TEST_F(Cli, TheRefusalCountsTheNotesOfBothChipsInThousands) {
    // The SCC keyed on and off 1,234 times; the OPLL's channel 0, its block
    // set with the key off, 5 times, and a drum once.
    SoundLog log;
    log.scc(0x80, 0x1D).scc(0x81, 1).scc(0x8A, 15);
    for (int n = 0; n < 1234; ++n) log.scc(0x8F, 1).wait().scc(0x8F, 0).wait();
    // With 0x04 the block is already in place while the key is off, so the key-on 0x14 below
    // strikes once and not twice. Register 0x0E set to 0x30 turns the rhythm mode on and strikes
    // one drum: 5 + 1 = 6 notes. The 1234 of the SCC show the comma in the number.
    log.opll(0x10, 0xAB).opll(0x20, 0x04).opll(0x0E, 0x30);
    for (int n = 0; n < 5; ++n) log.opll(0x20, 0x14).wait().opll(0x20, 0x04).wait();
    put_input("in.psg", log.bytes);
    const Result r = run({"-auto", "in.psg", "out.mid"});
    EXPECT_EQ(r.err,
              "regtune: in.psg plays both the SCC (1,234 notes) and the OPLL (6 notes), which cannot be converted "
              "together; choose -scc or -opll\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out.mid"));
}

TEST_F(Cli, ASmallVgzOfGigabytesOfMusicStopsWhereTheOutputFails) {
    // Long waits under an envelope at its fastest: a couple of kilobytes of
    // VGZ describe some 60 GB of MIDI file. With a file-size limit of a
    // megabyte the conversion ends as soon as that is written, long before
    // the time it would take to convert the rest.
    VgmFile f;
    f.psg_clock(1789773).rate(1000);
    f.psg(0, 100).psg(2, 120).psg(4, 140).psg(7, 0x38).psg(8, 0x10).psg(9, 0x10).psg(10, 0x10);
    f.psg(11, 20).psg(12, 0).psg(13, 8);
    // Each command waits for 65535 samples, nearly a second and a half. All of them together last
    // about 173 hours, yet they are 1260000 equal-looking bytes that pack extremely well.
    for (int i = 0; i < 420000; ++i) f.raw({0x61, 0xFF, 0xFF});
    f.end();
    const Bytes vgz = gzip_bytes(f.bytes());
    // Keeps the premise true: the input has to stay tiny, or the case would no longer show that
    // the work is bounded by the output.
    ASSERT_LT(vgz.size(), 4096u);
    put_input("bomb.vgz", vgz);
    // As one track, and as tracks that spill to files beside the output.
    for (const char* tracks : {"", "-tracks"}) {
        write_file(at("out.mid"), old_midi);
        Launch l;
        l.args = {"bomb.vgz", "out.mid"};
        if (*tracks != '\0') l.args.insert(l.args.begin(), tracks);
        // One megabyte, and it applies to the files of the single tracks in the second round as
        // well.
        l.file_size_limit = 1 << 20;
        // Converting everything would take far longer, so a program that noticed the failed write
        // only at the end would run into this limit.
        l.time_limit = 20;
        const Result r = run(l);
        EXPECT_EQ(r.out, banner + "Cannot write out.mid\n") << tracks;
        EXPECT_EQ(r.err, "regtune: cannot write out.mid: File too large\n") << tracks;
        EXPECT_EQ(r.status, 6) << tracks;
        EXPECT_EQ(read_file(at("out.mid")), old_midi) << tracks;
        EXPECT_EQ(listing(), (std::vector<std::string>{"bomb.vgz", "out.mid"})) << tracks;
    }
}

TEST_F(Cli, AVgzIsConvertedOnlyWhenItsGzipStreamIsWhole) {
    // A wrong CRC or length, or a trailer cut off, is damage: the old file
    // stays. A file of two members is read as one.
    const Bytes vgm = vgm_tune(false, false);
    const Bytes packed = gzip_bytes(vgm);
    Bytes wrong_crc = packed;
    // A gzip stream ends with eight bytes, the CRC followed by the length. This flips a bit in the
    // first byte of the CRC; the next change hits the last byte of the length.
    wrong_crc[packed.size() - 8] ^= 0x10;
    Bytes wrong_length = packed;
    wrong_length[packed.size() - 1] ^= 0x01;
    // Three bytes less leave the compressed data whole and the trailer incomplete, which is
    // reported as cut short and not as damaged.
    Bytes cut(packed.begin(), packed.end() - 3);
    const std::pair<const Bytes*, const char*> cases[] = {
        {&wrong_crc, "damaged"}, {&wrong_length, "damaged"}, {&cut, "cut short"}};
    for (const auto& [damaged, why] : cases) {
        put_input("in.vgz", *damaged);
        write_file(at("out.mid"), old_midi);
        const Result r = run({"in.vgz", "out.mid"});
        EXPECT_EQ(r.out, banner + "Cannot read in.vgz\n");
        EXPECT_EQ(r.err, std::string("regtune: cannot read in.vgz: its gzip data is ") + why + "\n");
        EXPECT_EQ(r.status, 7);
        // All the music could be unpacked before the trailer was found wrong. The old file must
        // survive nevertheless, so the new one may take its place only after the trailer was
        // tested.
        EXPECT_EQ(read_file(at("out.mid")), old_midi);
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.vgz", "out.mid"}));
    }
    // The same VGM divided at offset 0x104 and packed as two members in a row, which gzip defines
    // as one stream. A reader that stopped after the first would lose the rest of the music.
    Bytes members = gzip_bytes(Bytes(vgm.begin(), vgm.begin() + 0x104));
    const Bytes second = gzip_bytes(Bytes(vgm.begin() + 0x104, vgm.end()));
    members.insert(members.end(), second.begin(), second.end());
    put_input("in.vgz", members);
    const Result r = run({"in.vgz", "out.mid"});
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", convert_bytes(vgm).midi);
}

// What a VGM holds that is not converted, and music on no regular
// interrupt, each said in one note; the status stays 0.
TEST_F(Cli, AVgmSaysWhatItHoldsThatIsNotConverted) {
    struct Case {
        const char* name;
        Bytes vgm;
        std::vector<std::string> options;
        std::string note;
    };
    // The builder is taken by value, so each call starts from the tune it was given and `others`
    // and `psg` can be used again. Every frame consists of the command under test, a change of the
    // PSG's period and 0x62, the wait of one sixtieth of a second, which gives the music a regular
    // interrupt.
    const auto frames = [](VgmFile f, std::initializer_list<int> command, int count) {
        for (int k = 0; k < count; ++k) f.raw(command).psg(0, k % 256).raw({0x62});
        return f.end().bytes();
    };
    VgmFile fm;
    // Declares the clock of a Y8950 in the header; the loop then writes to that chip with command
    // 0x5C and to nothing else.
    fm.field(0x58, 3579545);
    for (int k = 0; k < 50; ++k) fm.raw({0x5C, 0x20, k}).raw({0x62});
    // The PSG's tone A enabled, so that its periods play.
    VgmFile others;
    others.psg_clock(1789773).field(0x0C, 3579545).psg(7, 0x3E);
    VgmFile psg;
    psg.psg_clock(1789773).psg(7, 0x3E);
    VgmFile loose = psg;
    std::uint32_t t = 7;
    // Waits between 40 and 3039 samples from a small generator with a fixed start value. They look
    // irregular, so no interrupt rate fits them, yet they are the same in every run. The unsigned
    // arithmetic is meant to wrap around.
    for (int k = 0; k < 400; ++k) loose.psg(0, k % 256).wait(40 + (t = t * 1103515245 + 12345) % 3000);
    VgmFile set_up;
    // Enables the three tones but keeps every level at 0, so the registers are written in each
    // frame and nothing can be heard.
    set_up.psg_clock(1789773).psg(8, 0).psg(9, 0).psg(10, 0).psg(7, 0xB8);
    for (int k = 0; k < 50; ++k) set_up.psg(8, 0).raw({0x62});
    set_up.end();
    // The entries of a braced list are evaluated from first to last. The first entry for loose.vgm
    // therefore adds the end command with end(), and the second takes the finished bytes. Swapping
    // the two would leave one of the files without its end.
    const std::vector<Case> cases = {
        {"fm.vgm",
         fm.end().bytes(),
         {},
         "regtune: note: fm.vgm also writes to a Y8950, which is not converted\n"
         "regtune: note: fm.vgm: no note in the music of the chips converted (converted: none; written: none of the "
         "PSG, SCC and OPLL; its header names the Y8950)\n"},
        {"two.vgm",
         frames(others, {0x50, 0x9F}, 50),
         {},
         // An SN76489 only silenced plays nothing: no word of it.
         ""},
        {"three.vgm",
         frames(others, {0xA0, 0x88, 0x0F, 0x50, 0x9F}, 50),
         {},
         "regtune: note: three.vgm also writes to a second PSG, which is not converted\n"},
        {"loose.vgm",
         loose.end().bytes(),
         {},
         "regtune: note: loose.vgm: no regular interrupt found in the music; counted at 50 Hz: give -ifreq if it runs "
         "at another rate\n"},
        {"loose.vgm",
         loose.bytes(),
         {"-ifreq", "60"},
         "regtune: note: loose.vgm: no regular interrupt found in the music; counted at 60 Hz: give -ifreq if it runs "
         "at another rate\n"},
        {"framed.vgm", frames(psg, {0xA0, 8, 15}, 50), {}, ""},
        // A PSG only set up plays nothing: it is left out, unless chosen.
        {"set_up.vgm",
         set_up.bytes(),
         {},
         "regtune: note: set_up.vgm: no note in the music of the chips converted (converted: none; written: the "
         "PSG)\n"},
        {"set_up.vgm",
         set_up.bytes(),
         {"-psg"},
         "regtune: note: set_up.vgm: no note in the music of the chips converted (converted: the PSG; written: the "
         "PSG)\n"},
    };
    for (const Case& c : cases) {
        // Two names occur twice with the same bytes, so the record for TearDown stays true.
        put_input(c.name, c.vgm);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.name, "out.mid"});
        const Result r = run(args);
        EXPECT_EQ(r.err, c.note) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_TRUE(exists("out.mid")) << c.name;
    }
}

TEST_F(Cli, AVgzCutShortCannotBeRead) {
    const Bytes packed = gzip_bytes(vgm_tune(false, false));
    // Twenty bytes are more than the eight of the trailer, so compressed data is missing too. The
    // other case of a cut file removes a part of the trailer only.
    put_input("in.vgz", Bytes(packed.begin(), packed.end() - 20));
    const Result r = run({"in.vgz", "out.mid"});
    EXPECT_EQ(r.out, banner + "Cannot read in.vgz\n");
    EXPECT_EQ(r.err, "regtune: cannot read in.vgz: its gzip data is cut short\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_FALSE(exists("out.mid"));
}

Bytes vgm_with_field(std::size_t offset, std::uint32_t value) {
    VgmFile vgm;
    vgm.psg(8, 12).wait(882).end();
    Bytes bytes = vgm.bytes();
    // Header fields of a VGM are little-endian: 0x161 becomes 61 01 00 00, version 1.61. The
    // offset and the three bytes after it must lie inside the file, which is not tested here.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// A damaged header is "not a PSG sound file" on standard output, as always;
// the error stream names the field and its offset.
TEST_F(Cli, ADamagedVgmHeaderNamesItsField) {
    const Bytes whole = vgm_with_field(0x08, 0x161);
    // Offsets in this header count from their own position. A data offset of 4 at 0x34 points to
    // 0x38, which is still inside the 0x40 bytes of the header, and 0x100000 lies far beyond this
    // small file. The first case keeps 0x30 of the 0x40 bytes.
    const std::vector<std::pair<Bytes, std::string>> cases = {
        {Bytes(whole.begin(), whole.begin() + 0x30),
         "the file ends inside the header (0x40 bytes, or up to the data offset at 0x34)"},
        {vgm_with_field(0x08, 0x99), "the version at offset 0x08 is below 1.00"},
        {vgm_with_field(0x34, 4), "the data offset at 0x34 points inside the 0x40 bytes of the header"},
        {vgm_with_field(0x34, 0x100000), "the data offset at 0x34 points past the end of the file"},
        {vgm_with_field(0x14, 0x100000), "the GD3 offset at 0x14 points past the end of the file"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "damaged" + std::to_string(i) + ".vgm";
        put_input(name, cases[i].first);
        const Result r = run({name, "out.mid"});
        EXPECT_EQ(r.out, banner + name + " is not a PSG sound file\n");
        EXPECT_EQ(r.err, "regtune: cannot read " + name + ": damaged VGM header: " + cases[i].second + "\n");
        // The status is 4, the same as for a file of an unknown kind; the text alone tells which
        // field is wrong.
        EXPECT_EQ(r.status, 4) << cases[i].second;
        EXPECT_FALSE(exists("out.mid"));
    }
}

// Control bytes in a file name stay escaped on the error stream, so that a
// diagnostic stays one line; standard output prints the name as given.
TEST_F(Cli, NamesOnTheErrorStreamAreEscaped) {
    // Newline and tab have short escapes, while the escape character and 0x7F are written as \x
    // and two lower-case digits. The file is never created, since the message about a missing
    // input already shows the name on both streams.
    const std::string name = std::string("a\nb\x1b[2J\x7f\t.psg");
    const Result r = run({name, "out.mid"});
    EXPECT_EQ(r.out, banner + "Cannot open " + name + "\n");
    EXPECT_EQ(r.err, "regtune: cannot open a\\nb\\x1b[2J\\x7f\\t.psg: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace regtune::test
