// What no input, output or limit of the system can turn against the user:
// threads and memory that run out, links and pipes where the outputs go,
// tracks that have nowhere to spill, and signals that come while many
// temporary files are open. The program is run as a user runs it
// (support/launch.h), each case in a fresh directory of its own, made
// outside /tmp so that a case can take /tmp away from the program.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regtune/regtune.h"
#include "support/launch.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

namespace fs = std::filesystem;

std::optional<Bytes> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A log whose MIDI file grows by about 8 KiB for each of its `rests` rests
// of 255 interrupts: a tone that follows a repeating envelope, which steps
// once a tick.
Bytes envelope_tune(int rests) {
    SoundLog log;
    log.psg(0, 100).psg(7, 0x3E).psg(8, 0x10).psg(11, 0x30).psg(12, 0x02).psg(13, 8);
    for (int i = 0; i < rests; ++i) log.wait_n(255);
    return log.bytes;
}

// A short tune on two PSG channels.
Bytes short_tune(int pitch) {
    SoundLog log;
    log.psg(0, pitch).psg(2, pitch + 40).psg(7, 0x3C).psg(8, 12).psg(9, 10).wait(3).psg(0, pitch + 7).wait(2);
    return log.bytes;
}

Bytes converted_in_memory(const Bytes& log, const Options& options = {}) {
    const Converted c = convert_bytes(log, options);
    EXPECT_EQ(c.status, Status::ok);
    return c.midi;
}

// "f7.psg" from "f", 7 and ".psg".
std::string numbered(const char* prefix, int n, const char* suffix) {
    std::string name = prefix;
    name += std::to_string(n);
    name += suffix;
    return name;
}

bool is_temporary(const fs::path& path) { return path.filename().string().rfind(".regtune-", 0) == 0; }

// The temporary files in `folder` and the folders below it.
std::vector<std::string> temporaries_under(const fs::path& folder) {
    std::vector<std::string> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (is_temporary(it->path())) found.push_back(it->path().string());
    }
    return found;
}

std::size_t temporaries_in(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) count += is_temporary(entry.path()) ? 1 : 0;
    return count;
}

class Safety : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::current_path() / "regtune-safety-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        std::signal(SIGPIPE, SIG_IGN);
        dir = pattern;
    }

    void TearDown() override {
        std::error_code error;
        fs::remove_all(dir, error);
    }

    fs::path at(const std::string& name) const { return dir / name; }

    Result run(std::vector<std::string> args) {
        Launch l;
        l.args = std::move(args);
        return launch(dir, l);
    }

    Result run(const Launch& l) { return launch(dir, l); }

    // The names in a folder of the case, sorted.
    std::vector<std::string> names_in(const std::string& folder = ".") const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(at(folder))) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
};

// ---------------------------------------------------------------------------
// Threads and memory that run out

TEST_F(Safety, AThreadThatCannotStartLeavesTheWorkToTheOthers) {
    // A stack limit of a tebibyte makes every thread ask for that much
    // address space, which no system gives: the run goes on without them.
    std::vector<std::string> args = {"-q", "-o", "out", "-j", "30"};
    for (int i = 0; i < 30; ++i) {
        const std::string name = numbered("f", i, ".psg");
        write_file(at(name), short_tune(100 + i));
        args.push_back(name);
    }
    Launch l;
    l.args = args;
    l.stack_size = rlim_t{1} << 40;
    const Result r = run(l);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string tail = "regtune: 30 converted, 0 failed\n";
    ASSERT_GE(r.err.size(), tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    EXPECT_NE(r.err.find("regtune: note: 1 of the 30 threads asked for could be started: "), std::string::npos)
        << r.err;
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(read_file(at(numbered("out/f", i, ".mid"))), converted_in_memory(short_tune(100 + i))) << i;
    }
    EXPECT_EQ(temporaries_under(dir), std::vector<std::string>{});
}

// A Sink whose buffer cannot grow: the library's conversion ends with its
// status, as convert_file's does, and throws nothing.
class ExhaustedSink final : public Sink {
public:
    bool write(const std::uint8_t* /*data*/, std::size_t /*size*/) override { throw std::bad_alloc(); }
    bool overwrite(std::uint64_t /*offset*/, const std::uint8_t* /*data*/, std::size_t /*size*/) override {
        throw std::bad_alloc();
    }
};

