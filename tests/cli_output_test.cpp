// The built regtune program's output file (support/cli_fixture.h): names that
// cannot be created, writes that fail, signals, standard output that cannot
// be written, and long silences, each keeping the old file or writing the
// whole new one.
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
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CliOutput : public Cli {};

// ---------------------------------------------------------------------------
// Outputs that cannot be created

TEST_F(CliOutput, OutputsThatCannotBeCreated) {
    put_input("in.psg", tune());
    fs::create_directory(at("adir"));
    const std::map<std::string, std::string> reasons = {
        {"", "No such file or directory"}, {"nodir/out.mid", "No such file or directory"}, {"adir", "Is a directory"}};
    for (const auto& [output, reason] : reasons) {
        const Result r = run({"in.psg", output});
        EXPECT_EQ(r.out, banner + "Cannot open " + output + "\n");
        EXPECT_EQ(r.err, "regtune: cannot create " + output + ": " + reason + "\n");
        EXPECT_EQ(r.status, 3) << "output \"" << output << "\"";
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"adir", "in.psg"}));
    EXPECT_TRUE(fs::is_empty(at("adir")));
}

TEST_F(CliOutput, OutputNamesThatCanNeverBeWrittenAreRefusedBeforeTheConversion) {
    // A name longer than the file system allows could never be renamed
    // into; a loop of links would be replaced by a file. Both are found
    // before anything is made, and both say why.
    put_input("in.psg", long_tune());
    const std::string long_name(300, 'x');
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
    EXPECT_EQ(fs::read_symlink(at("loop1")), "loop2");
    EXPECT_EQ(fs::read_symlink(at("loop2")), "loop1");
    EXPECT_EQ(fs::read_symlink(at("self")), "self");
}

TEST_F(CliOutput, AnotherUsersWritableFileInAStickyFolderIsWrittenInPlace) {
    // As in /tmp: only the owner of a file (or of the folder) may rename
    // over it, so it is written as the shell's > writes it.
    if (geteuid() != 0) GTEST_SKIP() << "needs a file of another user: run as root";
    put_input("in.psg", tune());
    fs::create_directory(at("sticky"));
    fs::permissions(at("sticky"), fs::perms::all | fs::perms::sticky_bit);
    write_file(at("sticky/out.mid"), old_midi);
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
    EXPECT_EQ(st.st_uid, 0u);  // the same file, still the other user's
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(at("sticky"))) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"out.mid"});
}

TEST_F(CliOutput, ControlCharactersInNamesAreEscapedOnTheErrorStreamOnly) {
    // Every diagnostic stays one line; standard output shows the names as
    // they are.
    Bytes vgm = vgm_tune(false, false);
    vgm[vgm.size() - 1] = 0x2F;  // in place of the end command
    put_input("a\x1b[1m\tb\x7f.vgm", vgm);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        std::string err;
        int status;
    };
    const std::string offset = std::to_string(vgm.size() - 1);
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
        if (c.out.empty()) l.out = Stdout::file, l.out_file = "song.mid";
        const Result r = run(l);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0];
    }
}

