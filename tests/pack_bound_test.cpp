// The bound of what the members of one zip archive write together, run in
// this process with a bound small enough to reach: the member that would
// pass it fails, keeps no file, and no later job starts; the bound belongs to
// each archive, not to the run.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/command_line.h"
#include "regtune/regtune.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as empty bytes. The comparisons with midi_ still fail on
// that, because SetUp demands that midi_ hold more than 1024 bytes.
Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Zip fields are little-endian, so the low byte goes first and the casts drop the rest: put32 of
// 0x04034B50 appends 50 4B 03 04.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A zip archive of stored members: local headers with their data, the
// central directory, and its end record.
Bytes stored_zip(const std::vector<std::pair<std::string, Bytes>>& members) {
    Bytes zip;
    Bytes directory;
    for (const auto& [name, data] : members) {
        const auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        const auto size = static_cast<std::uint32_t>(data.size());
        // Taken before the member's local header is appended, so it is the position the directory
        // entry must point back to: 0 for the first member.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        put32(zip, 0x04034B50);
        for (unsigned v : {20U, 0U, 0U, 0U, 0x21U}) put16(zip, v);  // version, flags, stored, time, date
        // A stored member is not compressed, so its compressed and uncompressed sizes are the same
        // number, written twice.
        for (std::uint32_t v : {crc, size, size}) put32(zip, v);
        put16(zip, static_cast<unsigned>(name.size()));
        put16(zip, 0);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), data.begin(), data.end());
        // The directory is gathered in a buffer of its own because it has to follow the last
        // member, while its entries repeat the checksum, sizes and offset known in this pass.
        put32(directory, 0x02014B50);
        for (unsigned v : {20U, 20U, 0U, 0U, 0U, 0x21U}) put16(directory, v);
        for (std::uint32_t v : {crc, size, size}) put32(directory, v);
        for (unsigned v : {static_cast<unsigned>(name.size()), 0U, 0U, 0U, 0U}) put16(directory, v);
        put32(directory, 0);
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    // Must be read before the directory is appended: the end record gives the directory's start,
    // not its end.
    const auto at = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    put32(zip, 0x06054B50);
    for (unsigned v : {0U, 0U, static_cast<unsigned>(members.size()), static_cast<unsigned>(members.size())}) {
        put16(zip, v);
    }
    put32(zip, static_cast<std::uint32_t>(directory.size()));
    put32(zip, at);
    put16(zip, 0);
    return zip;
}

// A run of many files, its error stream caught in a file.
struct BatchRun {
    int status = 0;
    std::vector<std::string> lines;
};

// Runs the batch inside the test process, which is what lets a test choose the bound. Standard
// error is swapped at the descriptor level, so whatever is written to it during the run lands in
// stderr.txt, which lies in the work folder and not in the output folder whose names a test lists.
BatchRun run(const fs::path& work, const std::vector<std::string>& args, std::uint64_t bound) {
    std::vector<const char*> argv{"regtune"};
    // The pointers borrow from args, so the strings must stay unchanged until run_batch has
    // returned.
    for (const std::string& a : args) argv.push_back(a.c_str());
    const regtune::CommandLine line = regtune::scan_arguments(static_cast<int>(argv.size()), argv.data(), true);
    const fs::path caught = work / "stderr.txt";
    // Text still buffered from before the run has to leave through the old descriptor, or it would
    // show up among the caught lines.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    std::FILE* file = std::fopen(caught.c_str(), "w");
    dup2(fileno(file), STDERR_FILENO);
    BatchRun result;
    result.status = regtune::run_batch(line, regtune::BatchLimits{bound});
    // Flushed before the old descriptor comes back, so that buffered messages of the run reach the
    // file and not the console.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::fclose(file);
    std::ifstream in(caught);
    for (std::string text; std::getline(in, text);) result.lines.push_back(text);
    return result;
}