TEST_F(Safety, MemoryThatRunsOutInTheLibraryIsAStatus) {
    const Bytes log = envelope_tune(20);
    for (const bool tracks : {false, true}) {
        MemorySource source(log.data(), log.size());
        ExhaustedSink sink;
        Options options;
        options.tracks = tracks;
        Status status = Status::ok;
        EXPECT_NO_THROW(status = convert(source, sink, options));
        EXPECT_EQ(status, Status::out_of_memory) << tracks;
    }
}

TEST_F(Safety, MemoryThatRunsOutForTheTracksIsAStatusAndLeavesNoFile) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#else
    // The tracks of about 70 MB, in an address space that holds a fraction:
    // the blocks run out on the thread that sorts the events into them.
    write_file(at("in.psg"), envelope_tune(9000));
    for (const rlim_t mib : {24, 40, 56}) {
        Launch l;
        l.args = {"-q", "-tracks", "in.psg", "out.mid"};
        l.address_space = mib << 20;
        const Result r = run(l);
        if (r.status == 127) GTEST_SKIP() << "the program cannot start in " << mib << " MiB here: " << r.err;
        EXPECT_EQ(r.status, 9) << mib;
        EXPECT_EQ(r.err, "regtune: out of memory\n") << mib;
        EXPECT_EQ(names_in(), std::vector<std::string>{"in.psg"}) << mib;
    }
#endif
}

// ---------------------------------------------------------------------------
// Tracks and where they spill

TEST_F(Safety, TracksIntoAPipeStopWhereAFormat0FileDoes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#else
    // About 48 MB of MIDI file for a pipe that takes 16 MiB: the tracks stop
    // gathering once they pass it, well within an address space that holds
    // neither the file nor the tracks' memory of 64 MiB.
    write_file(at("in.psg"), envelope_tune(6000));
    for (const char* tracks : {"", "-tracks"}) {
        Launch l;
        l.args = {"-q", "in.psg", "-"};
        if (*tracks != '\0') l.args.insert(l.args.begin() + 1, tracks);
        l.address_space = rlim_t{48} << 20;
        const Result r = run(l);
        if (r.status == 127) GTEST_SKIP() << "the program cannot start in 48 MiB here: " << r.err;
        EXPECT_EQ(r.status, 6) << tracks;
        EXPECT_EQ(r.err,
                  "regtune: Cannot write -\nregtune: cannot write -: a pipe takes a MIDI file of at most 16 MiB\n")
            << tracks;
        EXPECT_EQ(r.out, "") << tracks;
        EXPECT_EQ(temporaries_under(dir), std::vector<std::string>{}) << tracks;
    }
#endif
}

TEST_F(Safety, TracksForADeviceSpillOutsideTheDevicesFolder) {
    // A device of the case's own (the null device): its folder never gets a
    // temporary file, however long the tracks grow.
    fs::create_directory(at("devices"));
    if (mknod(at("devices/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
    }
    write_file(at("in.psg"), envelope_tune(20000));  // about 120 MB of tracks
    Launch l;
    l.args = {"-q", "-tracks", "in.psg", "devices/null"};
    Running running = start(dir, l);
    ASSERT_GT(running.pid, 0);
    std::size_t seen = 0;
    std::atomic<bool> ended{false};
    std::thread watcher([&] {
        while (!ended.load()) seen = std::max(seen, temporaries_in(at("devices")));
    });
    const Result r = finish(running, l, dir);
    ended.store(true);
    watcher.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(seen, 0u) << "a temporary file was made beside the device";
    EXPECT_EQ(names_in("devices"), std::vector<std::string>{"null"});
}

TEST_F(Safety, TracksWithNowhereToSpillFailWithTheirReason) {
    // /tmp read-only for this process and the program alone; the case's
    // directory is elsewhere. Standard output is a file of its own, so the
    // tracks can spill nowhere else.
    if (dir.string().rfind("/tmp/", 0) == 0 || std::string(REGTUNE_BINARY).rfind("/tmp/", 0) == 0) {
        GTEST_SKIP() << "the build is under /tmp, which this case takes away";
    }
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a read-only /tmp here: " << std::strerror(errno);
    }
    write_file(at("in.psg"), envelope_tune(20000));  // about 120 MB of tracks
    Launch l;
    l.args = {"-q", "-tracks", "in.psg", "-"};
    l.out = Stdout::file;
    l.out_file = "song.mid";
#if !defined(__SANITIZE_ADDRESS__)        // which needs more address space than that
    l.address_space = rlim_t{512} << 20;  // far below everything held in memory
#endif
    const Result r = run(l);
    umount2("/tmp", MNT_DETACH);
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err,
              "regtune: Cannot write -\n"
              "regtune: cannot write -: the tracks outgrew their 64 MiB of memory, and no temporary file could be "
              "made for the rest, beside the output or in /tmp\n");
}