TEST_F(CliOutput, AnOutputInAFolderWithoutWritePermission) {
    put_input("in.psg", tune());
    fs::create_directory(at("locked"));
    if (!lock_folder("locked")) GTEST_SKIP() << "this user may write into a folder without write permission";
    const Result r = run_as_nobody({"in.psg", "locked/out.mid"});
    if (r.status == cannot_drop_privileges) GTEST_SKIP() << "running as root and cannot switch to uid 65534: " << r.err;
    EXPECT_EQ(r.out, banner + "Cannot open locked/out.mid\n");
    EXPECT_EQ(r.err, "regtune: cannot create locked/out.mid: Permission denied\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(fs::is_empty(at("locked")));
}

TEST_F(CliOutput, AWritableFileInAFolderWithoutWritePermissionIsReplacedInPlace) {
    // No temporary file can be made beside it, so it is written in place,
    // as the program always did.
    put_input("in.psg", tune());
    fs::create_directory(at("locked"));
    write_file(at("locked/out.mid"), old_midi);
    fs::permissions(at("locked/out.mid"),
                    fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
    if (!lock_folder("locked")) GTEST_SKIP() << "this user may write into a folder without write permission";
    const Result r = run_as_nobody({"in.psg", "locked/out.mid"});
    if (r.status == cannot_drop_privileges) GTEST_SKIP() << "running as root and cannot switch to uid 65534: " << r.err;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    const Bytes log = tune();
    Bytes expected;
    regtune::MemorySource source(log.data(), log.size());
    regtune::BufferSink sink(expected);
    ASSERT_EQ(regtune::convert(source, sink, regtune::Options{}), regtune::Status::ok);
    EXPECT_EQ(read_file(at("locked/out.mid")), expected);
    EXPECT_TRUE(fs::is_regular_file(at("locked/out.mid")));
}

struct SameFileCase {
    const char* name;
    const char* output;  // "@" stands for the case's directory
    enum { plain, hard_link, symlink } make;
};

class SameFile : public Cli, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFile, IsRefusedAndTheInputKept) {
    const SameFileCase& c = GetParam();
    put_input("in.psg", tune());
    fs::create_directory(at("sub"));
    std::string output = c.output;
    if (output[0] == '@') output = dir.string() + output.substr(1);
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
                         [](const auto& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------------------
// Outputs that fail while they are written

bool have_full_disk() { return fs::is_character_file("/dev/full"); }

TEST_F(CliOutput, AFullDiskIsAWriteError) {
    if (!have_full_disk()) GTEST_SKIP() << "no /dev/full on this system";
    put_input("in.psg", tune());
    const Result r = run({"in.psg", "/dev/full"});
    EXPECT_EQ(r.out, banner + "Cannot write /dev/full\n");
    EXPECT_EQ(r.err, "regtune: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(r.status, 6);
    // Not a regular file: left where it is.
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

TEST_F(CliOutput, ATerminalAsTheOutputGetsNoByte) {
    put_input("in.psg", tune());
    Launch l;
    l.args = {"in.psg", "-"};
    l.out = Stdout::terminal;
    const Result r = run(l);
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
    const PipeCase& c = GetParam();
    put_input("in.psg", c.log);
    ASSERT_EQ(mkfifo(at("pipe.mid").c_str(), 0644), 0);
    const std::string fifo = at("pipe.mid").string();
    Bytes received;
    std::thread reader([&fifo, &received, drains = c.drains] {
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
    if (writer >= 0) close(writer);
    reader.join();
    EXPECT_EQ(r.out, c.status == 0 ? banner : banner + "Cannot write pipe.mid\n");
    EXPECT_EQ(r.err, c.reason);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 0) {
        EXPECT_EQ(hex(received), hex(converted_in_memory(c.log, {})));
        keep(received);
    } else if (c.drains) {
        EXPECT_EQ(received.size(), 0u);
    }
    EXPECT_TRUE(fs::is_fifo(at("pipe.mid")));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, PipeOutput,
    ::testing::Values(PipeCase{.name = "fits", .log = long_tune(), .drains = true, .status = 0, .reason = ""},
                      PipeCase{.name = "reader_gone",
                               .log = long_tune(),
                               .drains = false,
                               .status = 6,
                               .reason = "regtune: cannot write pipe.mid: Broken pipe\n"},
                      // 17 MiB
                      PipeCase{.name = "larger_than_the_buffer",
                               .log = envelope_tune(2200),
                               .drains = true,
                               .status = 6,
                               .reason = "regtune: cannot write pipe.mid: a pipe takes a MIDI file of at "
                                         "most 16 MiB\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The names in a directory other than the case's, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(CliOutput, AFullDiskKeepsTheOldFile) {
    // A file system of 64 KiB, mounted for this process alone, holding an
    // old file; the new one does not fit beside it.
    fs::create_directory(at("small"));
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", at("small").c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    put_input("in.psg", long_tune());
    write_file(at("small/old.mid"), old_midi);
    const Result r = run({"in.psg", "small/old.mid"});
    EXPECT_EQ(r.out, banner + "Cannot write small/old.mid\n");
    EXPECT_EQ(r.err, "regtune: cannot write small/old.mid: No space left on device\n");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(names_in(at("small")), std::vector<std::string>{"old.mid"});
    EXPECT_EQ(read_file(at("small/old.mid")), old_midi);
    umount2(at("small").c_str(), MNT_DETACH);
}

TEST_F(CliOutput, AFileSizeLimitKeepsTheOldFile) {
    // As ulimit -f sets it, with SIGXFSZ at its default action: limits in the
    // prologue and in the middle of the body.
    const Bytes big = long_tune();
    ASSERT_GT(converted_in_memory(big, {}).size(), 200000u);
    put_input("small.psg", tune());
    put_input("big.psg", big);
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

TEST_F(CliOutput, AFailedWriteThroughASymlinkKeepsTheFileAndTheLink) {
    put_input("small.psg", tune());
    write_file(at("target.mid"), old_midi);
    fs::create_symlink("target.mid", at("out.mid"));
    Launch l;
    l.args = {"small.psg", "out.mid"};
    l.file_size_limit = 60;
    const Result r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot write out.mid\n");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(read_file(at("target.mid")), old_midi);
    EXPECT_TRUE(fs::is_symlink(at("out.mid")));
    EXPECT_EQ(listing(), (std::vector<std::string>{"out.mid", "small.psg", "target.mid"}));
}

// A file written at a descriptor's folder.
bool write_at(int folder, const char* name, const Bytes& bytes) {
    const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fd);
    return written;
}

Bytes read_at(int folder, const char* name) {
    Bytes bytes;
    const int fd = openat(folder, name, O_RDONLY | O_CLOEXEC);
    std::uint8_t buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    if (fd >= 0) close(fd);
    return bytes;
}

TEST_F(CliOutput, AFailureInAFolderDeeperThanPathMaxKeepsTheOldFile) {
    // 24 folders of 200 letters: a working directory whose absolute name is
    // longer than any path the system takes.
    const std::string folder(200, 'd');
    const int depth = 24;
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
    l.deeper.assign(depth, folder);
    l.file_size_limit = 60;
    const Result r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot write out.mid\n");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(read_at(deepest, "out.mid"), old_midi);
    std::vector<std::string> left;
    DIR* listing = fdopendir(dup(deepest));
    while (const dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
        if (entry->d_name[0] != '.' || std::strlen(entry->d_name) > 2) left.emplace_back(entry->d_name);
    }
    if (listing != nullptr) closedir(listing);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"in.psg", "out.mid"}));
    // Taken down from the bottom, since no path reaches it.
    for (const std::string& name : left) unlinkat(deepest, name.c_str(), 0);
    for (int i = depth; i > 0; --i) {
        close(fds[i]);
        unlinkat(fds[i - 1], folder.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
}

TEST_F(CliOutput, AReadErrorInTheBodyKeepsTheOldFile) {
    // The first read of the input brings its header and the start of the
    // body; the reads after it fail as a failing disk would make them fail.
    const Bytes big = long_tune();
    put_input("in.psg", big);
    write_file(at("out.mid"), old_midi);
    Launch l;
    l.args = {"in.psg", "out.mid"};
    l.fail_second_input_read = true;
    const Result r = run(l);
    if (r.status == cannot_filter_reads) GTEST_SKIP() << "the system lets no process filter its reads: " << r.err;
    EXPECT_EQ(r.out, banner + "Cannot read in.psg\n");
    EXPECT_EQ(r.err, "regtune: cannot read in.psg: Input/output error\n");
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(read_file(at("out.mid")), old_midi);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
}

TEST_F(CliOutput, ReplacingAFileKeepsItsLinkAndItsPermissions) {
    put_input("in.psg", tune());
    write_file(at("target.mid"), old_midi);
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
    EXPECT_EQ(static_cast<unsigned>(fs::status(at("new.mid")).permissions()), 0666u & ~mask);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "new.mid", "out.mid", "target.mid"}));
}

// The size of the largest temporary file of a running conversion (the new
// file's, or a track's spilled beside it), 0 while there is none.
std::uintmax_t temporary_size(const fs::path& folder) {
    std::error_code error;
    std::uintmax_t largest = 0;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().filename().string().rfind(".regtune-", 0) != 0) continue;
        const std::uintmax_t size = entry.file_size(error);
        if (!error) largest = std::max(largest, size);
    }
    return largest;
}

// Waits until a temporary file in `folder` holds a megabyte.
bool temporary_file_grows(const fs::path& folder) {
    return soon([&] { return temporary_size(folder) >= (1u << 20); });
}

class Signalled : public Cli, public ::testing::WithParamInterface<int> {};

// What a signal that ends the program leaves as its status: SIGINT, SIGTERM
// and SIGHUP exit with 128 + n, every other one ends the program as it would
// any program (the shell shows 128 + n).
int status_of_signal(int signal_number) {
    const bool exits = signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP;
    return exits ? 128 + signal_number : 1000 + signal_number;
}

TEST_P(Signalled, EndsWithTheStatusOfTheSignalAndKeepsTheOldFile) {
    const int signal_number = GetParam();
    put_input("in.psg", envelope_tune(40000));  // 320 MB of MIDI file
    write_file(at("out.mid"), old_midi);
    // As one track, and as tracks that spill into files beside the output,
    // which the signal removes with the new file.
    for (const char* tracks : {"", "-tracks"}) {
        Launch l;
        l.args = {"in.psg", "out.mid"};
        if (*tracks != '\0') l.args.insert(l.args.begin(), tracks);
        Running running = start(dir, l);
        ASSERT_GT(running.pid, 0);
        // In the middle: once a temporary file holds a megabyte.
        const bool seen = temporary_file_grows(dir);
        kill(running.pid, signal_number);
        const Result r = finish(running, l, dir);
        EXPECT_TRUE(seen) << tracks << ": no temporary file grew to a megabyte";
        EXPECT_EQ(r.status, status_of_signal(signal_number)) << tracks;
        EXPECT_EQ(r.out, banner) << tracks;
        EXPECT_EQ(r.err, "") << tracks;
        EXPECT_EQ(read_file(at("out.mid")), old_midi) << tracks;
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"})) << tracks;
    }
}

INSTANTIATE_TEST_SUITE_P(Interrupted, Signalled,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                                           SIGPROF, SIGXCPU),
                         [](const auto& tested) { return std::string(sigabbrev_np(tested.param)); });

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
    l.signal_at_rename = signal_number;
    const Result r = run(l);
    if (r.status == cannot_filter_reads) GTEST_SKIP() << "system calls cannot be filtered here: " << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
    expect_midi("out.mid", converted_in_memory(log, {}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
}

INSTANTIATE_TEST_SUITE_P(Interrupted, SignalledAtTheRename,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1),
                         [](const auto& tested) { return std::string(sigabbrev_np(tested.param)); });

class SignalledInARun : public Cli, public ::testing::WithParamInterface<int> {};

// A run of many files is not done when one of its files is in place: a
// signal that comes while another one is being written still ends it, and
// removes that one's temporary file.
TEST_P(SignalledInARun, EndsTheRunAfterAFileIsInPlace) {
    const int signal_number = GetParam();
    put_input("a.psg", envelope_tune(200));
    put_input("b.psg", envelope_tune(40000));  // 320 MB of MIDI file
    Launch l;
    l.args = {"-o", "out", "-j", "2", "b.psg", "a.psg"};
    Running running = start(dir, l);
    ASSERT_GT(running.pid, 0);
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
    EXPECT_EQ(written, std::vector<std::string>{"a.mid"});
}

INSTANTIATE_TEST_SUITE_P(Interrupted, SignalledInARun, ::testing::Values(SIGINT, SIGQUIT),
                         [](const auto& tested) { return std::string(sigabbrev_np(tested.param)); });

TEST_F(CliOutput, ConcurrentConversionsToOnePathEachLeaveACompleteFile) {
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
    const int feed = open(at("a.fifo").c_str(), O_WRONLY);
    ASSERT_GE(feed, 0);
    const std::size_t half = a.size() * 3 / 4;
    ASSERT_EQ(write(feed, a.data(), half), static_cast<ssize_t>(half));
    // Until the first one has written part of its file, wherever it writes it.
    for (int i = 0; i < 5000; ++i) {
        std::error_code error;
        if (temporary_size(dir) > 0 || fs::file_size(at("s.mid"), error) > old_midi.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(run({"b.psg", "s.mid"}).status, 0);
    expect_midi("s.mid", converted_in_memory(b, {}));
    ASSERT_EQ(write(feed, a.data() + half, a.size() - half), static_cast<ssize_t>(a.size() - half));
    close(feed);
    const Result r = finish(ra, la, dir);
    EXPECT_EQ(r.status, 0);
    expect_midi("s.mid", converted_in_memory(a, {}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.fifo", "b.psg", "s.mid"}));
}

TEST_F(CliOutput, StandardOutputAsTheOutputGetsNoMessage) {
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
    EXPECT_EQ(read_file(at("song.mid")), Bytes{});
}

TEST_F(CliOutput, AFifoOrAPipeGivenAsBothFilesIsRefusedAtOnce) {
    // Reading either would wait for ever, for a writer that is the program itself.
    ASSERT_EQ(mkfifo(at("f").c_str(), 0644), 0);
    Launch l;
    l.args = {"f", "f"};
    l.time_limit = 10;
    Result r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot open f: it is the input file\n");
    EXPECT_EQ(r.status, 3);
    l.args = {"/dev/stdin", "/dev/stdin"};
    l.in_held_open = true;
    r = run(l);
    EXPECT_EQ(r.out, banner + "Cannot open /dev/stdin: it is the input file\n");
    EXPECT_EQ(r.err, "regtune: cannot create /dev/stdin: it is the input file, which writing it would destroy\n");
    EXPECT_EQ(r.status, 3);
}

TEST_F(CliOutput, RunningOutOfMemoryHasAStatusOfItsOwn) {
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
    l.address_space = rlim_t{16} << 20;
    const Result r = run(l);
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
    reader.join();
    if (r.status == 127) GTEST_SKIP() << "the program cannot start in 16 MiB here: " << r.err;
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "regtune: out of memory\n");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(received, 0u);
#endif
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written

struct QuietCase {
    const char* name;
    std::vector<std::string> args;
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
    const Result reference = run(l);
    ASSERT_EQ(reference.status, c.status) << reference.out;
    const std::optional<Bytes> reference_file = read_file(at("out.mid"));
    if (reference_file) keep(*reference_file);
    for (const Stdout mode : {Stdout::closed, Stdout::full, Stdout::broken_pipe}) {
        std::error_code error;
        fs::remove(at("out.mid"), error);
        l.out = mode;
        const Result r = run(l);
        EXPECT_EQ(r.status, c.status) << "stdout mode " << static_cast<int>(mode);
        EXPECT_EQ(r.err, mode == Stdout::full && !c.err_when_full.empty() ? c.err_when_full : c.err)
            << "stdout mode " << static_cast<int>(mode);
        EXPECT_EQ(read_file(at("out.mid")), reference_file) << "stdout mode " << static_cast<int>(mode);
    }
}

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
    [](const auto& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------------------
// Long silences

struct SilenceCase {
    const char* name;
    std::uint64_t ticks;  // a multiple of 4
    const char* gap;      // what stands before the end-of-track status
};

class Silence : public Cli, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(Silence, KeepsEveryTick) {
    const SilenceCase& c = GetParam();
    SoundLog log;
    std::uint64_t interrupts = c.ticks / 4;
    log.bytes.reserve(log.bytes.size() + interrupts / 255 * 2 + 2);
    for (; interrupts >= 255; interrupts -= 255) log.wait_n(255);
    if (interrupts > 0) log.wait_n(static_cast<int>(interrupts));
    put_input("in.psg", log.bytes);
    const Result r = run({"in.psg", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.status, 0);
    expect_midi("out.mid", empty_file_with_gap(c.gap));
}

INSTANTIATE_TEST_SUITE_P(Ticks, Silence,
                         ::testing::Values(SilenceCase{"three_bytes_at_most", 2097148, "FF FF 7C"},
                                           SilenceCase{"four_bytes_from_2097152", 2097152, "81 80 80 00"},
                                           SilenceCase{"four_bytes", 2100000, "81 80 96 20"},
                                           SilenceCase{"largest_single_delta", 0x0FFFFFFC, "FF FF FF 7C"},
                                           SilenceCase{"one_text_event", 0x10000000, "FF FF FF 7F FF 01 00 01"},
                                           SilenceCase{"two_text_events", 0x20000000,
                                                       "FF FF FF 7F FF 01 00 FF FF FF 7F FF 01 00 02"}),
                         [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace regtune::test
