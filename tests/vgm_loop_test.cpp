// -loops: a VGM's looped part played again as the game plays it, with the
// markers around its first pass.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "input/vgm_bytes.h"
#include "regtune/regtune.h"
#include "support/midi_dump.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

constexpr std::uint32_t frame = 882;  // 50 Hz

// An intro of one note, then the loop: a note for three interrupts and
// another for one. The loop offset points at the loop's first command.
VgmFile looped_tune() {
    VgmFile f;
    f.psg_clock(1789773).rate(50);
    f.psg(8, 15).psg(7, 0x3E).psg(0, 254).psg(1, 0).wait(frame * 2);
    const std::size_t loop = 0x100 + f.data.size();
    f.psg(0, 0x1C).psg(1, 1).wait(frame * 3).psg(0, 200).wait(frame).end();
    f.field(0x1C, static_cast<std::uint32_t>(loop - 0x1C)).field(0x20, frame * 4);
    return f;
}

struct Converted {
    Status status;
    Bytes midi;
    Report report;
};

Converted convert_with(const Bytes& vgm, int loops, bool tracks = false) {
    MemorySource source(vgm.data(), vgm.size());
    Converted c;
    BufferSink sink(c.midi);
    Options options;
    options.loops = loops;
    options.tracks = tracks;
    c.status = convert(source, sink, options, &c.report);
    return c;
}

// "tick note n" for the note-ons of channel 10, "tick marker text" for the
// markers, "tick end" for the end of the track.
std::string timeline(const Bytes& midi) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    std::string out;
    for (const MidiEvent& e : m.events) {
        std::string what;
        if (e.status == 0x9A && e.data[1] != 0) what = "note " + std::to_string(e.data[0]);
        if (e.status == 0xFF && e.data[0] == 0x06) what = "marker " + meta_payload(e);
        if (e.status == 0xFF && e.data[0] == 0x2F) what = "end";
        if (what.empty()) continue;
        out += std::to_string(e.tick);
        out += ' ';
        out += what;
        out += '\n';
    }
    return out;
}

// The channel events alone, without their delta bytes: what a marker's
// running-status break does not change.
std::vector<std::string> channel_events(const Bytes& midi) {
    std::vector<std::string> out;
    for (const MidiEvent& e : parse_midi(midi).events) {
        if (e.status >= 0xF0) continue;
        std::string line = std::to_string(e.tick);
        line += ' ';
        line += std::to_string(e.status);
        for (const std::uint8_t d : e.data) {
            line += ' ';
            line += std::to_string(d);
        }
        out.push_back(line);
    }
    return out;
}

TEST(VgmLoops, TheLoopIsPlayedNTimesWithMarkersAroundItsFirstPass) {
    const Bytes vgm = looped_tune().bytes();
    const Converted plain = convert_with(vgm, 0);
    ASSERT_EQ(plain.status, Status::ok);
    // Periods 254, 0x01C (its high half still 0), 0x11C and 0x1C8; the loop
    // is 16 ticks.
    EXPECT_EQ(timeline(plain.midi), "0 note 69\n8 note 107\n8 note 67\n20 note 59\n24 end\n");

    struct Case {
        int loops;
        const char* timeline;
    };
    // The chips run on from one pass into the next: the second pass finds
    // the high half of the period at 1 and goes straight to 0x11C.
    const std::string first_pass =
        "0 note 69\n8 marker loopStart\n8 note 107\n8 note 67\n20 note 59\n24 marker loopEnd\n";
    const Case cases[] = {
        {1, "24 end\n"},
        {2, "24 note 67\n36 note 59\n40 end\n"},
        {3, "24 note 67\n36 note 59\n40 note 67\n52 note 59\n56 end\n"},
    };
    for (const Case& c : cases) {
        const Converted looped = convert_with(vgm, c.loops);
        EXPECT_EQ(looped.status, Status::ok) << c.loops;
        EXPECT_EQ(timeline(looped.midi), first_pass + c.timeline) << c.loops;
        EXPECT_EQ(looped.report.loops_ignored, Report::LoopsIgnored::no);
    }
    // One pass is the stored data: the same channel events at the same ticks.
    EXPECT_EQ(channel_events(convert_with(vgm, 1).midi), channel_events(plain.midi));
    // As a VGZ, and as format 1, the markers are in the first track.
    EXPECT_EQ(timeline(convert_with(gzip_bytes(vgm), 3).midi), first_pass + cases[2].timeline);
    const Converted split = convert_with(vgm, 2, true);
    EXPECT_EQ(split.status, Status::ok);
    EXPECT_NE(hex(split.midi).find("08 FF 06 09 6C 6F 6F 70 53 74 61 72 74 10 FF 06 07 6C 6F 6F 70 45 6E 64"),
              std::string::npos);
}

