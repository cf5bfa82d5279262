// The command lines people type out of habit, run as a user runs them
// (support/launch.h): music named where the MIDI file goes, options spelt as
// other programs spell them, -o with one MIDI file or with folders, and the
// progress line of long work. Each case works in a fresh directory, and the
// whole tree it leaves behind is compared with the one it must leave: every
// file that was there kept byte for byte unless the case replaces it, and
// every MIDI file made equal, byte for byte, to the one the plain
// "regtune IN OUT" makes of its input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/launch.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

namespace fs = std::filesystem;

// What a run without -q puts first on standard output, ahead of any other text there. It is
// compared in full, so a new version number or wording in the program has to be matched here.
// Cases that pass -q expect output without it.
const std::string banner =
    "REGTUNE 2.01: PSG to MIDI converter\n"
    "Turns PSG, SCC and OPLL register logs into Standard MIDI Files\n";
// Follows the banner when a command line is refused. The hint cases compare standard output only
// up to the end of this line, so the text after it may change without touching them.
const std::string usage_line = "Usage: regtune [options] <PSG file> <midi file>\n";
// Closes standard error in each hint case, after the reason and the hint if there is one.
const std::string see_help = "regtune: see 'regtune --help' for every option\n";
// The hint for a third file name, shared by the two cases that give one too many.
const std::string many_files = "regtune: to convert many files, give -o FOLDER: regtune [options] -o FOLDER FILE...\n";

// The message on standard error when the output named already holds music. The kind carries its
// own article, as in "a VGM" or "a PSG sound log", because it lands straight after "it is ". The
// cases that use it also expect status 3 and "Cannot open NAME" on standard output.
std::string kept_music(const std::string& name, const char* kind) {
    return "regtune: cannot create " + name + ": it is " + kind +
           ", not a MIDI file; give the MIDI file's name, or -o FOLDER to convert many files\n";
}

// Two notes on the first PSG channel: register 0 sets the low byte of its tone period, 0x3E in
// register 7 clears only bit 0 and so lets through that channel's tone alone, and register 8 is
// its volume. The final write of volume 0 ends the second note.
Bytes psg_tune() {
    SoundLog log;
    log.psg(0, 254).psg(7, 0x3E).psg(8, 12).wait(3).psg(0, 200).wait(2).psg(8, 0).wait(1);
    return log.bytes;
}

// One note on the same channel as in psg_tune, but with another period and volume, held three
// times as long as the silence after it (2646 is 3 times 882).
Bytes vgm_tune() {
    VgmFile vgm;
    vgm.psg_clock(1789773).psg(0, 100).psg(7, 0x3E).psg(8, 10).wait(2646).psg(8, 0).wait(882).end();
    return vgm.bytes();
}

// The same music as vgm_tune, only compressed, so a case can tell apart how the two containers are
// recognised while the tune stays the same.
Bytes vgz_tune() { return gzip_bytes(vgm_tune()); }

// A MIDI file of an empty body, as an earlier run would have left it.
Bytes old_midi() {
    // Two cases use these bytes in opposite ways: as a.mid they must give way to the new
    // conversion, and as m/midi/old.mid they must survive a run that writes beside them.
    return from_hex(
        "4D 54 68 64 00 00 00 06 00 00 00 01 00 78 4D 54 72 6B 00 00 00 23 00 FF 51 03 09 27 C0 "
        "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00 00 FF 2F 00");
}

// The characters alone, with no terminating zero, so text("V") makes a file of exactly one byte.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A file that cannot be opened gives no value, which stays distinct from an empty file, whose
// value is an empty vector.
std::optional<Bytes> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The stream buffer iterator hands over raw bytes and skips no white space; the empty braces
    // stand for the end-of-stream iterator.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Makes the folders above the file first, so a case can list "m/sub/deeper/c.vgz" without listing
// its folders. The stream closes on return, so the bytes are written out before a program is
// launched on them.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Every file of a tree by its path, with its bytes; a folder as its path and
// a '/', with no bytes.
using Tree = std::map<std::string, Bytes>;