// ---------------------------------------------------------------------------
// A loop that -loops cannot play

TEST_F(Safety, ALoopOffsetInsideACommandIsRefusedWithItsReason) {
    // The loop offset points at the second byte of a PSG write.
    VgmFile f;
    f.psg_clock(1789773);
    f.psg(8, 15).psg(7, 0x3E).psg(0, 254).wait(882);
    const std::uint32_t inside = 0x100 + static_cast<std::uint32_t>(f.data.size()) + 1;
    f.psg(0, 0x1C).wait(882).end();
    f.field(0x1C, inside - 0x1C);
    write_file(at("in.vgm"), f.bytes());
    const std::string why =
        "damaged VGM header: the loop offset at 0x1C points inside a command or a data block (0x10D)\n";
    Result r = run({"-q", "-loops", "2", "in.vgm", "out.mid"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "in.vgm is not a PSG sound file\n");
    EXPECT_EQ(r.err, "regtune: cannot read in.vgm: " + why);
    r = run({"-q", "-loops", "2", "-o", "out", "in.vgm"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "regtune: in.vgm: not a PSG sound file: " + why + "regtune: 0 converted, 1 failed\n");
    // A run that converted nothing leaves no output folder of its own behind.
    EXPECT_EQ(names_in(), (std::vector<std::string>{"in.vgm"}));
    EXPECT_EQ(run({"-q", "in.vgm", "out.mid"}).status, 0);
}

// ---------------------------------------------------------------------------
// The outputs of -o

TEST_F(Safety, ALinkInTheOutputFolderIsNeverFollowed) {
    // Links already in the folder under an output's name, made by anyone:
    // to an existing file outside, and to a name where nothing is yet. The
    // link stays, the file it leads to too, and the run names it.
    struct Case {
        const char* name;
        bool target_exists;
    };
    for (const Case c : {Case{"to_a_file", true}, Case{"to_nothing", false}}) {
        SCOPED_TRACE(c.name);
        const fs::path base = at(c.name);
        fs::create_directories(base / "dir");
        const Bytes victim = {'k', 'e', 'e', 'p'};
        if (c.target_exists) write_file(base / "victim.txt", victim);
        fs::create_symlink("../victim.txt", base / "dir/psg_tune.mid");
        write_file(base / "psg_tune.psg", short_tune(100));
        Launch l;
        l.args = {"-q", "-o", "dir", "psg_tune.psg"};
        const Result r = launch(base, l);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err,
                  "regtune: psg_tune.psg: cannot create dir/psg_tune.mid: it is a symbolic link, which -o never "
                  "follows\n"
                  "regtune: 0 converted, 1 failed\n");
        EXPECT_TRUE(fs::is_symlink(base / "dir/psg_tune.mid"));
        EXPECT_EQ(read_file(base / "victim.txt"), c.target_exists ? std::optional<Bytes>(victim) : std::nullopt);
        EXPECT_EQ(temporaries_under(base), std::vector<std::string>{});
    }
}

TEST_F(Safety, APipeNamedByAPathConvertsIntoTheFolder) {
    // A FIFO, and standard input named /dev/stdin, each fed once: with -o
    // they convert as they do without it.
    const Bytes log = short_tune(120);
    ASSERT_EQ(mkfifo(at("song.fifo").c_str(), 0644), 0);
    const std::string fifo = at("song.fifo").string();
    std::thread feeder([&fifo, &log] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        if (write(fd, log.data(), log.size()) != static_cast<ssize_t>(log.size())) {
            // The reader left early; the test sees it in the output.
        }
        close(fd);
    });
    Result r = run({"-q", "-o", "out", "song.fifo"});
    feeder.join();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("out/song.mid")), converted_in_memory(log));

    Launch l;
    l.args = {"-q", "-o", "out", "/dev/stdin"};
    l.in = log;
    r = run(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(at("out/stdin.mid")), converted_in_memory(log));
}

