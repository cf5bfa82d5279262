// Whole conversions in memory: the file around the events, the sound log's
// records and timing codes, the header checks and the interrupt frequency.
#include <gtest/gtest.h>

#include "support/expected_files.h"
#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

// The 99 bytes are 14 of file header, 8 of track header and 77 of track: the tempo, the PSG set-up
// and the end of track.
TEST(Conversion, EmptyBodyWithDefaultOptionsIsThe99ByteFile) {
    const Converted c = convert_bytes(SoundLog(16, 50).bytes);
    ASSERT_EQ(c.status, Status::ok);
    EXPECT_EQ(c.midi.size(), 99u);
    EXPECT_EQ(hex(c.midi), empty_default_file);
}

TEST(Conversion, EmptyBodyWithoutPsgIsThe57ByteFile) {
    Options o;
    o.psg = Options::Pick::off;
    const Converted c = convert_bytes(SoundLog(16, 50).bytes, o);
    ASSERT_EQ(c.status, Status::ok);
    EXPECT_EQ(hex(c.midi), empty_nopsg_file);
}

// The end of track's delta time, after the default set-up, for a body.
std::uint32_t end_delta(const Bytes& body, const Options& options = {}) {
    // The body goes in as raw bytes behind a default header, so a case can hold records that are
    // cut short. The result equals the whole length only while the body causes no MIDI event,
    // since a delta counts from the event before.
    SoundLog log;
    log.bytes.insert(log.bytes.end(), body.begin(), body.end());
    const Converted c = convert_bytes(log.bytes, options);
    const ParsedMidi m = parse_midi(c.midi);
    EXPECT_TRUE(m.ok) << m.error;
    // A file that does not parse fails the test and gives 0, so the last event is not taken from a
    // list that may be empty.
    return m.ok ? m.events.back().delta : 0;
}

struct TimingCase {
    const char* name;
    Bytes body;
    std::uint32_t ticks;
};

// googletest finds this overload by the argument's namespace and prints the name where it would
// otherwise dump the struct's bytes.
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class Timing : public ::testing::TestWithParam<TimingCase> {};

TEST_P(Timing, CountsFourTicksPerInterrupt) { EXPECT_EQ(end_delta(GetParam().body), GetParam().ticks); }

// Code 255 is one interrupt and 254 is followed by a count, so 255, 255, 254, 3 is 1 + 1 + 3 = 5
// interrupts, or 20 ticks. A 255 or 254 in the value place of a register record is data and adds
// no time. The names become part of the test names, so they keep to letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Records, Timing,
    ::testing::Values(TimingCase{"count_zero", {254, 0}, 0}, TimingCase{"count_255", {254, 255}, 1020},
                      TimingCase{"codes_add_up", {255, 255, 254, 3}, 20},
                      TimingCase{"count_at_the_end_is_missing", {255, 254}, 4},
                      TimingCase{"second_byte_255_is_no_timing_code", {224, 255, 253, 255, 20, 255}, 0},
                      TimingCase{"disabled_chip_consumes_two_bytes", {16, 255, 160, 254, 255}, 4},
                      TimingCase{"register_record_cut_short", {255, 3}, 4},
                      TimingCase{"psg_ports_do_nothing", {14, 255, 15, 1, 255}, 4}),
    [](const auto& tested) { return tested.param.name; });

TEST(Conversion, TheEndOfTrackCarriesTheTicksAfterTheLastEvent) {
    // No note ever sounds: the silencing writes nothing and the end of track
    // carries all the time.
    Bytes body;
    // Each pair is 255 interrupts, or 1020 ticks. The sum, 3,060,000, is above 2,097,151, the most
    // a three-byte delta time can hold, so this also covers the four-byte form.
    for (int i = 0; i < 3000; ++i) body.insert(body.end(), {254, 255});
    EXPECT_EQ(end_delta(body), 3000u * 1020u);
}

TEST(Conversion, ARegisterRecordCutShortIsDropped) {
    // A tone period and an open mixer, then a level record without its value.
    SoundLog log;
    // Period 254 sounds as key 0x45, and mixer value 0x3E opens only tone A. The lone 8 names the
    // level register of channel A; the expected events show no volume change from it, only the
    // note ending at tick 4.
    log.psg(0, 254).psg(7, 0x3E).wait(1).raw({8});
    const Converted c = convert_bytes(log.bytes);
    EXPECT_EQ(dump_after_setup(c.midi, psg_setup_events),
              "0 +0 9A 45 64\n0 +0 EA 05 40\n4 +4 9A 45 00\n4 +0 FF 2F 00\n");
}