// Takes a snapshot that two calls, before and after a run, can compare. The '/' on folder names
// keeps a file x and a folder x apart, so one made in place of the other shows up as a difference.
// Every entry that is not a folder is opened and read, so this must not be called on a tree that
// holds a FIFO without a writer.
Tree tree_of(const fs::path& dir) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Works on the text of the paths alone: below /tmp/t, the file /tmp/t/m/a.psg becomes
        // "m/a.psg", the same form the cases use for their names.
        const std::string name = entry.path().lexically_relative(dir).string();
        if (entry.is_directory()) {
            tree[name + "/"] = {};
        } else {
            // A file that cannot be read counts as empty, so it still has its entry in the tree.
            tree[name] = read_bytes(entry.path()).value_or(Bytes{});
        }
    }
    return tree;
}

// Gives each test its own folder and the steps to work in it: put lays out the input files, run
// launches the program there, and plain_conversion supplies the MIDI bytes to expect.
class Habits : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X in place with a unique ending and creates the folder, so it
        // needs a writable string, and dir may only be set from it afterwards. If it fails, the
        // assertion leaves SetUp and the test body is not run.
        std::string pattern = (fs::temp_directory_path() / "regtune-habits-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // With an error code passed in, remove_all reports a failure there instead of throwing, so
        // a folder that cannot be removed does not fail the test.
        std::error_code error;
        fs::remove_all(dir, error);
    }

    // The files of a case: a name ending in '/' is an empty folder.
    void put(const std::vector<std::pair<std::string, Bytes>>& files) {
        // Names must not be empty, since back() is read from each. The bytes paired with a folder
        // name are ignored.
        for (const auto& [name, bytes] : files) {
            if (name.back() == '/') {
                fs::create_directories(dir / name);
            } else {
                write_bytes(dir / name, bytes);
            }
        }
    }

    // Launches in the folder of the case, so the arguments name files relative to it, just as the
    // expected messages do.
    Result run(const std::vector<std::string>& args) {
        Launch l;
        l.args = args;
        return launch(dir, l);
    }

    // What "regtune -q IN OUT" makes of the file `input` of the case.
    Bytes plain_conversion(const std::string& input) {
        // A sibling of the case's folder, not a child of it: tree_of(dir) would otherwise list the
        // scratch files as something the run had made.
        const fs::path scratch = dir.string() + ".plain";
        fs::create_directories(scratch);
        // The copy is always called "in", without an extension. The expected bytes therefore come
        // from the content of the input alone, and a case fails if its own output varies with the
        // file's name or place.
        fs::copy_file(dir / input, scratch / "in", fs::copy_options::overwrite_existing);
        Launch l;
        l.args = {"-q", "in", "out.mid"};
        const Result r = launch(scratch, l);
        // A fatal assertion cannot be used in a function that returns a value. After a failed
        // conversion the function goes on and returns whatever was written, or no bytes, with the
        // failure already recorded.
        EXPECT_EQ(r.status, 0) << input << ": " << r.err;
        Bytes midi = read_bytes(scratch / "out.mid").value_or(Bytes{});
        fs::remove_all(scratch);
        return midi;
    }

    // Set by SetUp to the fresh folder; the other members build their paths on it.
    fs::path dir;
};

// ---------------------------------------------------------------------------
// Music never replaced, "--", -o with one MIDI file, folders as inputs

struct TreeCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters, digits and underscores.
    const char* name;
    // Laid out by put before the run; whatever is not listed in made must still be there unchanged
    // afterwards.
    std::vector<std::pair<std::string, Bytes>> files;
    std::vector<std::string> args;
    // The exit status. In these cases 3 goes with an output that was refused, 4 with an input that
    // is no valid sound file, and 0 also covers a run that found nothing to convert.
    int status;
    // The whole of standard output, compared exactly; with -q it has no banner.
    std::string out;
    // The whole of standard error, compared exactly, including the closing count of a run into a
    // folder. That count is printed even with -q.
    std::string err;
    // Each MIDI file the run makes or replaces, with the input it converts.
    std::vector<std::pair<std::string, std::string>> made;
};