// ---------------------------------------------------------------------------
// Signals while many temporary files are open

// Starts `count` conversions at once, each from a FIFO that has sent its
// header and stays open, so that each holds its new file; then a signal.
TEST_F(Safety, ASignalRemovesEveryTemporaryFileHoweverManyAreOpen) {
    constexpr int count = 600;
    Launch l;
    l.args = {"-q", "-o", "out", "-j", std::to_string(count)};
    for (int i = 0; i < count; ++i) {
        const std::string name = numbered("in", i, ".fifo");
        ASSERT_EQ(mkfifo(at(name).c_str(), 0644), 0);
        l.args.push_back(name);
    }
    Running running = start(dir, l);
    ASSERT_GT(running.pid, 0);
    const Bytes head = short_tune(100);
    std::vector<int> feeds;
    for (int i = 0; i < count; ++i) {
        const int fd = open(at(numbered("in", i, ".fifo")).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, head.data(), 16), 16);  // the header alone: the conversion waits for its body
        feeds.push_back(fd);
    }
    const bool all_open = soon([&] { return temporaries_in(at("out")) == count; });
    kill(running.pid, SIGTERM);
    const Result r = finish(running, l, dir);
    for (const int fd : feeds) close(fd);
    EXPECT_TRUE(all_open) << temporaries_in(at("out")) << " of " << count << " temporary files were seen";
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_EQ(temporaries_under(dir), std::vector<std::string>{});
}

TEST_F(Safety, NoTemporaryFileSurvivesASignalInAManyFileRun) {
    // Signals at moments spread over the run, while eight workers keep
    // making new files, each with a thread that sorts its tracks.
    std::vector<std::string> args = {"-q", "-tracks", "-o", "out", "-j", "8"};
    for (int i = 0; i < 64; ++i) {
        const std::string name = numbered("f", i, ".psg");
        write_file(at(name), i % 8 == 0 ? envelope_tune(300) : short_tune(100 + i));
        args.push_back(name);
    }
    Launch l;
    l.args = args;
    for (int round = 0; round < 30; ++round) {
        std::error_code error;
        fs::remove_all(at("out"), error);
        Running running = start(dir, l);
        ASSERT_GT(running.pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        kill(running.pid, round % 2 == 0 ? SIGTERM : SIGINT);
        const Result r = finish(running, l, dir);
        EXPECT_EQ(temporaries_under(dir), std::vector<std::string>{}) << "round " << round << ", status " << r.status;
    }
}

// Two conversions of the library on two threads of one process (a child of
// the test's): the first one ends, then a signal comes while the second one
// holds its temporary file, which the signal removes.
TEST_F(Safety, TwoLibraryConversionsKeepTheirTemporaryFilesFromASignal) {
    const Bytes log = short_tune(100);
    write_file(at("short.psg"), log);
    ASSERT_EQ(mkfifo(at("long.fifo").c_str(), 0644), 0);
    const fs::path base = dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The second conversion's input: its header, then nothing until the signal.
        std::thread second([&base] {
            convert_file((base / "long.fifo").c_str(), (base / "long.mid").c_str(), {});
            _exit(1);  // reached only if the FIFO ended
        });
        const int feed = open((base / "long.fifo").c_str(), O_WRONLY);
        if (feed < 0 || write(feed, log.data(), 16) != 16) _exit(2);
        if (!soon([&] { return temporaries_in(base) == 1; })) _exit(3);
        std::thread first([&base] { convert_file((base / "short.psg").c_str(), (base / "short.mid").c_str(), {}); });
        first.join();
        if (!fs::exists(base / "short.mid")) _exit(4);
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
        << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(read_file(at("short.mid")), converted_in_memory(log));
    EXPECT_EQ(temporaries_under(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace regtune::test
