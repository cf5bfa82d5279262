// The built regtune program converting VGM and VGZ files
// (support/cli_fixture.h): compressed input, bytes that are no command, the
// chip choice, what is not converted, and damaged headers.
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

class CliVgm : public Cli {};

// ---------------------------------------------------------------------------
// VGM and VGZ input

TEST_F(CliVgm, AVgzFileConvertsLikeTheVgmInside) {
    const Bytes vgm = vgm_tune(true, false);
    put_input("song.vgz", gzip_bytes(vgm));
    const Result r = run({"song.vgz", "song.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    expect_midi("song.mid", convert_bytes(vgm).midi);
    // The SCC was found in the data: its channels play.
    EXPECT_NE(dump_after_setup(*read_file(at("song.mid")), 0).find(" 90 43 64"), std::string::npos);
}

TEST_F(CliVgm, AByteThatIsNoCommandKeepsTheMusicBeforeIt) {
    Bytes vgm = vgm_tune(false, false);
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
    EXPECT_EQ(r.status, 8);
    vgm[at_byte] = 0x66;
    expect_midi("out.mid", convert_bytes(vgm).midi);
}

TEST_F(CliVgm, BothTheSccAndTheOpllInTheDataAskForAChoice) {
    put_input("in.vgm", vgm_tune(true, true));
    const Result r = run({"in.vgm", "out.mid"});
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(r.err,
              "regtune: in.vgm plays both the SCC (1 note) and the OPLL (2 notes), which cannot be converted together; "
              "choose -scc or -opll\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(exists("out.mid"));
    for (const char* choice : {"-scc", "-opll"}) {
        const Result chosen = run({choice, "in.vgm", "out.mid"});
        EXPECT_EQ(chosen.err, "") << choice;
        EXPECT_EQ(chosen.status, 0) << choice;
        EXPECT_TRUE(exists("out.mid")) << choice;
    }
}

TEST_F(CliVgm, TheRefusalCountsTheNotesOfBothChipsInThousands) {
    // The SCC keyed on and off 1,234 times; the OPLL's channel 0, its block
    // set with the key off, 5 times, and a drum once.
    SoundLog log;
    log.scc(0x80, 0x1D).scc(0x81, 1).scc(0x8A, 15);
    for (int n = 0; n < 1234; ++n) log.scc(0x8F, 1).wait().scc(0x8F, 0).wait();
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

TEST_F(CliVgm, ASmallVgzOfGigabytesOfMusicStopsWhereTheOutputFails) {
    // Long waits under an envelope at its fastest: a couple of kilobytes of
    // VGZ describe some 60 GB of MIDI file. With a file-size limit of a
    // megabyte the conversion ends as soon as that is written, long before
    // the time it would take to convert the rest.
    VgmFile f;
    f.psg_clock(1789773).rate(1000);
    f.psg(0, 100).psg(2, 120).psg(4, 140).psg(7, 0x38).psg(8, 0x10).psg(9, 0x10).psg(10, 0x10);
    f.psg(11, 20).psg(12, 0).psg(13, 8);
    for (int i = 0; i < 420000; ++i) f.raw({0x61, 0xFF, 0xFF});
    f.end();
    const Bytes vgz = gzip_bytes(f.bytes());
    ASSERT_LT(vgz.size(), 4096u);
    put_input("bomb.vgz", vgz);
    // As one track, and as tracks that spill to files beside the output.
    for (const char* tracks : {"", "-tracks"}) {
        write_file(at("out.mid"), old_midi);
        Launch l;
        l.args = {"bomb.vgz", "out.mid"};
        if (*tracks != '\0') l.args.insert(l.args.begin(), tracks);
        l.file_size_limit = 1 << 20;
        l.time_limit = 20;
        const Result r = run(l);
        EXPECT_EQ(r.out, banner + "Cannot write out.mid\n") << tracks;
        EXPECT_EQ(r.err, "regtune: cannot write out.mid: File too large\n") << tracks;
        EXPECT_EQ(r.status, 6) << tracks;
        EXPECT_EQ(read_file(at("out.mid")), old_midi) << tracks;
        EXPECT_EQ(listing(), (std::vector<std::string>{"bomb.vgz", "out.mid"})) << tracks;
    }
}

TEST_F(CliVgm, AVgzIsConvertedOnlyWhenItsGzipStreamIsWhole) {
    // A wrong CRC or length, or a trailer cut off, is damage: the old file
    // stays. A file of two members is read as one.
    const Bytes vgm = vgm_tune(false, false);
    const Bytes packed = gzip_bytes(vgm);
    Bytes wrong_crc = packed;
    wrong_crc[packed.size() - 8] ^= 0x10;
    Bytes wrong_length = packed;
    wrong_length[packed.size() - 1] ^= 0x01;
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
        EXPECT_EQ(read_file(at("out.mid")), old_midi);
        EXPECT_EQ(listing(), (std::vector<std::string>{"in.vgz", "out.mid"}));
    }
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
TEST_F(CliVgm, AVgmSaysWhatItHoldsThatIsNotConverted) {
    struct Case {
        const char* name;
        Bytes vgm;
        std::vector<std::string> options;
        std::string note;
    };
    const auto frames = [](VgmFile f, std::initializer_list<int> command, int count) {
        for (int k = 0; k < count; ++k) f.raw(command).psg(0, k % 256).raw({0x62});
        return f.end().bytes();
    };
    VgmFile fm;
    fm.field(0x58, 3579545);
    for (int k = 0; k < 50; ++k) fm.raw({0x5C, 0x20, k}).raw({0x62});
    // The PSG's tone A enabled, so that its periods play.
    VgmFile others;
    others.psg_clock(1789773).field(0x0C, 3579545).psg(7, 0x3E);
    VgmFile psg;
    psg.psg_clock(1789773).psg(7, 0x3E);
    VgmFile loose = psg;
    std::uint32_t t = 7;
    for (int k = 0; k < 400; ++k) loose.psg(0, k % 256).wait(40 + (t = t * 1103515245 + 12345) % 3000);
    VgmFile set_up;
    set_up.psg_clock(1789773).psg(8, 0).psg(9, 0).psg(10, 0).psg(7, 0xB8);
    for (int k = 0; k < 50; ++k) set_up.psg(8, 0).raw({0x62});
    set_up.end();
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
        put_input(c.name, c.vgm);
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {c.name, "out.mid"});
        const Result r = run(args);
        EXPECT_EQ(r.err, c.note) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_TRUE(exists("out.mid")) << c.name;
    }
}

TEST_F(CliVgm, AVgzCutShortCannotBeRead) {
    const Bytes packed = gzip_bytes(vgm_tune(false, false));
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
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

// A damaged header is "not a PSG sound file" on standard output, as always;
// the error stream names the field and its offset.
TEST_F(CliVgm, ADamagedVgmHeaderNamesItsField) {
    const Bytes whole = vgm_with_field(0x08, 0x161);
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
        EXPECT_EQ(r.status, 4) << cases[i].second;
        EXPECT_FALSE(exists("out.mid"));
    }
}

// Control bytes in a file name stay escaped on the error stream, so that a
// diagnostic stays one line; standard output prints the name as given.
TEST_F(CliVgm, NamesOnTheErrorStreamAreEscaped) {
    const std::string name = std::string("a\nb\x1b[2J\x7f\t.psg");
    const Result r = run({name, "out.mid"});
    EXPECT_EQ(r.out, banner + "Cannot open " + name + "\n");
    EXPECT_EQ(r.err, "regtune: cannot open a\\nb\\x1b[2J\\x7f\\t.psg: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace regtune::test