// GoogleTest finds this overload through the type's namespace and prints the short name; without
// it, a failure would show the parameter as a dump of raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

// Joins the folder handling of Habits with the parameter access that TEST_P needs.
class Trees : public Habits, public ::testing::WithParamInterface<TreeCase> {};

// Builds the expected tree from the one before the run plus the outputs in made, then compares
// both ways: first for entries missing or changed, then for entries nobody asked for.
TEST_P(Trees, LeaveTheTreeTheyMust) {
    const TreeCase& c = GetParam();
    put(c.files);
    // Must be taken before the run, since it is the record of what the files held at the start.
    Tree expected = tree_of(dir);
    for (const auto& [output, input] : c.made) {
        // Replaces the old entry when the output already existed, and adds a new one otherwise.
        expected[output] = plain_conversion(input);
        // Adds each folder above an output: "out/sub/deeper/c.mid" gives "out/sub/deeper/",
        // "out/sub/" and "out/". A plain name such as "a.mid" has an empty parent path, so the
        // loop does not run.
        for (fs::path up = fs::path(output).parent_path(); !up.empty(); up = up.parent_path()) {
            expected[up.string() + "/"] = {};
        }
    }
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    const Tree after = tree_of(dir);
    for (const auto& [name, bytes] : expected) {
        const auto at = after.find(name);
        if (at == after.end()) {
            // Records the failure and goes on, so one run reports every difference in the tree.
            ADD_FAILURE() << name << " is missing";
        } else {
            // Comparing inside EXPECT_TRUE keeps the failure message to the file's name; EXPECT_EQ
            // would print the contents of both files.
            EXPECT_TRUE(at->second == bytes) << name << " is not as it must be";
        }
    }
    for (const auto& [name, bytes] : after) EXPECT_TRUE(expected.count(name) != 0) << name << " was made";
}