struct FrequencyCase {
    int version;
    int frequency;
    std::int32_t option;
    std::uint32_t tempo;
};

void PrintTo(const FrequencyCase& c, std::ostream* os) {
    *os << "version " << c.version << ", byte " << c.frequency << ", -ifreq " << c.option;
}

class Frequency : public ::testing::TestWithParam<FrequencyCase> {};

TEST_P(Frequency, SetsTheTempo) {
    Options o;
    o.ifreq = GetParam().option;
    const Converted c = convert_bytes(SoundLog(GetParam().version, GetParam().frequency).bytes, o);
    ASSERT_EQ(c.status, Status::ok);
    EXPECT_EQ(parse_midi(c.midi).tempo, GetParam().tempo);
}

// A quarter note is 120 ticks, or 30 interrupts, so the tempo is 30,000,000 divided by the
// frequency, rounded down: 60 Hz gives 500000 and 65537 Hz gives 457. An option other than 0 wins
// over the header. Without one, the header's byte counts only in version 16 and from 10 up; the
// other cases fall back to 50 Hz, which is 600000.
INSTANTIATE_TEST_SUITE_P(HeaderAndOption, Frequency,
                         ::testing::Values(FrequencyCase{16, 60, 0, 500000}, FrequencyCase{16, 5, 0, 600000},
                                           FrequencyCase{16, 255, 0, 117647}, FrequencyCase{16, 10, 0, 3000000},
                                           FrequencyCase{16, 9, 0, 600000}, FrequencyCase{15, 60, 0, 600000},
                                           FrequencyCase{0, 60, 0, 600000}, FrequencyCase{16, 60, 5, 6000000},
                                           FrequencyCase{15, 60, 2000, 15000}, FrequencyCase{16, 60, 2, 15000000},
                                           FrequencyCase{16, 60, 65537, 457}),
                         [](const auto& tested) {
                             const FrequencyCase& c = tested.param;
                             return "version_" + std::to_string(c.version) + "_byte_" + std::to_string(c.frequency) +
                                    "_option_" + std::to_string(c.option);
                         });

TEST(Conversion, HeaderChecks) {
    EXPECT_EQ(convert_bytes(SoundLog(17, 50).bytes).status, Status::unsupported_version);
    EXPECT_EQ(convert_bytes(SoundLog(255, 50).bytes).status, Status::unsupported_version);
    for (int version : {0, 1, 15, 16}) EXPECT_EQ(convert_bytes(SoundLog(version, 50).bytes).status, Status::ok);
    Bytes wrong = SoundLog().bytes;
    // The signature is compared with regard to case; the fourth byte, changed below, is not
    // compared.
    wrong[2] = 'g';
    EXPECT_EQ(convert_bytes(wrong).status, Status::not_a_sound_log);
    Bytes any_fourth = SoundLog().bytes;
    any_fourth[3] = 0;
    EXPECT_EQ(convert_bytes(any_fourth).status, Status::ok);
    const Bytes header = SoundLog().bytes;
    // Every length short of the full 16 bytes is refused as no sound log, the empty file included.
    for (std::size_t size = 0; size < 16; ++size) {
        const Bytes short_file(header.begin(), header.begin() + static_cast<long>(size));
        EXPECT_EQ(convert_bytes(short_file).status, Status::not_a_sound_log) << size << " bytes";
    }
}

TEST(Conversion, RefusedOptionsConvertNothing) {
    Options both;
    both.scc = both.opll = Options::Pick::on;
    EXPECT_EQ(convert_bytes(SoundLog().bytes, both).status, Status::bad_options);
    // These lie just outside the accepted values, 0 and 2 to 65537. At 1 Hz the tempo would be
    // 30,000,000, too large for the three bytes MIDI gives it.
    for (std::int32_t ifreq : {-1, 1, 65538}) {
        Options o;
        o.ifreq = ifreq;
        const Converted c = convert_bytes(SoundLog().bytes, o);
        EXPECT_EQ(c.status, Status::bad_options) << ifreq;
        EXPECT_TRUE(c.midi.empty());
    }
}

// Hands out its prefix in the first read and reports an error in the next, so the prefix's length
// decides where in the input the failure falls. What does not fit in the first read is lost.
class FailingSource : public Source {
public:
    explicit FailingSource(Bytes prefix) : prefix_(std::move(prefix)) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        if (given_) return -1;
        given_ = true;
        const std::size_t n = std::min(size, prefix_.size());
        std::copy(prefix_.begin(), prefix_.begin() + static_cast<long>(n), data);
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    Bytes prefix_;
    bool given_ = false;
};