class PackBound : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart. Tests within one
        // process share the name, so the folder is emptied before each of them.
        work_ = fs::temp_directory_path() / ("regtune-pack-bound-" + std::to_string(getpid()));
        fs::remove_all(work_);
        fs::create_directories(work_);
        log_ = read_file(fs::path(REGTUNE_SOURCE_DIR) / "examples" / "psg_tune.psg");
        loose_ = (work_ / "loose.psg").string();
        write_file(loose_, log_);
        const fs::path single = work_ / "single.mid";
        // Converts the log alone, without a batch or a bound, to get the reference bytes and size
        // that each archive member is measured against.
        ASSERT_EQ(regtune::convert_file(loose_.c_str(), single.c_str(), regtune::Options{}, nullptr),
                  regtune::Status::ok);
        midi_ = read_file(single);
        // The first test rounds its bound up by at most 1 KiB past two files, so a file must be
        // larger than that for the bound to stay below three.
        ASSERT_GT(midi_.size(), 1024U);
    }
    void TearDown() override { fs::remove_all(work_); }

    // Every member holds the same log under a different name, so n converted members write n times
    // midi_.size() bytes together.
    std::string pack(const std::string& name, const std::vector<std::string>& members) {
        std::vector<std::pair<std::string, Bytes>> files;
        files.reserve(members.size());
        for (const std::string& m : members) files.emplace_back(m, log_);
        const fs::path path = work_ / name;
        write_file(path, stored_zip(files));
        return path.string();
    }

    fs::path work_;
    Bytes log_;
    std::string loose_;
    Bytes midi_;
};

TEST_F(PackBound, TheMemberThatWouldPassItFailsAndTheRunStops) {
    const std::string zip = pack("pack.zip", {"a.psg", "b.psg", "c.psg", "d.psg"});
    const std::string out = (work_ / "out").string();
    // Whole KiB between two MIDI files and three.
    const std::uint64_t bound = (2 * midi_.size() / 1024 + 1) * 1024;
    // With a MIDI file of 1500 bytes, for example, 3000 / 1024 + 1 gives 3 KiB, or 3072 bytes: two
    // files fit and the third would reach 4500.
    ASSERT_LT(bound, 3 * midi_.size());
    // One job at a time takes the members in order, which makes c.psg the one that meets the
    // bound. The loose file comes last to show that the stop covers inputs outside the archive
    // too.
    const BatchRun r = run(work_, {"-q", "-j", "1", "-o", out, zip, loose_}, bound);
    EXPECT_EQ(r.status, 6);
    // The two files not converted are d.psg and the loose one; c.psg counts as failed instead. The
    // KiB figure is exact because the bound is a multiple of 1024.
    const std::vector<std::string> expected{
        "regtune: " + zip + ":c.psg: cannot write " + out + "/c.mid: the members of " + zip +
            " would write more than " + std::to_string(bound / 1024) + " KiB of MIDI files together",
        "regtune: the run stopped at the bound of " + zip + ", with 2 files not converted",
        "regtune: 2 converted, 1 failed"};
    EXPECT_EQ(r.lines, expected);
    EXPECT_EQ(read_file(fs::path(out) / "a.mid"), midi_);
    EXPECT_EQ(read_file(fs::path(out) / "b.mid"), midi_);
    // Nothing else: no part of c.mid, no temporary file, and neither the
    // member nor the file given after it.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out)) left.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"a.mid", "b.mid"}));
}

TEST_F(PackBound, EachArchiveHasABoundOfItsOwn) {
    const std::string first = pack("first.zip", {"a.psg", "b.psg"});
    const std::string second = pack("second.zip", {"c.psg", "d.psg"});
    const std::string out = (work_ / "out").string();
    // The bound equals exactly what one archive writes, so reaching it is allowed and only passing
    // it fails. A count shared by both archives would refuse the third file.
    const BatchRun r = run(work_, {"-q", "-j", "2", "-o", out, first, second}, 2 * midi_.size());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, std::vector<std::string>{"regtune: 4 converted, 0 failed"});
    for (const char* name : {"a.mid", "b.mid", "c.mid", "d.mid"})
        EXPECT_EQ(read_file(fs::path(out) / name), midi_) << name;
}

}  // namespace