// For inputs found in a folder, the path below that folder is kept and the folder's own name
// dropped: in folders_walked, m/sub/b.vgm goes to out/sub/b.mid, while d.psg, given directly, goes
// to out/d.mid. m/empty leaves no folder in the output. Two of the replaced files sit at the edge
// of recognition: notes.txt starts with "PS" and b is a single byte, and neither counts as music.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Trees,
    ::testing::Values(
        // Music where the MIDI file goes is kept, whatever its name.
        TreeCase{"vgz_as_the_output",
                 {{"a.vgz", vgz_tune()}, {"b.vgz", vgz_tune()}},
                 {"a.vgz", "b.vgz"},
                 3,
                 banner + "Cannot open b.vgz\n",
                 kept_music("b.vgz", "a VGZ"),
                 {}},
        TreeCase{"vgm_as_the_output",
                 {{"sun.vgm", vgm_tune()}, {"sun2.vgm", vgm_tune()}},
                 {"-q", "sun.vgm", "sun2.vgm"},
                 3,
                 "Cannot open sun2.vgm\n",
                 kept_music("sun2.vgm", "a VGM"),
                 {}},
        TreeCase{"sound_log_named_as_a_midi_file",
                 {{"a.psg", psg_tune()}, {"b.mid", psg_tune()}},
                 {"-q", "a.psg", "b.mid"},
                 3,
                 "Cannot open b.mid\n",
                 kept_music("b.mid", "a PSG sound log"),
                 {}},
        TreeCase{"music_as_the_output_of_a_vgm",
                 {{"a.vgm", vgm_tune()}, {"b.psg", psg_tune()}},
                 {"-q", "a.vgm", "b.psg"},
                 3,
                 "Cannot open b.psg\n",
                 kept_music("b.psg", "a PSG sound log"),
                 {}},
        TreeCase{"midi_file_replaced",
                 {{"a.vgz", vgz_tune()}, {"a.mid", old_midi()}},
                 {"-q", "a.vgz", "a.mid"},
                 0,
                 "",
                 "",
                 {{"a.mid", "a.vgz"}}},
        TreeCase{"other_file_replaced",
                 {{"a.psg", psg_tune()}, {"notes.txt", text("PS: not a sound log\n")}},
                 {"-q", "a.psg", "notes.txt"},
                 0,
                 "",
                 "",
                 {{"notes.txt", "a.psg"}}},
        TreeCase{"short_file_replaced",
                 {{"a.psg", psg_tune()}, {"b", text("V")}},
                 {"-q", "a.psg", "b"},
                 0,
                 "",
                 "",
                 {{"b", "a.psg"}}},
        // "--" ends the options.
        TreeCase{"dash_name_after_double_dash",
                 {{"-dash.vgz", vgz_tune()}},
                 {"-q", "--", "-dash.vgz", "out.mid"},
                 0,
                 "",
                 "",
                 {{"out.mid", "-dash.vgz"}}},
        TreeCase{"option_word_after_double_dash_is_a_file",
                 {{"a.psg", psg_tune()}},
                 {"a.psg", "--", "-q"},
                 0,
                 banner,
                 "",
                 {{"-q", "a.psg"}}},
        TreeCase{"double_dash_with_o",
                 {{"-dash.psg", psg_tune()}},
                 {"-q", "-o", "out", "--", "-dash.psg"},
                 0,
                 "",
                 "regtune: 1 converted, 0 failed\n",
                 {{"out/-dash.mid", "-dash.psg"}}},
        // -o NAME.mid with one input is its output file.
        TreeCase{"o_midi_file_after_the_input",
                 {{"song.vgz", vgz_tune()}},
                 {"-q", "song.vgz", "-o", "song.mid"},
                 0,
                 "",
                 "",
                 {{"song.mid", "song.vgz"}}},
        TreeCase{"o_midi_file_in_capitals_before_the_input",
                 {{"song.psg", psg_tune()}},
                 {"-q", "-o", "SONG.MIDI", "song.psg"},
                 0,
                 "",
                 "",
                 {{"SONG.MIDI", "song.psg"}}},
        TreeCase{"o_midi_file_that_is_music_is_kept",
                 {{"a.vgm", vgm_tune()}, {"b.mid", vgm_tune()}},
                 {"-q", "a.vgm", "-o", "b.mid"},
                 3,
                 "Cannot open b.mid\n",
                 kept_music("b.mid", "a VGM"),
                 {}},
        TreeCase{"o_midi_name_of_an_existing_folder",
                 {{"a.psg", psg_tune()}, {"x.mid/", {}}},
                 {"-q", "a.psg", "-o", "x.mid"},
                 0,
                 "",
                 "regtune: 1 converted, 0 failed\n",
                 {{"x.mid/a.mid", "a.psg"}}},
        TreeCase{"o_midi_name_with_two_inputs_is_a_folder",
                 {{"a.psg", psg_tune()}, {"b.vgm", vgm_tune()}},
                 {"-q", "a.psg", "b.vgm", "-o", "x.mid"},
                 0,
                 "",
                 "regtune: 2 converted, 0 failed\n",
                 {{"x.mid/a.mid", "a.psg"}, {"x.mid/b.mid", "b.vgm"}}},
        TreeCase{"o_midi_name_for_a_folder_is_a_folder",
                 {{"m/a.psg", psg_tune()}},
                 {"-q", "m", "-o", "all.mid"},
                 0,
                 "",
                 "regtune: 1 converted, 0 failed\n",
                 {{"all.mid/a.mid", "m/a.psg"}}},
        // Folders among the inputs of -o.
        TreeCase{"folders_walked",
                 {{"m/a.psg", psg_tune()},
                  {"m/notes.txt", text("to do\n")},
                  {"m/sub/b.vgm", vgm_tune()},
                  {"m/sub/deeper/c.vgz", vgz_tune()},
                  {"m/empty/", {}},
                  {"d.psg", psg_tune()}},
                 {"-q", "-o", "out", "m", "d.psg"},
                 0,
                 "",
                 "regtune: note: m/notes.txt is no sound file; skipped\nregtune: 4 converted, 0 failed\n",
                 {{"out/a.mid", "m/a.psg"},
                  {"out/sub/b.mid", "m/sub/b.vgm"},
                  {"out/sub/deeper/c.mid", "m/sub/deeper/c.vgz"},
                  {"out/d.mid", "d.psg"}}},
        TreeCase{"music_found_by_its_bytes_not_its_name",
                 {{"m/tune.bin", vgz_tune()}, {"m/fake.vgm", text("not music")}},
                 {"-q", "-o", "out", "m/"},
                 0,
                 "",
                 "regtune: note: m/fake.vgm is no sound file; skipped\nregtune: 1 converted, 0 failed\n",
                 {{"out/tune.mid", "m/tune.bin"}}},
        TreeCase{"output_folder_inside_the_input_folder_not_walked",
                 {{"m/a.psg", psg_tune()}, {"m/midi/old.mid", old_midi()}},
                 {"-q", "-o", "m/midi", "m"},
                 0,
                 "",
                 "regtune: 1 converted, 0 failed\n",
                 {{"m/midi/a.mid", "m/a.psg"}}},
        TreeCase{"same_name_in_two_folders_not_written_over",
                 {{"m/a.psg", psg_tune()}, {"n/a.vgm", vgm_tune()}},
                 {"-q", "-o", "out", "m", "n"},
                 3,
                 "",
                 "regtune: n/a.vgm: not converted: out/a.mid is the output of m/a.psg\n"
                 "regtune: 1 converted, 1 failed\n",
                 {{"out/a.mid", "m/a.psg"}}},
        // A run that converts nothing takes away the folders it made.
        TreeCase{"nothing_converted_leaves_no_folder",
                 {{"e/t.txt", text("to do\n")}},
                 {"-q", "-o", "new/deep", "e"},
                 0,
                 "",
                 "regtune: note: e/t.txt is no sound file; skipped\nregtune: 0 converted, 0 failed\n",
                 {}},
        TreeCase{"nothing_converted_for_a_failure_leaves_no_folder",
                 {{"bad.vgm", text("Vgm but too short")}},
                 {"-q", "-o", "out", "bad.vgm"},
                 4,
                 "",
                 "regtune: bad.vgm: not a PSG sound file: damaged VGM header: the file ends inside the header "
                 "(0x40 bytes, or up to the data offset at 0x34)\n"
                 "regtune: 0 converted, 1 failed\n",
                 {}},
        TreeCase{"nothing_converted_keeps_a_folder_it_did_not_make",
                 {{"e/", {}}, {"old/", {}}},
                 {"-q", "-o", "old", "e"},
                 0,
                 "",
                 "regtune: 0 converted, 0 failed\n",
                 {}}),
    [](const auto& tested) { return std::string(tested.param.name); });