// Three bytes leave the 16-byte header unfinished when the error comes, which counts as an input
// that cannot be opened. Once the header is complete, the same error is a failed read. A file that
// merely ends early gets a different status, as HeaderChecks shows.
TEST(Conversion, ReadErrorsInTheHeaderAndInTheBody) {
    Bytes out;
    BufferSink sink(out);
    FailingSource in_header(Bytes{'P', 'S', 'G'});
    EXPECT_EQ(convert(in_header, sink, {}), Status::cannot_open_input);
    FailingSource in_body(SoundLog().wait(3).bytes);
    EXPECT_EQ(convert(in_body, sink, {}), Status::read_failed);
}

// A log that writes to the PSG and the OPLL.
Bytes fm_log() {
    SoundLog log;
    // The OPLL's key-on comes last, after its F-number and its instrument and volume, so the note
    // starts with them in place.
    log.psg(0, 254).psg(7, 0x3E).psg(8, 12).opll(0x10, 0xAB).opll(0x30, 0x10).opll(0x20, 0x15).wait(3);
    return log.bytes;
}

// A source that can be read once only, as a pipe.
class OnceSource final : public Source {
public:
    explicit OnceSource(const Bytes& bytes) : memory_(bytes.data(), bytes.size()) {}
    // Only reading is passed on to the memory source. Its ability to be read again stays hidden,
    // which is what makes this source behave as a pipe.
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override { return memory_.read(data, size); }

private:
    MemorySource memory_;
};

// With default options the OPLL is reported as written but is not converted, so the two masks
// differ.
TEST(Conversion, TheReportNamesTheChipsWrittenAndConverted) {
    const Bytes log = fm_log();
    Bytes out;
    BufferSink sink(out);
    MemorySource in(log.data(), log.size());
    Report report;
    ASSERT_EQ(convert(in, sink, {}, &report), Status::ok);
    EXPECT_EQ(report.chips_written, unsigned{chip_psg | chip_opll});
    EXPECT_EQ(report.chips_converted, unsigned{chip_psg});
}

TEST(Conversion, DetectConvertsTheChipsTheInputWritesTo) {
    const Bytes log = fm_log();
    Options detect;
    detect.follow_input = true;
    Options opll;
    opll.opll = Options::Pick::on;
    Bytes out;
    BufferSink sink(out);
    MemorySource in(log.data(), log.size());
    Report report;
    ASSERT_EQ(convert(in, sink, detect, &report), Status::ok);
    EXPECT_EQ(report.chips_converted, unsigned{chip_psg | chip_opll});
    // Following the input must give the very bytes that choosing the OPLL by hand gives.
    EXPECT_EQ(hex(out), hex(convert_bytes(log, opll).midi));
    // A chip chosen keeps its setting.
    detect.opll = Options::Pick::off;
    MemorySource again(log.data(), log.size());
    ASSERT_EQ(convert(again, sink, detect, &report), Status::ok);
    EXPECT_EQ(report.chips_converted, unsigned{chip_psg});
    // Read once only, an input cannot have a first pass.
    detect.opll = Options::Pick::unset;
    OnceSource once(log);
    EXPECT_EQ(convert(once, sink, detect, &report), Status::bad_options);
    EXPECT_EQ(report.fault, Fault::not_rereadable);
    // Both the SCC and the OPLL play: nothing is written, and the notes of
    // each are counted.
    SoundLog both;
    // The OPLL's three notes are the strike at the old block, the one at block 2 that 0x15 sets,
    // and a third when the F-number's low byte changes with the key still on.
    both.scc(0x80, 0x1D).scc(0x81, 1).scc(0x8F, 1).opll(0x10, 0xAB).opll(0x20, 0x15).wait(2).opll(0x10, 0x40);
    MemorySource conflict(both.bytes.data(), both.bytes.size());
    // The filler bytes show that a refused conversion neither adds to the buffer nor clears it.
    out.assign(3, 0xAA);
    EXPECT_EQ(convert(conflict, sink, detect, &report), Status::chips_conflict);
    EXPECT_EQ(out, Bytes(3, 0xAA));
    EXPECT_EQ(report.scc_notes, 1u);
    // The key-on strikes the F-number's note at the old block first, as the
    // conversion does.
    EXPECT_EQ(report.opll_notes, 3u);
    EXPECT_EQ(exit_status(Status::chips_conflict), 1);
}

}  // namespace
}  // namespace regtune::test
