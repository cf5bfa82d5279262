// The library's file output: convert_file and FileSink leave an old MIDI
// file as it was whenever the new one cannot be completed, with memory that
// runs out as one of the causes. Allocations of this program can be made to
// fail, so it is a program of its own.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/file_sink.h"
#include "support/sound_log_builder.h"

namespace {

// Allocations of at least this many bytes fail.
std::atomic<std::size_t> failing_size{std::numeric_limits<std::size_t>::max()};

}  // namespace

// Memory from the operator new below, which is malloc's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (size >= failing_size.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t /*size*/) noexcept { std::free(p); }

#pragma GCC diagnostic pop

namespace regtune::test {
namespace {

namespace fs = std::filesystem;

const Bytes old_midi = from_hex("4D 54 68 64 00 00 00 06 6F 6C 64");

class FileOutput : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "regtune-output-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        SoundLog log;
        log.psg(0, 254).psg(7, 0x3E).psg(8, 12).wait(3);
        input = log.bytes;
        write(path("in.psg"), input);
        write(path("out.mid"), old_midi);
    }
    void TearDown() override {
        failing_size = std::numeric_limits<std::size_t>::max();
        std::error_code error;
        fs::remove_all(dir, error);
    }

    std::string path(const char* name) const { return (dir / name).string(); }

    static void write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    static Bytes read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path dir;
    Bytes input;
};

TEST_F(FileOutput, ReplacesTheOldFileOnceTheNewOneIsComplete) {
    ASSERT_EQ(convert_file(path("in.psg").c_str(), path("out.mid").c_str(), {}), Status::ok);
    EXPECT_EQ(hex(read(path("out.mid"))), hex(convert_bytes(input).midi));
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
}

TEST_F(FileOutput, MemoryThatRunsOutLeavesTheOldFile) {
    // The conversion's own state is the one large allocation.
    failing_size = 100000;
    EXPECT_EQ(convert_file(path("in.psg").c_str(), path("out.mid").c_str(), {}), Status::out_of_memory);
    failing_size = std::numeric_limits<std::size_t>::max();
    EXPECT_EQ(read(path("out.mid")), old_midi);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
    EXPECT_EQ(exit_status(Status::out_of_memory), 9);
}

// A sink closed before the track length was written, as after a read
// error, or after a failed write, leaves the old file and no other.
TEST_F(FileOutput, AnIncompleteFileIsNeverPutInPlace) {
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    const std::string in = path("in.psg");
    const std::string out = path("out.mid");
    {
        FileSink sink(out.c_str(), in.c_str());
        ASSERT_TRUE(sink.open());
        EXPECT_EQ(listing().size(), 3u) << "no temporary file beside the old one";
        ASSERT_TRUE(sink.write(bytes, sizeof bytes));
        EXPECT_FALSE(sink.close());
    }
    EXPECT_EQ(read(path("out.mid")), old_midi);
    {
        FileSink sink(out.c_str(), in.c_str());
        ASSERT_TRUE(sink.open());
        ASSERT_TRUE(sink.write(bytes, sizeof bytes));
        // Never closed: the destructor cleans up.
    }
    EXPECT_EQ(read(path("out.mid")), old_midi);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
    FileSink same(in.c_str(), in.c_str());
    EXPECT_FALSE(same.open());
    EXPECT_TRUE(same.is_input());
}

TEST_F(FileOutput, NullPathsAreAStatusAndTouchNothing) {
    const std::string in = path("in.psg");
    const std::string out = path("out.mid");
    EXPECT_EQ(convert_file(nullptr, out.c_str(), {}), Status::cannot_open_input);
    EXPECT_EQ(convert_file(in.c_str(), nullptr, {}), Status::cannot_create_output);
    EXPECT_EQ(convert_file(nullptr, nullptr, {}), Status::cannot_open_input);
    FileSink sink(nullptr, in.c_str());
    EXPECT_FALSE(sink.open());
    EXPECT_EQ(read(out), old_midi);
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "out.mid"}));
}

TEST_F(FileOutput, AnOutputNameRefusedBeforeTheConversionSaysWhy) {
    const std::string in = path("in.psg");
    const std::string too_long = path(std::string(300, 'x').c_str());
    Report report;
    EXPECT_EQ(convert_file(in.c_str(), too_long.c_str(), {}, &report), Status::cannot_create_output);
    EXPECT_EQ(report.output_error, ENAMETOOLONG);
    fs::create_symlink("loop", dir / "loop");
    report = Report{};
    EXPECT_EQ(convert_file(in.c_str(), path("loop").c_str(), {}, &report), Status::cannot_create_output);
    EXPECT_EQ(report.output_error, ELOOP);
    report = Report{};
    EXPECT_EQ(convert_file(in.c_str(), path("nodir/out.mid").c_str(), {}, &report), Status::cannot_create_output);
    EXPECT_EQ(report.output_error, ENOENT);  // the system's reason, as for any name it refuses
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.psg", "loop", "out.mid"}));
}

}  // namespace
}  // namespace regtune::test