// A FIFO in a folder given is passed over unread: opening it to look at its
// first bytes would wait for a writer for ever.
TEST_F(Habits, AFifoInAFolderIsPassedOverUnread) {
    put({{"m/a.psg", psg_tune()}});
    ASSERT_EQ(mkfifo((dir / "m" / "pipe").c_str(), 0600), 0);
    Launch l;
    l.args = {"-q", "-o", "out", "m"};
    // Should the program open the pipe after all, the limit ends the wait, so the test can fail
    // instead of hanging.
    l.time_limit = 20;
    const Result r = launch(dir, l);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "regtune: note: m/pipe is no sound file; skipped\nregtune: 1 converted, 0 failed\n");
    // Only the one output is checked here, because tree_of would itself open the pipe and wait.
    EXPECT_EQ(read_bytes(dir / "out" / "a.mid"), plain_conversion("m/a.psg"));
}

// ---------------------------------------------------------------------------
// Hints: one line after the reason, the refusal itself as it always was

struct HintCase {
    const char* name;
    std::vector<std::string> args;
    // Ends with its newline, as the hint does, because the test simply joins the pieces.
    std::string reason;  // the refusal's own line
    std::string hint;    // the line after it, or empty for none
};

// Keeps failure messages to the case's name, as for TreeCase.
void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