TEST(VgmLoops, WithoutALoopOrOutsideTheDataTheLoopIsNotPlayed) {
    VgmFile no_loop = looped_tune();
    no_loop.field(0x1C, 0);
    const Converted unlooped = convert_with(no_loop.bytes(), 2);
    EXPECT_EQ(unlooped.status, Status::ok);
    EXPECT_EQ(unlooped.report.loops_ignored, Report::LoopsIgnored::no_loop);
    EXPECT_EQ(unlooped.midi, convert_with(no_loop.bytes(), 0).midi);

    const Bytes sound_log = {'P', 'S', 'G', 0x1A, 16, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    EXPECT_EQ(convert_with(sound_log, 5).report.loops_ignored, Report::LoopsIgnored::no_loop);

    // A loop offset inside the header, on the end command, or past the end of
    // the file is a damaged header; without -loops the loop is not looked at.
    const std::uint32_t data_size = static_cast<std::uint32_t>(looped_tune().data.size());
    for (const std::uint32_t loop : {0x40u, 0x100u + data_size - 1, 0x100u + data_size + 64}) {
        VgmFile damaged = looped_tune();
        damaged.field(0x1C, loop - 0x1C);
        const Converted refused = convert_with(damaged.bytes(), 2);
        EXPECT_EQ(refused.status, Status::not_a_sound_log) << loop;
        EXPECT_EQ(refused.report.fault, Fault::loop_outside_data) << loop;
        EXPECT_EQ(refused.report.loop_offset, loop) << loop;
        EXPECT_TRUE(refused.midi.empty()) << loop;
        EXPECT_EQ(convert_with(damaged.bytes(), 0).status, Status::ok) << loop;
    }
}

TEST(VgmLoops, ALoopOffsetInsideACommandOrADataBlockIsRefused) {
    // The loop of looped_tune, after a data block of 8 bytes: offsets into
    // the block's header and payload, into a PSG write's operands and into
    // a wait's. Without -loops each converts as it is.
    VgmFile f;
    f.psg_clock(1789773).rate(50);
    f.psg(8, 15).psg(7, 0x3E).psg(0, 254).psg(1, 0).wait(frame * 2);
    const std::uint32_t block = 0x100 + static_cast<std::uint32_t>(f.data.size());
    f.data_block(8);
    const std::uint32_t write = 0x100 + static_cast<std::uint32_t>(f.data.size());
    f.psg(0, 0x1C).psg(1, 1);
    const std::uint32_t wait = 0x100 + static_cast<std::uint32_t>(f.data.size());
    f.wait(frame * 3).psg(0, 200).wait(frame).end();
    for (const std::uint32_t loop : {block + 1, block + 6, block + 9, write + 1, write + 2, wait + 1}) {
        VgmFile inside = f;
        inside.field(0x1C, loop - 0x1C).field(0x20, frame * 4);
        const Converted refused = convert_with(inside.bytes(), 3);
        EXPECT_EQ(refused.status, Status::not_a_sound_log) << loop;
        EXPECT_EQ(refused.report.fault, Fault::loop_in_command) << loop;
        EXPECT_EQ(refused.report.loop_offset, loop) << loop;
        EXPECT_TRUE(refused.midi.empty()) << loop;
        EXPECT_EQ(convert_with(inside.bytes(), 0).status, Status::ok) << loop;
    }
    // At the block itself, or at the write after it, the loop plays: once,
    // it holds the very channel events of the plain conversion.
    for (const std::uint32_t loop : {block, write}) {
        VgmFile at_command = f;
        at_command.field(0x1C, loop - 0x1C).field(0x20, frame * 4);
        const Converted once = convert_with(at_command.bytes(), 1);
        EXPECT_EQ(once.status, Status::ok) << loop;
        EXPECT_EQ(channel_events(once.midi), channel_events(convert_with(at_command.bytes(), 0).midi)) << loop;
    }
}

// A source that counts the bytes it hands out.
class CountingSource final : public Source {
public:
    explicit CountingSource(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        const std::ptrdiff_t n = inner_.read(data, size);
        if (n > 0) read_ += static_cast<std::uint64_t>(n);
        return n;
    }
    bool rewind() override { return inner_.rewind(); }
    std::uint64_t bytes_read() const { return read_; }

private:
    MemorySource inner_;
    std::uint64_t read_ = 0;
};

TEST(VgmLoops, AVgzIsInflatedOnceHoweverOftenItsLoopPlays) {
    // Its passes come from the loop's inflated bytes, kept: the file is read
    // three times in all (its first bytes to tell its format, the first pass
    // and the conversion), and gives the very
    // file of the plain VGM. A loop longer than what is kept (17 MiB of
    // waits) is read again from the file, to the same effect.
    VgmFile long_loop = looped_tune();
    long_loop.data.pop_back();  // the end command
    long_loop.data.insert(long_loop.data.end(), std::size_t{17} << 20, 0x62);
    long_loop.end();
    for (const auto& [name, vgm, loops] : {std::tuple{"short", looped_tune().bytes(), 99},
                                           std::tuple{"longer than what is kept", long_loop.bytes(), 3}}) {
        const Bytes vgz = gzip_bytes(vgm);
        CountingSource source(vgz);
        Bytes midi;
        BufferSink sink(midi);
        Options options;
        options.loops = loops;
        ASSERT_EQ(convert(source, sink, options), Status::ok) << name;
        const Converted plain = convert_with(vgm, loops);
        EXPECT_EQ(midi, plain.midi) << name;
        if (vgm.size() < VgmBytes::most_kept) {
            EXPECT_LE(source.bytes_read(), 3 * vgz.size()) << name;
        }
    }
}

}  // namespace
}  // namespace regtune::test
