// The MIDI file writer on its own: the byte helpers, variable-length delta
// times, running status, meta events, the prologue's tempo and the track length.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <utility>

#include "midi/midi_writer.h"
#include "support/midi_dump.h"

namespace regtune::test {
namespace {

struct WriterFixture {
    Bytes out;
    BufferSink sink{out};
    std::unique_ptr<MidiWriter> w = std::make_unique<MidiWriter>();
    WriterFixture() { w->sink = &sink; }
    Bytes bytes() {
        flush_writer(*w);
        return out;
    }
};

struct NumberCase {
    std::uint64_t value;
    const char* bytes;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.value; }

template <std::size_t N>
Bytes to_bytes(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

// Each quantity as the encoder gives it, as the writer writes it, and as the
// delta time of as many ticks.
class VariableLengthQuantity : public ::testing::TestWithParam<NumberCase> {};

TEST_P(VariableLengthQuantity, IsMinimalAndMostSignificantFirst) {
    const VariableLength v = variable_length(static_cast<std::uint32_t>(GetParam().value));
    EXPECT_EQ(hex(Bytes(v.bytes.begin(), v.bytes.begin() + static_cast<std::ptrdiff_t>(v.size))), GetParam().bytes);
    WriterFixture f;
    write_variable_length(*f.w, static_cast<std::uint32_t>(GetParam().value));
    EXPECT_EQ(hex(f.bytes()), GetParam().bytes);
}

TEST_P(VariableLengthQuantity, IsTheDeltaTimeOfAsManyTicks) {
    WriterFixture f;
    f.w->pending_ticks = GetParam().value;
    write_delta_time(*f.w);
    EXPECT_EQ(hex(f.bytes()), GetParam().bytes);
    EXPECT_EQ(f.w->pending_ticks, 0u);
}

INSTANTIATE_TEST_SUITE_P(Values, VariableLengthQuantity,
                         ::testing::Values(NumberCase{0, "00"}, NumberCase{0x40, "40"}, NumberCase{0x7F, "7F"},
                                           NumberCase{0x80, "81 00"}, NumberCase{0x2000, "C0 00"},
                                           NumberCase{0x3FFF, "FF 7F"}, NumberCase{0x4000, "81 80 00"},
                                           NumberCase{0x1FFFFF, "FF FF 7F"}, NumberCase{0x200000, "81 80 80 00"},
                                           NumberCase{0x8000000, "C0 80 80 00"}, NumberCase{0x0FFFFFFF, "FF FF FF 7F"}),
                         [](const auto& tested) { return "value_" + std::to_string(tested.param.value); });

TEST(BigEndian, KeepsTheLowBytesMostSignificantFirst) {
    const std::pair<Bytes, const char*> cases[] = {
        {to_bytes(big_endian<1>(0x1234)), "34"},
        {to_bytes(big_endian<2>(0x78)), "00 78"},
        {to_bytes(big_endian<3>(500000)), "07 A1 20"},
        {to_bytes(big_endian<3>(0x01234567)), "23 45 67"},
        {to_bytes(big_endian<4>(6)), "00 00 00 06"},
        {to_bytes(big_endian<4>(0xFEDCBA98)), "FE DC BA 98"},
        {to_bytes(big_endian<4>(0x1FEDCBA98)), "FE DC BA 98"},
    };
    for (const auto& [bytes, expected] : cases) EXPECT_EQ(hex(bytes), expected);
}

TEST(MetaEvent, TypeLengthDataAndNoRunningStatusAfter) {
    WriterFixture f;
    write_event(*f.w, 0x90, 0x3C, 0x64);
    write_byte(*f.w, 0x00);
    const std::uint8_t text[] = {'a', 'b', 'c'};
    write_meta_event(*f.w, meta_text, text, sizeof text);
    EXPECT_EQ(f.w->running_status, 0);
    f.w->pending_ticks = 200;
    write_end_of_track(*f.w);
    EXPECT_EQ(hex(f.bytes()), "00 90 3C 64 00 FF 01 03 61 62 63 81 48 FF 2F 00");
    EXPECT_EQ(f.w->pending_ticks, 0u);
}

TEST(DeltaTime, LongerGapsAreCarriedByEmptyTextEvents) {
    WriterFixture f;
    f.w->running_status = 0x90;
    f.w->pending_ticks = 2ull * 0x0FFFFFFF + 5;
    write_event(*f.w, 0x90, 0x3C, 0x64);
    // Two empty text events of 0x0FFFFFFF ticks each, then the note with the
    // rest, its status written again since the meta events cleared it.
    EXPECT_EQ(hex(f.bytes()), "FF FF FF 7F FF 01 00 FF FF FF 7F FF 01 00 05 90 3C 64");
}

TEST(DeltaTime, OneTickOverTheLongestGapNeedsOneTextEvent) {
    WriterFixture f;
    f.w->pending_ticks = 0x0FFFFFFFull + 1;
    write_event(*f.w, 0xB0, 7, 0);
    EXPECT_EQ(hex(f.bytes()), "FF FF FF 7F FF 01 00 01 B0 07 00");
}

TEST(WriteEvent, RunningStatusAppliesToNoteControlAndBendOnly) {
    WriterFixture f;
    write_event(*f.w, 0xB0, 7, 1);  // another status first
    write_event(*f.w, 0x90, 0x3C, 0x64);
    write_event(*f.w, 0x90, 0x3E, 0x64);  // same status: left out
    write_event(*f.w, 0x91, 0x3E, 0x64);  // another channel: written
    write_event(*f.w, 0xC0, 5, 0xFF);
    write_event(*f.w, 0xC0, 6, 0xFF);     // program changes repeat their status
    write_event(*f.w, 0x91, 0x3E, 0x00);  // and clear it for the next event
    write_event(*f.w, 0xE1, 0x00, 0x40);
    write_event(*f.w, 0xE1, 0x01, 0x40);
    EXPECT_EQ(hex(f.bytes()),
              "00 B0 07 01 00 90 3C 64 00 3E 64 00 91 3E 64 00 C0 05 00 C0 06 00 91 3E 00 00 E1 00 40 00 01 40");
}

TEST(WriteEvent, DataOfEightyHexOrMoreIsLeftOut) {
    WriterFixture f;
    write_event(*f.w, 0x90, 0x80, 0x10);  // no data at all
    write_event(*f.w, 0x90, 0x10, 0x80);  // first data byte only
    write_event(*f.w, 0xFF, 0x2F, 0x00);
    write_event(*f.w, 0xFF, 0x2F, 0x00);  // a meta status is never remembered
    EXPECT_EQ(hex(f.bytes()), "00 90 00 10 00 FF 2F 00 00 FF 2F 00");
}

TEST(WriteEvent, CarriesThePendingTicksOnceThenZero) {
    WriterFixture f;
    f.w->pending_ticks = 20;
    write_event(*f.w, 0x90, 0x3C, 0x64);
    write_event(*f.w, 0x90, 0x3C, 0x00);
    EXPECT_EQ(hex(f.bytes()), "14 90 3C 64 00 3C 00");
}

struct TempoCase {
    std::int32_t ifreq;
    const char* bytes;
};

void PrintTo(const TempoCase& c, std::ostream* os) { *os << c.ifreq << " Hz"; }

class Prologue : public ::testing::TestWithParam<TempoCase> {};

TEST_P(Prologue, WritesHeaderTrackAndTempo) {
    WriterFixture f;
    f.w->pending_ticks = 9;
    write_midi_prologue(*f.w, GetParam().ifreq);
    EXPECT_EQ(hex(f.bytes()), std::string("4D 54 68 64 00 00 00 06 00 00 00 01 00 78 4D 54 72 6B 00 00 00 00 "
                                          "00 FF 51 03 ") +
                                  GetParam().bytes);
    EXPECT_EQ(f.w->running_status, 0);
    EXPECT_EQ(f.w->pending_ticks, 9u);  // the prologue does not use the clock
}

INSTANTIATE_TEST_SUITE_P(Frequencies, Prologue,
                         ::testing::Values(TempoCase{50, "09 27 C0"}, TempoCase{60, "07 A1 20"},
                                           TempoCase{10, "2D C6 C0"}, TempoCase{255, "01 CB 8F"},
                                           TempoCase{1000, "00 75 30"}, TempoCase{5, "5B 8D 80"},
                                           TempoCase{2, "E4 E1 C0"}, TempoCase{65537, "00 01 C9"}),
                         [](const auto& tested) { return "hz_" + std::to_string(tested.param.ifreq); });

TEST(PatchTrackLength, WritesTheSizeMinusTheHeaderAtOffset18) {
    WriterFixture f;
    write_midi_prologue(*f.w, 50);
    for (int i = 0; i < 70000; ++i) write_event(*f.w, 0x90, 0x3C, static_cast<std::uint8_t>(i & 0x7F));
    patch_track_length(*f.w);
    const Bytes file = f.out;
    ASSERT_EQ(file.size(), 29u + 4u + 69999u * 3u);
    const auto length = static_cast<std::uint32_t>(file.size() - 22);
    EXPECT_EQ(hex(Bytes(file.begin() + 18, file.begin() + 22)),
              hex(Bytes{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                        static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)}));
    EXPECT_FALSE(f.w->failed);
}

class FailingSink : public Sink {
public:
    bool write(const std::uint8_t*, std::size_t) override { return false; }
    bool overwrite(std::uint64_t, const std::uint8_t*, std::size_t) override { return false; }
};

TEST(PatchTrackLength, AFailedWriteIsRemembered) {
    FailingSink sink;
    auto w = std::make_unique<MidiWriter>();
    w->sink = &sink;
    write_midi_prologue(*w, 50);
    EXPECT_FALSE(w->failed);  // still buffered
    patch_track_length(*w);
    EXPECT_TRUE(w->failed);
}

// Counts what it is handed, as a disk would take it, without keeping it.
class CountingSink : public Sink {
public:
    bool write(const std::uint8_t*, std::size_t size) override {
        written += size;
        return true;
    }
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        patched = Bytes(data, data + size);
        return offset == track_length_offset;
    }
    std::uint64_t written = 0;
    Bytes patched;
};

TEST(TrackLimit, NoByteBeyondFourGibibytesReachesTheSink) {
    // The writer as if it had handed all but `room` bytes of the longest
    // track to the sink already: a track that ends exactly at the limit is
    // complete, and one byte more fails before it is handed over.
    for (const std::uint64_t extra : {0, 1}) {
        constexpr std::uint64_t room = 300000;
        CountingSink sink;
        auto w = std::make_unique<MidiWriter>();
        w->sink = &sink;
        w->flushed = midi_header_size + max_track_length - room;
        for (std::uint64_t i = 0; i < room + extra; ++i) write_byte(*w, 0x7F);
        patch_track_length(*w);
        EXPECT_EQ(w->failed, extra != 0) << extra;
        if (extra == 0) {
            EXPECT_EQ(sink.written, room);
            EXPECT_EQ(hex(sink.patched), "FF FF FF FF");
        } else {
            EXPECT_LT(sink.written, room);  // the block that would pass the limit is not written
            EXPECT_TRUE(sink.patched.empty());
        }
    }
}

TEST(TrackLimit, ALongTrackFailsAsItIsWrittenNotAtItsEnd) {
    CountingSink sink;
    auto w = std::make_unique<MidiWriter>();
    w->sink = &sink;
    w->flushed = midi_header_size + max_track_length - 1000;
    for (int i = 0; i < 1 << 20; ++i) write_event(*w, 0x90, 0x3C, static_cast<std::uint8_t>(i & 0x7F));
    EXPECT_TRUE(w->failed);  // long before the end of the track
    EXPECT_EQ(sink.written, 0u);
}

}  // namespace
}  // namespace regtune::test