class Hints : public Habits, public ::testing::WithParamInterface<HintCase> {};

// Checks that a refused command line reports reason, hint and pointer to the help in exactly that
// order, and makes nothing.
TEST_P(Hints, FollowTheReason) {
    const HintCase& c = GetParam();
    // Both inputs are there in every case, whichever the arguments name, so the refusal is never
    // about a missing input.
    put({{"a.psg", psg_tune()}, {"song.vgz", vgz_tune()}});
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    // Only the start is compared, since more text may follow the usage line.
    EXPECT_EQ(r.out.substr(0, banner.size() + usage_line.size()), banner + usage_line);
    EXPECT_EQ(r.err, c.reason + c.hint + see_help);
    // The two inputs are the only entries allowed; a folder made by the run would count as well as
    // a file.
    EXPECT_EQ(tree_of(dir).size(), 2U) << "something was made";
}

// One hint can mend two habits at once: "--loops=3" leads to '-loops 3'. "-tracks=1" gets none, as
// -tracks takes no value. A bad number is told apart by its form: abc is called no number, 100 is
// a number out of range and gets no hint, and song.vgz is reported as a file name taken for the
// value. In the last case the first "--" ends the options, so the second is itself a name and
// b.mid becomes the third.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Hints,
    ::testing::Values(
        HintCase{"three_names", {"a.psg", "b.mid", "c.mid"}, "regtune: one file name too many: 'c.mid'\n", many_files},
        HintCase{"two_dashes",
                 {"--tracks", "song.vgz", "song.mid"},
                 "regtune: unknown option '--tracks'\n",
                 "regtune: did you mean '-tracks'?\n"},
        HintCase{"two_dashes_settle",
                 {"--settle", "song.vgz", "song.mid"},
                 "regtune: unknown option '--settle'\n",
                 "regtune: did you mean '-settle'?\n"},
        HintCase{"capital_drums",
                 {"-Drums", "-chipLevel", "song.vgz", "song.mid"},
                 "regtune: unknown option '-Drums'\n",
                 "regtune: did you mean '-drums'?\n"},
        HintCase{"capital",
                 {"-Tracks", "song.vgz", "song.mid"},
                 "regtune: unknown option '-Tracks'\n",
                 "regtune: did you mean '-tracks'?\n"},
        HintCase{"capitals_and_two_dashes",
                 {"--NOWHEEL", "song.vgz", "song.mid"},
                 "regtune: unknown option '--NOWHEEL'\n",
                 "regtune: did you mean '-nowheel'?\n"},
        HintCase{
            "one_dash_for_help", {"-help"}, "regtune: unknown option '-help'\n", "regtune: did you mean '--help'?\n"},
        HintCase{"ifreq_joined_by_equals",
                 {"-ifreq=60", "a.psg", "b.mid"},
                 "regtune: unknown option '-ifreq=60'\n",
                 "regtune: did you mean '-ifreq 60'?\n"},
        HintCase{"loops_joined_by_equals_with_two_dashes",
                 {"--loops=3", "song.vgz", "song.mid"},
                 "regtune: unknown option '--loops=3'\n",
                 "regtune: did you mean '-loops 3'?\n"},
        HintCase{"o_joined_by_equals",
                 {"-o=out", "song.vgz"},
                 "regtune: unknown option '-o=out'\n",
                 "regtune: did you mean '-o out'?\n"},
        HintCase{"v", {"-v"}, "regtune: unknown option '-v'\n", "regtune: did you mean '--version'?\n"},
        HintCase{"V", {"-V"}, "regtune: unknown option '-V'\n", "regtune: did you mean '--version'?\n"},
        HintCase{"unlike_any_option", {"-verbose", "a.psg", "b.mid"}, "regtune: unknown option '-verbose'\n", ""},
        HintCase{"switch_joined_by_equals_is_no_value_option",
                 {"-tracks=1", "a.psg", "b.mid"},
                 "regtune: unknown option '-tracks=1'\n",
                 ""},
        HintCase{"loops_not_a_number",
                 {"-loops", "abc", "song.vgz", "song.mid"},
                 "regtune: -loops abc is out of range (1 to 99)\n",
                 "regtune: -loops 'abc' is not a number\n"},
        HintCase{"loops_a_number_out_of_range",
                 {"-loops", "100", "song.vgz", "song.mid"},
                 "regtune: -loops 100 is out of range (1 to 99)\n",
                 ""},
        HintCase{"j_not_a_number",
                 {"-o", "out", "-j", "many", "song.vgz"},
                 "regtune: -j many is out of range (1 to 1024)\n",
                 "regtune: -j 'many' is not a number\n"},
        HintCase{"j_took_the_file_name",
                 {"-o", "out", "-j", "song.vgz"},
                 "regtune: -j song.vgz is out of range (1 to 1024)\n",
                 "regtune: -j took 'song.vgz' as its value; give -j a number, then the file names\n"},
        HintCase{"loops_took_the_file_name",
                 {"-loops", "song.vgz", "song.mid"},
                 "regtune: -loops song.vgz is out of range (1 to 99)\n",
                 "regtune: -loops took 'song.vgz' as its value; give -loops a number, then the file names\n"},
        HintCase{"double_dash_twice_makes_the_second_a_name",
                 {"--", "a.psg", "--", "b.mid"},
                 "regtune: one file name too many: 'b.mid'\n",
                 many_files}),
    [](const auto& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------------------
// Progress on long work

// About 2.6 MiB of sound log: some forty reads of the input, each held back
// by the test so that the conversion takes a few seconds.
Bytes long_log() {
    SoundLog log;
    // The period runs from 20 to 219 and starts again, so it fits in one byte and each turn writes
    // a different value from the turn before.
    for (int i = 0; i < 300000; ++i) log.psg(0, 20 + i % 200).psg(8, 12).wait(1);
    return log.bytes;
}

// The percentages of the progress lines in `err`, in their order: each
// line "\r" + `lead`, the number, then `tail`.
std::vector<int> percentages(const std::string& err, const std::string& lead, const std::string& tail) {
    std::vector<int> found;
    const std::string start = "\r" + lead;
    // Searching on from at + 1 moves past the match just handled, so the loop ends once no further
    // line starts with the lead.
    for (std::size_t at = err.find(start); at != std::string::npos; at = err.find(start, at + 1)) {
        const char* number = err.c_str() + at + start.size();
        char* end = nullptr;
        const long value = std::strtol(number, &end, 10);
        // strtol leaves end equal to number when there are no digits to read. Otherwise end points
        // just behind them, where the tail has to follow.
        if (end != number && err.compare(static_cast<std::size_t>(end - err.c_str()), tail.size(), tail) == 0) {
            found.push_back(static_cast<int>(value));
        }
    }
    return found;
}

// Adds to Habits a run slowed down enough for progress lines to appear.
class Progress : public Habits {
protected:
    // The terminal flag decides whether the program's standard error is a terminal, which is what
    // the display of progress depends on.
    Result slow_run(std::vector<std::string> args, bool terminal) {
        Launch l;
        l.args = std::move(args);
        l.err_terminal = terminal;
        // At some forty reads, 100 ms each adds up to about four seconds.
        l.slow_input_reads_ms = 100;
        return launch(dir, l);
    }
};

// Compares a slowed run on a terminal with a quiet one of the same input: same MIDI file, same
// closing messages, and only the progress lines in addition.
TEST_F(Progress, ShowsHowFarALongConversionIsOnATerminalAndClearsItsLine) {
    put({{"in.psg", long_log()}});
    // The reference for both the MIDI bytes and what is left on standard error once the progress
    // line is gone.
    const Result plain = run({"-q", "in.psg", "plain.mid"});
    ASSERT_EQ(plain.status, 0);
    const Result r = slow_run({"in.psg", "out.mid"}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(read_bytes(dir / "out.mid"), read_bytes(dir / "plain.mid"));
    const std::vector<int> shown = percentages(r.err, "regtune: ", "% of in.psg");
    // Has to be fatal: front and back below must not be called on an empty vector, and one value
    // alone could not show any advance.
    ASSERT_GE(shown.size(), 2U) << r.err;
    // Strictly rising, so the line is not drawn again for a percentage it already shows.
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]) << r.err;
    // With the check on the last value, this keeps the numbers within 1 to 99: neither the start
    // nor the finished file gets a line.
    EXPECT_GT(shown.front(), 0);
    EXPECT_LT(shown.back(), 100);
    // The line is cleared before what the run has to say.
    const std::size_t last = r.err.rfind("\rregtune: ");
    // A carriage return followed by the terminal sequence that erases to the end of the line. The
    // search starts at the last progress line, so an earlier clearing cannot be mistaken for the
    // final one.
    const std::size_t cleared = r.err.find("\r\033[K", last);
    ASSERT_NE(cleared, std::string::npos) << r.err;
    // The clearing sequence is four bytes long: return, escape, '[' and 'K'. What follows must be
    // exactly what the quiet run said.
    EXPECT_EQ(r.err.substr(cleared + 4), plain.err);
}

// Takes away one condition at a time: first the terminal, then the absence of -q. Both runs are as
// slow as the one that does show progress, so the silence does not come from a run too short to
// report on.
TEST_F(Progress, IsNeverShownWithoutATerminalNorWithQ) {
    put({{"in.psg", long_log()}});
    const Result plain = run({"in.psg", "plain.mid"});
    const Result piped = slow_run({"in.psg", "out.mid"}, false);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, plain.err);
    EXPECT_EQ(piped.out, plain.out);
    const Result quiet = slow_run({"-q", "in.psg", "quiet.mid"}, true);
    EXPECT_EQ(quiet.status, 0);
    // Standard error must match that of the plain run even on a terminal, so not even a clearing
    // sequence may be written.
    EXPECT_EQ(quiet.err, plain.err);
    EXPECT_EQ(quiet.out, "");
}

// A file that fails at once is counted when its message comes, after the
// files before it, not as soon as it is done; meanwhile the line shows how
// much of the files' bytes has been read.
TEST_F(Progress, CountsAFailedFileOfManyWhenItsMessageIsPrinted) {
    put({{"in.psg", long_log()}, {"bad.txt", text("no music")}});
    // With two jobs, bad.txt can fail while in.psg is still being read, which is the situation the
    // count has to handle.
    const Result r = slow_run({"-j", "2", "-o", "out", "in.psg", "bad.txt"}, true);
    EXPECT_EQ(r.status, 4);
    const std::size_t message = r.err.find("regtune: bad.txt: not a PSG sound file");
    ASSERT_NE(message, std::string::npos) << r.err;
    // The count goes from 0 straight to 2: the early failure does not raise it, and its message
    // comes only after in.psg is finished.
    EXPECT_EQ(r.err.find("regtune: 1 of 2 files"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("regtune: 0 of 2 files"), std::string::npos) << r.err;
    // Searched from the message onwards, so the full count has to appear after the failure was
    // reported.
    EXPECT_NE(r.err.find("regtune: 2 of 2 files, 100%", message), std::string::npos) << r.err;
    // Cut off at the message, so only the lines drawn while both files were outstanding are
    // examined.
    const std::vector<int> shown = percentages(r.err.substr(0, message), "regtune: 0 of 2 files, ", "%");
    ASSERT_GE(shown.size(), 2U) << r.err;
    // Equal neighbours are allowed here, unlike in the run with a single file; the next check
    // still demands a rise from first to last.
    for (std::size_t i = 1; i < shown.size(); ++i) EXPECT_LE(shown[i - 1], shown[i]) << r.err;
    EXPECT_GT(shown.back(), shown.front()) << r.err;
    EXPECT_LT(shown.back(), 100) << r.err;
}

}  // namespace
}  // namespace regtune::test
