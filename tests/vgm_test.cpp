// VGM input: the byte reader, the frame of the batches, and whole
// conversions of hand-made files: the refusals and damage, the chip choice,
// the clock rule and the GD3 tag.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "input/vgm_bytes.h"
#include "input/vgm_timing.h"
#include "support/command_words.h"
#include "support/sound_log_builder.h"
#include "support/trickle_source.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

// Records whether the conversion opened it.
class WatchedSink final : public Sink {
public:
    bool open() override { return opened = true; }
    bool write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        std::copy_n(data, size, bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    bool opened = false;
    Bytes bytes;
};

Bytes read_all(VgmBytes& reader) {
    Bytes out;
    for (int b = reader.next(); b >= 0; b = reader.next()) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

Bytes pattern(std::size_t size) {
    Bytes bytes(size);
    std::mt19937 random(5);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() % 7);  // compressible
    return bytes;
}

TEST(VgmBytes, InflatesAGzipStreamReadInTricklesAndAgainAfterARestart) {
    const Bytes plain = pattern(300000);
    const Bytes packed = gzip_bytes(plain);
    TrickleSource source(packed, true);
    VgmBytes reader;
    ASSERT_TRUE(reader.start(source, true));
    EXPECT_EQ(read_all(reader), plain);
    EXPECT_FALSE(reader.failed());
    ASSERT_TRUE(source.rewind());
    ASSERT_TRUE(reader.restart());
    ASSERT_TRUE(reader.skip(123456));
    EXPECT_EQ(reader.offset(), 123456u);
    EXPECT_EQ(reader.next(), plain[123456]);
}

TEST(VgmBytes, AGzipStreamCutShortOrDamagedFails) {
    const Bytes packed = gzip_bytes(pattern(100000));
    Bytes cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    Bytes damaged = packed;
    for (std::size_t i = 40; i < 60; ++i) damaged[i] ^= 0x5A;
    for (const Bytes* bytes : {&cut, &damaged}) {
        MemorySource source(bytes->data(), bytes->size());
        VgmBytes reader;
        ASSERT_TRUE(reader.start(source, true));
        read_all(reader);
        EXPECT_TRUE(reader.failed());
        EXPECT_FALSE(reader.read_error());
    }
}

TEST(VgmTiming, InterruptsAreCountedBatchByBatchWithoutDrift) {
    // 100000 frames of 735.95 samples, batches up to 75 samples off: every
    // batch lands on its own interrupt, the last one included.
    const std::uint64_t frame = static_cast<std::uint64_t>(735.95 * frame_one);
    InterruptClock clock(frame);
    std::mt19937 random(4);
    std::uint64_t counted = 0;
    for (std::uint64_t k = 1; k <= 100000; ++k) {
        const auto t =
            static_cast<std::uint64_t>(300.0 + static_cast<double>(k) * 735.95 + static_cast<int>(random() % 151) - 75);
        counted += clock.write_at(t);
        counted += clock.write_at(t + 2);
        ASSERT_EQ(counted, k) << "batch " << k;
    }
}

TEST(VgmTiming, TheFirstBatchStartsTheCountWhereverItLies) {
    // The first batch 0.48 frames into the file, the others 150 samples
    // either way of a frame after it.
    InterruptClock clock(735 * frame_one);
    std::mt19937 random(6);
    std::uint64_t counted = clock.write_at(350);
    EXPECT_EQ(counted, 0u);
    for (std::uint64_t k = 1; k <= 1000; ++k) {
        const auto off = static_cast<std::int64_t>(random() % 301) - 150;
        counted += clock.write_at(static_cast<std::uint64_t>(static_cast<std::int64_t>(350 + k * 735) + off));
        ASSERT_EQ(counted, k) << "batch " << k;
    }
}

TEST(VgmTiming, WritesThatFollowNoFrameLandWithinOneInterruptOfTheirTime) {
    const std::uint64_t frame = 882 * frame_one;
    InterruptClock clock(frame);
    std::mt19937 random(2);
    std::uint64_t t = 0;
    std::uint64_t counted = 0;
    for (int i = 0; i < 200000; ++i) {
        t += 1 + random() % 1300;  // 0.001 to 1.5 frames apart
        counted += clock.write_at(t);
        const double exact = static_cast<double>(t) / 882.0;
        ASSERT_LE(std::abs(static_cast<double>(counted) - exact), 1.0) << "write " << i << " at " << t;
    }
}

// ---- whole conversions ----------------------------------------------------

// A PSG tone on channel A with period `period`, then a second later an end.
VgmFile psg_tone(int period) {
    VgmFile f;
    f.psg_clock(1789773).rate(50);
    f.psg(8, 15).psg(0, period & 0xFF).psg(1, period >> 8).psg(7, 0x3E).wait(44100).end();
    return f;
}

struct Outcome {
    Status status;
    bool opened;
    Bytes midi;
};

Outcome convert_vgm(const Bytes& vgm, const Options& options = {}, bool can_rewind = true, Report* report = nullptr) {
    TrickleSource source(vgm, can_rewind);
    WatchedSink sink;
    const Status status = convert(source, sink, options, report);
    return {status, sink.opened, sink.bytes};
}

// The note-ons and pitch bends of a channel, as "note n", "bend b" lines.
std::string notes_and_bends(const Bytes& midi, int channel) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    std::string out;
    for (const MidiEvent& e : m.events) {
        if (e.status == 0x90 + channel && e.data.size() == 2 && e.data[1] != 0) {
            out += "note " + std::to_string(e.data[0]) + "\n";
        } else if (e.status == 0xE0 + channel) {
            out += "bend " + std::to_string(e.data[0] | e.data[1] << 7) + "\n";
        }
    }
    return out;
}

struct Refusal {
    const char* name;
    Bytes vgm;
    Status status;
};

Bytes with_field(Bytes bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

TEST(VgmConversion, DamagedHeadersAreRefusedBeforeAnythingIsCreated) {
    const Bytes good = psg_tone(284).bytes();
    const Bytes packed = gzip_bytes(good);
    const std::vector<Refusal> cases = {
        {"shorter than the oldest header", Bytes(good.begin(), good.begin() + 0x3F), Status::not_a_sound_log},
        {"version below 1.00", with_field(good, 0x08, 0x99), Status::not_a_sound_log},
        {"data offset outside the file", with_field(good, 0x34, 0x100000), Status::not_a_sound_log},
        {"tag offset outside the file", with_field(good, 0x14, 0x100000), Status::not_a_sound_log},
        {"a gzip stream of a sound log", gzip_bytes(SoundLog().wait(3).bytes), Status::not_a_sound_log},
        {"gzip bytes and then no gzip stream", Bytes{0x1F, 0x8B, 'V', 'g', 'm', ' ', 0, 0}, Status::not_a_sound_log},
        {"a gzip stream cut short", Bytes(packed.begin(), packed.end() - 12), Status::read_failed},
    };
    for (const Refusal& c : cases) {
        const Outcome o = convert_vgm(c.vgm);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_FALSE(o.opened && c.status == Status::not_a_sound_log) << c.name;
    }
    EXPECT_EQ(convert_vgm(good).status, Status::ok);
    // Version 1.00: the data right after the oldest header.
    VgmFile old = psg_tone(284);
    old.version(0x100).header.resize(0x40);
    const Outcome o = convert_vgm(old.bytes());
    EXPECT_EQ(o.status, Status::ok);
    EXPECT_EQ(notes_and_bends(o.midi, 10), "note 67\nbend 8220\n");
}

TEST(VgmConversion, AVgzCutShortIsUnreadableWhereverItIsCut) {
    // A VGZ cut anywhere, even before a byte of its VGM inflates, cannot be
    // read; gzip data that inflates whole or fails on its own bytes into
    // something other than "Vgm " holds no VGM.
    std::ifstream in(std::string(REGTUNE_SOURCE_DIR) + "/tests/vgm_fixtures/log_psg_tune.vgm", std::ios::binary);
    const Bytes vgz = gzip_bytes(Bytes(std::istreambuf_iterator<char>(in), {}));
    ASSERT_GT(vgz.size(), 400u);
    struct CutCase {
        std::string name;
        Bytes bytes;
        Status status;
        Fault fault;
    };
    std::vector<CutCase> cases = {
        {"gzip bytes and then no gzip stream", Bytes{0x1F, 0x8B, 'V', 'g', 'm', ' ', 0, 0}, Status::not_a_sound_log,
         Fault::gzip_not_vgm},
        {"three bytes of a VGM, gzipped", gzip_bytes(Bytes{'V', 'g', 'm'}), Status::not_a_sound_log,
         Fault::gzip_not_vgm},
    };
    for (const std::size_t cut : {10, 20, 60, 200}) {
        cases.push_back({"cut to " + std::to_string(cut) + " bytes",
                         Bytes(vgz.begin(), vgz.begin() + static_cast<std::ptrdiff_t>(cut)), Status::read_failed,
                         Fault::gzip_cut_short});
    }
    for (const CutCase& c : cases) {
        for (const bool can_rewind : {true, false}) {
            Report report;
            const Outcome o = convert_vgm(c.bytes, {}, can_rewind, &report);
            EXPECT_EQ(o.status, c.status) << c.name;
            EXPECT_EQ(report.fault, c.fault) << c.name;
            // Read twice, nothing is created; read once, the header may
            // have inflated whole before the cut.
            EXPECT_FALSE(o.opened && can_rewind) << c.name;
        }
    }
}

// The gzip members of `vgm`, cut at the given offsets, one after another.
Bytes gzip_members(const Bytes& vgm, const std::vector<std::size_t>& cuts) {
    Bytes file;
    std::size_t from = 0;
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : vgm.size();
        const Bytes member = gzip_bytes(
            Bytes(vgm.begin() + static_cast<std::ptrdiff_t>(from), vgm.begin() + static_cast<std::ptrdiff_t>(to)));
        file.insert(file.end(), member.begin(), member.end());
        from = to;
    }
    return file;
}

TEST(VgmConversion, AVgzCountsOnlyWithItsTrailerWhole) {
    // The trailer is the CRC-32 of the data and its length, after the end
    // command: neither pass reads that far for the music, and a VGZ whose
    // trailer is wrong or cut off is damaged however good its music looks.
    const Bytes good = gzip_bytes(psg_tone(284).bytes());
    std::vector<std::pair<std::string, Bytes>> cases;
    const std::size_t crc = good.size() - 8;
    const std::size_t length = good.size() - 4;
    for (const std::size_t at : {crc, crc + 3, length, length + 3}) {
        Bytes damaged = good;
        damaged[at] ^= 0x01;
        cases.emplace_back("byte " + std::to_string(at - crc) + " of the trailer flipped", damaged);
    }
    for (std::size_t cut = 1; cut <= 8; ++cut) {
        cases.emplace_back(std::to_string(cut) + " bytes of the trailer cut off",
                           Bytes(good.begin(), good.end() - static_cast<std::ptrdiff_t>(cut)));
    }
    Bytes junk = good;
    junk.insert(junk.end(), {'j', 'u', 'n', 'k'});
    cases.emplace_back("bytes after the member that are no member", junk);
    Bytes bad_member = gzip_members(psg_tone(284).bytes(), {0x104});
    bad_member[bad_member.size() - 6] ^= 0x01;
    cases.emplace_back("the second member's CRC flipped", bad_member);
    for (const bool can_rewind : {true, false}) {
        EXPECT_EQ(convert_vgm(good, {}, can_rewind).status, Status::ok);
        for (const auto& [name, bytes] : cases) {
            EXPECT_EQ(convert_vgm(bytes, {}, can_rewind).status, Status::read_failed)
                << name << (can_rewind ? "" : ", read once");
        }
    }
}

TEST(VgmConversion, EveryMemberOfAGzipFileIsRead) {
    // As gzip -dc writes it: the members' data one after another, wherever
    // the cuts fall (in the header, at the data, between two commands, just
    // before the end command, an empty last member); zero bytes after the
    // last member are padding.
    VgmFile tune = psg_tone(284);
    tune.gd3({"Title", "", "Game"});
    const Bytes vgm = tune.bytes();
    const Outcome plain = convert_vgm(vgm);
    ASSERT_EQ(plain.status, Status::ok);
    const std::vector<std::vector<std::size_t>> cuts = {{0x20},           {0x100},     {0x109}, {0x100, 0x103, 0x106},
                                                        {vgm.size() - 1}, {vgm.size()}};
    for (const bool can_rewind : {true, false}) {
        const Bytes expected = convert_vgm(vgm, {}, can_rewind).midi;
        for (const auto& at : cuts) {
            Bytes file = gzip_members(vgm, at);
            EXPECT_EQ(hex(convert_vgm(file, {}, can_rewind).midi), hex(expected))
                << at.size() + 1 << " members, the first cut at " << at[0];
            file.insert(file.end(), 512, 0);
            const Outcome padded = convert_vgm(file, {}, can_rewind);
            EXPECT_EQ(padded.status, Status::ok);
            EXPECT_EQ(hex(padded.midi), hex(expected)) << "padded, first cut at " << at[0];
        }
    }
}

TEST(VgmConversion, AByteThatIsNoCommandEndsTheMusicThereWithItsOffset) {
    VgmFile f = psg_tone(284);
    f.data.pop_back();  // the end command
    const Bytes whole = f.bytes();
    f.raw({0x62, 0x63, 0x00, 0xA0, 0x00, 0x10});
    Report report;
    const Outcome o = convert_vgm(f.bytes(), {}, true, &report);
    EXPECT_EQ(o.status, Status::bad_command);
    EXPECT_EQ(report.bad_command_offset, 0x100 + whole.size() - 0x100 + 2);
    const Outcome missing_end = convert_vgm(whole);
    EXPECT_EQ(missing_end.status, Status::ok);
    // The music up to the byte, with the time of the waits before it, in a valid file.
    EXPECT_EQ(notes_and_bends(o.midi, 10), "note 67\nbend 8220\n");
    const ParsedMidi m = parse_midi(o.midi);
    ASSERT_TRUE(m.ok) << m.error;
    const ParsedMidi ended = parse_midi(missing_end.midi);
    EXPECT_EQ(m.events.back().tick, ended.events.back().tick + 8);
}

// The chips of a VGM that are not converted, named through the public header
// by their bits: a YM2612 by its clock and its commands, a second PSG by the
// bit 7 of A0's register byte.
TEST(VgmConversion, TheReportsOtherChipsAreNamedByTheirBits) {
    VgmFile f = psg_tone(284);
    f.data.pop_back();  // the end command
    f.field(0x2C, 7670453).raw({0x52, 0x28, 0xF0}).raw({0xA0, 0x88, 0x0F}).end();
    Report report;
    ASSERT_EQ(convert_vgm(f.bytes(), {}, true, &report).status, Status::ok);
    std::vector<std::string> named;
    std::vector<std::string> written;
    for (unsigned bit = 0; bit < vgm_chip_count; ++bit) {
        if (report.vgm_chips_named >> bit & 1) named.emplace_back(vgm_chip_name(bit));
        if (report.vgm_chips_written >> bit & 1) written.emplace_back(vgm_chip_name(bit));
    }
    EXPECT_EQ(named, std::vector<std::string>{"YM2612"});
    EXPECT_EQ(written, (std::vector<std::string>{"second PSG", "YM2612"}));
    EXPECT_EQ(vgm_chip_name(vgm_chip_count), nullptr);
    EXPECT_EQ(report.vgm_chips_written >> vgm_chip_count, 0u);
}

// A file writing to the PSG, the SCC and, when `opll` is set, the OPLL.
Bytes three_chips(bool opll) {
    VgmFile f;
    f.psg_clock(1789773).scc_clock(1789773).rate(60);
    f.psg(7, 0x3E).psg(8, 15).psg(0, 0x1C).psg(1, 1);
    f.scc(1, 0, 0x1C).scc(1, 1, 1).scc(2, 0, 15).scc(3, 0, 1);
    if (opll) f.opll_clock(3579545).opll(0x30, 0x10).opll(0x10, 0xAC).opll(0x20, 0x18);
    f.wait(735 * 10).end();
    return f.bytes();
}

struct ChipCase {
    const char* name;
    bool opll_written;
    const char* options;  // the chip options, as on the command line
    bool can_rewind;
    Status status;
    unsigned converted;
};

TEST(VgmConversion, ChipsNoOptionDecidesAreConvertedWhenTheyPlay) {
    const unsigned all = chip_psg | chip_scc | chip_opll;
    const ChipCase cases[] = {
        {"PSG and SCC found", false, "", true, Status::ok, chip_psg | chip_scc},
        {"-nopsg", false, "-nopsg", true, Status::ok, chip_scc},
        {"-noscc", false, "-noscc", true, Status::ok, chip_psg},
        {"-opll turns the SCC off", false, "-opll", true, Status::ok, chip_psg | chip_opll},
        {"all three found", true, "", true, Status::chips_conflict, all},
        {"all three, -scc", true, "-scc", true, Status::ok, chip_psg | chip_scc},
        {"all three, -opll -nopsg", true, "-opll -nopsg", true, Status::ok, chip_opll},
        {"all three, -noopll", true, "-noopll", true, Status::ok, chip_psg | chip_scc},
        // Without a rewind the header's clocks decide.
        {"no rewind: the clocks", false, "", false, Status::ok, chip_psg | chip_scc},
        {"no rewind: three clocks", true, "", false, Status::chips_conflict, all},
    };
    for (const ChipCase& c : cases) {
        Report report;
        const Outcome o = convert_vgm(three_chips(c.opll_written), options_from(c.options), c.can_rewind, &report);
        EXPECT_EQ(o.status, c.status) << c.name;
        EXPECT_EQ(report.chips_converted, c.converted) << c.name;
        if (c.status == Status::chips_conflict) {
            EXPECT_FALSE(o.opened) << c.name;
            continue;
        }
        EXPECT_EQ(report.chips_written, c.opll_written ? all : chip_psg | chip_scc) << c.name;
        // The converted chips play, the others are silent.
        const bool scc = (c.converted & chip_scc) != 0;
        const bool opll = (c.converted & chip_opll) != 0;
        EXPECT_EQ(notes_and_bends(o.midi, 10).empty(), (c.converted & chip_psg) == 0) << c.name;
        EXPECT_EQ(notes_and_bends(o.midi, 0).empty(), !scc && !(opll && c.opll_written)) << c.name;
    }
    // A chip written only at its waveform or I/O registers is not found.
    VgmFile quiet;
    quiet.psg(14, 0xFF).psg(15, 0x0F).scc(0, 3, 0x40).wait(100).end();
    Report report;
    EXPECT_EQ(convert_vgm(quiet.bytes(), {}, true, &report).status, Status::ok);
    EXPECT_EQ(report.chips_written, 0u);
}

TEST(VgmConversion, ADamagedVgzIsRefusedBeforeItsChipsAreWeighed) {
    // The first pass reads the gzip stream to its end, so a VGZ whose trailer
    // is wrong is damaged before anything is decided from its music, even
    // when its chips could not be converted together.
    Bytes damaged = gzip_bytes(three_chips(true));
    damaged[damaged.size() - 8] ^= 0x01;
    EXPECT_EQ(convert_vgm(gzip_bytes(three_chips(true))).status, Status::chips_conflict);
    EXPECT_EQ(convert_vgm(damaged).status, Status::read_failed);
}

// One register write as both formats hold it: of the PSG, of the sound log's
// SCC register (0x00-0x8F: the waveform, then the periods, the volumes and
// the channel enable), or of the OPLL.
struct ChipWrite {
    unsigned chip;
    int reg;
    int value;
};

Bytes sound_log_of(const std::vector<ChipWrite>& writes) {
    SoundLog log;
    for (const ChipWrite& w : writes) {
        if (w.chip == chip_psg) log.psg(w.reg, w.value);
        if (w.chip == chip_scc) log.scc(w.reg, w.value);
        if (w.chip == chip_opll) log.opll(w.reg, w.value);
        log.wait();
    }
    return log.bytes;
}

// The same writes in a VGM, the SCC's through its ports.
Bytes vgm_of(const std::vector<ChipWrite>& writes) {
    VgmFile f;
    for (const ChipWrite& w : writes) {
        if (w.chip == chip_psg) f.psg(w.reg, w.value);
        if (w.chip == chip_opll) f.opll(w.reg, w.value);
        if (w.chip == chip_scc && w.reg < 0x80) f.scc(0, w.reg, w.value);
        if (w.chip == chip_scc && w.reg >= 0x80 && w.reg < 0x8A) f.scc(1, w.reg - 0x80, w.value);
        if (w.chip == chip_scc && w.reg >= 0x8A && w.reg < 0x8F) f.scc(2, w.reg - 0x8A, w.value);
        if (w.chip == chip_scc && w.reg == 0x8F) f.scc(3, 0, w.value);
        f.wait(735);
    }
    f.end();
    return f.bytes();
}

TEST(VgmConversion, ASoundLogAndAVgmWriteToTheSameChips) {
    // A chip is written to by the writes that make its sound: not by its
    // waveform alone, nor by the PSG's I/O ports. The notes follow the chips
    // written in both formats; -auto converts those of them that play, a
    // note-on of their own, drums included.
    struct WrittenCase {
        const char* name;
        std::vector<ChipWrite> writes;
        unsigned written;
        unsigned played;
    };
    const WrittenCase cases[] = {
        {"a PSG tone, SCC waveform bytes and an I/O port",
         {{chip_psg, 8, 15}, {chip_psg, 0, 0x1C}, {chip_scc, 0x00, 0x40}, {chip_scc, 0x01, 0xC0}, {chip_psg, 14, 0xFF}},
         chip_psg,
         0},
        {"the PSG's I/O ports alone", {{chip_psg, 14, 0xFF}, {chip_psg, 15, 0x0F}}, 0, 0},
        {"an SCC waveform alone", {{chip_scc, 0x00, 0x40}, {chip_scc, 0x7F, 0xC0}}, 0, 0},
        {"an SCC period", {{chip_scc, 0x81, 0x01}}, chip_scc, 0},
        {"an SCC volume", {{chip_scc, 0x8E, 15}}, chip_scc, 0},
        {"the SCC's channel enable", {{chip_scc, 0x8F, 0x01}}, chip_scc, 0},
        {"an SCC note", {{chip_scc, 0x80, 0x1D}, {chip_scc, 0x81, 0x01}, {chip_scc, 0x8F, 0x01}}, chip_scc, chip_scc},
        {"the OPLL's user instrument", {{chip_opll, 0x00, 0x21}}, chip_opll, 0},
        {"the OPLL's rhythm", {{chip_opll, 0x0E, 0x20}}, chip_opll, 0},
        {"an OPLL key-on", {{chip_opll, 0x10, 0xAB}, {chip_opll, 0x20, 0x15}}, chip_opll, chip_opll},
        {"an OPLL drum struck", {{chip_opll, 0x0E, 0x30}}, chip_opll, chip_opll},
        {"an OPLL key-on at an F-number of 0", {{chip_opll, 0x20, 0x10}}, chip_opll, 0},
    };
    for (const WrittenCase& c : cases) {
        const Bytes log = sound_log_of(c.writes);
        Report report;
        ASSERT_EQ(convert_vgm(log, {}, true, &report).status, Status::ok) << c.name;
        EXPECT_EQ(report.chips_written, c.written) << c.name << ", as a sound log";
        for (const bool can_rewind : {true, false}) {
            Report from_vgm;
            ASSERT_EQ(convert_vgm(vgm_of(c.writes), {}, can_rewind, &from_vgm).status, Status::ok) << c.name;
            EXPECT_EQ(from_vgm.chips_written, c.written)
                << c.name << (can_rewind ? ", as a VGM" : ", as a VGM read once");
        }
        // -auto -nopsg converts exactly the other chips that play, in both
        // formats.
        const Options detect = options_from("-auto -nopsg");
        std::string words = "-nopsg";
        if ((c.played & chip_scc) != 0) words += " -scc";
        if ((c.played & chip_opll) != 0) words += " -opll";
        const Options chosen = options_from(words);
        const Outcome detected = convert_vgm(log, detect, true, &report);
        EXPECT_EQ(report.chips_converted, c.played) << c.name;
        EXPECT_EQ(hex(detected.midi), hex(convert_vgm(log, chosen).midi)) << c.name;
        Report from_vgm;
        const Outcome vgm_detected = convert_vgm(vgm_of(c.writes), options_from("-nopsg"), true, &from_vgm);
        EXPECT_EQ(from_vgm.chips_converted, c.played) << c.name << ", as a VGM";
        EXPECT_EQ(hex(vgm_detected.midi), hex(convert_vgm(vgm_of(c.writes), chosen).midi)) << c.name << ", as a VGM";
    }
}

// A player's start, as many write it before the music whatever the song
// uses: for each chip of `chips` the levels at 0, and the PSG's mixer with
// its tones on, the SCC's waveforms and its key-on register for all five
// channels, the OPLL's user instrument, every channel's instrument at its
// quietest with its key off, and the rhythm mode. No period or F-number is
// written, so none of it sounds a note.
void set_up(SoundLog& log, unsigned chips) {
    if ((chips & chip_psg) != 0) log.psg(8, 0).psg(9, 0).psg(10, 0).psg(7, 0xB8);
    if ((chips & chip_scc) != 0) {
        for (int i = 0; i < 0x80; ++i) log.scc(i, (i & 0x1F) < 16 ? 0x70 : 0x90);
        for (int ch = 0; ch < 5; ++ch) log.scc(0x8A + ch, 0);
        log.scc(0x8F, 0x1F);
    }
    if ((chips & chip_opll) != 0) {
        for (int i = 0; i < 8; ++i) log.opll(i, 0x11 * i);
        for (int ch = 0; ch < 9; ++ch) log.opll(0x30 + ch, 0x0F).opll(0x20 + ch, 0);
        log.opll(0x0E, 0x20);
    }
    log.wait(3);
}

// `notes` notes on channel 0 of each chip of `chips`, a scale held 6
// interrupts each with 2 of rest.
void play(SoundLog& log, unsigned chips, int notes) {
    for (int n = 0; n < notes; ++n) {
        const int step = 0x20 * (n % 7);
        if ((chips & chip_psg) != 0) log.psg(0, 0x40 + step).psg(1, 1).psg(8, 12);
        if ((chips & chip_scc) != 0) log.scc(0x80, 0x40 + step).scc(0x81, 1).scc(0x8A, 13).scc(0x8F, 0x01);
        if ((chips & chip_opll) != 0) log.opll(0x10, 0x40 + step).opll(0x30, 0x10).opll(0x20, 0x1B);
        log.wait(6);
        if ((chips & chip_psg) != 0) log.psg(8, 0);
        if ((chips & chip_scc) != 0) log.scc(0x8F, 0);
        if ((chips & chip_opll) != 0) log.opll(0x20, 0x0B);
        log.wait(2);
    }
}

// The note-ons of velocity above 0 on MIDI channels `first` to `last`.
std::uint64_t notes_on(const Bytes& midi, int first, int last) {
    std::uint64_t notes = 0;
    for (const MidiEvent& e : parse_midi(midi).events) {
        const int channel = e.status & 0x0F;
        if ((e.status & 0xF0) == 0x90 && e.data[1] != 0 && channel >= first && channel <= last) ++notes;
    }
    return notes;
}

// A chip left to the input is converted when it plays: a chip only set up
// is left out as if it were not written, from a VGM by default and from a
// sound log with -auto, which then convert to the very bytes of the chips
// chosen by hand. Where the SCC and the OPLL both play, the refusal counts
// the notes each chip's conversion holds.
TEST(VgmConversion, AChipIsConvertedWhenItPlaysNotWhenItIsSetUp) {
    const unsigned all = chip_psg | chip_scc | chip_opll;
    struct PlayCase {
        const char* name;
        unsigned set_up;
        unsigned music;
        const char* by_hand;  // the chips that play, chosen by their options; none for a refusal
        unsigned converted;
    };
    const PlayCase cases[] = {
        {"every chip set up, then OPLL music", all, chip_opll, "-nopsg -opll", chip_opll},
        {"every chip set up, then SCC music", all, chip_scc, "-nopsg -scc", chip_scc},
        {"the SCC set up, then OPLL music", chip_scc, chip_opll, "-nopsg -opll", chip_opll},
        {"the OPLL set up, then SCC music", chip_opll, chip_scc, "-nopsg -scc", chip_scc},
        {"a PSG song that sets up the SCC and the OPLL", all, chip_psg, "-psg -noscc -noopll", chip_psg},
        {"the SCC and the OPLL both play", all, chip_scc | chip_opll, nullptr, chip_scc | chip_opll},
    };
    VgmStyle recorded;
    recorded.frame = 44100 / 59.92;
    recorded.jitter = 40;
    recorded.spacing = 2;
    for (const PlayCase& c : cases) {
        SoundLog log;
        set_up(log, c.set_up);
        play(log, c.music, 9);
        const Bytes vgm = vgm_from_sound_log(log.bytes, recorded);
        const std::pair<const char*, const Bytes*> inputs[] = {{"as a sound log", &log.bytes}, {"as a VGM", &vgm}};
        for (const auto& [format, input] : inputs) {
            const bool is_log = input == &log.bytes;
            Report report;
            const Outcome found = convert_vgm(*input, is_log ? options_from("-auto") : Options{}, true, &report);
            EXPECT_EQ(report.chips_written, c.set_up | c.music) << c.name << ", " << format;
            EXPECT_EQ(report.chips_converted, c.converted) << c.name << ", " << format;
            if (c.by_hand != nullptr) {
                ASSERT_EQ(found.status, Status::ok) << c.name << ", " << format;
                EXPECT_EQ(hex(found.midi), hex(convert_vgm(*input, options_from(c.by_hand)).midi))
                    << c.name << ", " << format;
                EXPECT_EQ(report.notes, notes_on(found.midi, 0, 15)) << c.name << ", " << format;
                continue;
            }
            EXPECT_EQ(found.status, Status::chips_conflict) << c.name << ", " << format;
            EXPECT_FALSE(found.opened) << c.name << ", " << format;
            const std::uint64_t scc = notes_on(convert_vgm(*input, options_from("-nopsg -scc")).midi, 0, 4);
            const std::uint64_t opll = notes_on(convert_vgm(*input, options_from("-nopsg -opll")).midi, 0, 9);
            EXPECT_EQ(report.scc_notes, scc) << c.name << ", " << format;
            EXPECT_EQ(report.opll_notes, opll) << c.name << ", " << format;
            EXPECT_GE(scc, 9u) << c.name;
            EXPECT_GE(opll, 9u) << c.name;
        }
    }
}

// A chip chosen by its option is converted as before, played or not; so is
// every chip of a VGM that cannot be read twice, by its header's clocks.
TEST(VgmConversion, AChipChosenOrGivenAClockIsConvertedThoughItOnlyIsSetUp) {
    SoundLog log;
    set_up(log, chip_psg | chip_scc | chip_opll);
    play(log, chip_opll, 3);
    const Bytes vgm = vgm_from_sound_log(log.bytes, {});
    Report report;
    const Outcome chosen = convert_vgm(vgm, options_from("-scc"), true, &report);
    ASSERT_EQ(chosen.status, Status::ok);
    EXPECT_EQ(report.chips_converted, unsigned{chip_scc});
    EXPECT_EQ(notes_on(chosen.midi, 0, 15), 0u);
    EXPECT_EQ(report.notes, 0u);
    EXPECT_EQ(hex(chosen.midi), hex(convert_bytes(log.bytes, options_from("-nopsg -scc")).midi));
    // Read once, the chips are those the header gives a clock for.
    Bytes clocked = vgm;
    for (const std::size_t clock : {std::size_t{0x74}, std::size_t{0x9C}}) {
        clocked[clock] = 0x4D;
        clocked[clock + 1] = 0x4F;
        clocked[clock + 2] = 0x1B;
    }
    EXPECT_EQ(convert_vgm(clocked, options_from("-noscc"), false, &report).status, Status::ok);
    EXPECT_EQ(report.chips_converted, chip_psg | chip_opll);
}

TEST(VgmConversion, APsgAtTwoMegahertzPlaysItsOwnNotesAndBends) {
    const int periods[] = {284, 142, 1000, 3000};
    const char* const want[] = {"note 69\nbend 8193\n", "note 81\nbend 8193\n", "note 47\nbend 8264\n",
                                "note 28\nbend 8257\n"};
    for (int i = 0; i < 4; ++i) {
        VgmFile two = psg_tone(periods[i]);
        two.psg_clock(2000000);
        EXPECT_EQ(notes_and_bends(convert_vgm(two.bytes()).midi, 10), want[i]) << periods[i];
        // A YM2149 at 4 MHz with its divider on runs at 2 MHz.
        VgmFile divided = psg_tone(periods[i]);
        divided.psg_clock(4000000).header[0x78] = 0x10;
        divided.header[0x79] = 0x10;
        EXPECT_EQ(notes_and_bends(convert_vgm(divided.bytes()).midi, 10), want[i]) << periods[i];
    }
    // The noise uses the PSG's table too: noise period 16 is key 144.
    VgmFile noise;
    noise.psg_clock(2000000).psg(8, 15).psg(6, 16).psg(7, 0x37).wait(100).end();
    EXPECT_EQ(notes_and_bends(convert_vgm(noise.bytes()).midi, 13), "note 81\nbend 8111\n");
    // The MSX clocks give the built-in table's entries: period 284 at 1789772.5 Hz
    // is 393.87 Hz, note 67.08.
    for (std::uint32_t clock : {1789772u, 1789773u}) {
        VgmFile msx = psg_tone(284);
        msx.psg_clock(clock);
        EXPECT_EQ(notes_and_bends(convert_vgm(msx.bytes()).midi, 10), "note 67\nbend 8220\n") << clock;
    }
}

TEST(VgmConversion, AnOpllOrSccAtAnotherClockScalesItsPitches) {
    VgmFile opll;
    opll.opll_clock(4000000).opll(0x30, 0x10).opll(0x20, 0x08).opll(0x10, 172).opll(0x20, 0x18).wait(100).end();
    EXPECT_EQ(notes_and_bends(convert_vgm(opll.bytes()).midi, 0), "note 62\nbend 8184\n");
    opll.opll_clock(3579545);
    EXPECT_EQ(notes_and_bends(convert_vgm(opll.bytes()).midi, 0), "note 60\nbend 8210\n");
    VgmFile scc;
    scc.scc_clock(3579545).scc(1, 0, 0x1C).scc(1, 1, 1).scc(2, 0, 15).scc(3, 0, 1).wait(100).end();
    EXPECT_EQ(notes_and_bends(convert_vgm(scc.bytes()).midi, 0), "note 79\nbend 8220\n");
}

// The meta events at tick 0 before the first channel event: "type text" lines.
std::string tag_events(const Bytes& midi) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    std::string out;
    for (const MidiEvent& e : m.events) {
        if (e.status != 0xFF || e.data.empty() || (e.data[0] != 0x01 && e.data[0] != 0x03)) continue;
        EXPECT_EQ(e.tick, 0u);
        out += std::to_string(e.data[0]) + " " + meta_payload(e) + "\n";
    }
    return out;
}

TEST(VgmConversion, TheGd3TagGivesTheTrackNameAndTextEventsInUtf8) {
    VgmFile f = psg_tone(284);
    f.gd3({"Green Hill", "グリーン", "Game", "ゲーム", "MSX", "", "", "作曲者", "1987/05/01", "someone", "notes"});
    EXPECT_EQ(tag_events(convert_vgm(f.bytes()).midi), "3 Green Hill\n1 Game\n1 作曲者\n1 1987/05/01\n");
    // The Japanese name where the English one is empty; characters beyond 16 bits; empty ones left out.
    f.gd3({"", "グリーン𝄞", "", "", "", "", "", "", "", "", ""});
    EXPECT_EQ(tag_events(convert_vgm(f.bytes()).midi), "3 グリーン𝄞\n");
    // Texts longer than 127 bytes take a longer length, and are cut at a whole
    // character at 1024 bytes.
    const std::string long_name(200, 'x');
    std::string cut(1022, 'y');
    f.gd3({long_name, "", "", "", "", "", "", cut + "é!", "", "", ""});
    EXPECT_EQ(tag_events(convert_vgm(f.bytes()).midi), "3 " + long_name + "\n1 " + cut + "é\n");
    f.gd3({"", "グリーン𝄞", "", "", "", "", "", "", "", "", ""});
    // Without a rewind a tag after the data is not read; one before the data is.
    EXPECT_EQ(tag_events(convert_vgm(f.bytes(), {}, false).midi), "");
    Bytes before = f.header;
    before = with_field(before, 0x14, 0x100 - 0x14);
    before = with_field(before, 0x34, static_cast<std::uint32_t>(0x100 + f.tag.size() - 0x34));
    before.insert(before.end(), f.tag.begin(), f.tag.end());
    before.insert(before.end(), f.data.begin(), f.data.end());
    for (bool can_rewind : {true, false}) {
        EXPECT_EQ(tag_events(convert_vgm(before, {}, can_rewind).midi), "3 グリーン𝄞\n") << can_rewind;
    }
    // The events stand after the tempo and before the set-up, and change nothing else.
    const ParsedMidi with = parse_midi(convert_vgm(f.bytes()).midi);
    const ParsedMidi without = parse_midi(convert_vgm(psg_tone(284).bytes()).midi);
    ASSERT_EQ(with.events.size(), without.events.size() + 1);
    EXPECT_EQ(dump_events(with.events, 2), dump_events(without.events, 1));
}

TEST(VgmConversion, ALongRecordingAt5992HertzLastsAsLongAsItsSamples) {
    // Five and a half minutes of an emulated 60 Hz machine: a new pitch on
    // every interrupt, each batch up to 75 samples off its interrupt.
    VgmFile f;
    f.psg_clock(1789773).psg(8, 15).psg(7, 0x3E);
    std::mt19937 random(8);
    const double frame = 44100.0 / 59.92;
    std::uint64_t now = 0;
    const int frames = 20000;
    for (int k = 1; k <= frames; ++k) {
        const auto t = static_cast<std::uint64_t>(k * frame + 100 + static_cast<int>(random() % 151) - 75);
        f.wait(static_cast<std::uint32_t>(t - now));
        now = t;
        f.psg(0, k % 2 == 0 ? 0x80 : 0xC0);
    }
    f.end();
    const ParsedMidi m = parse_midi(convert_vgm(f.bytes()).midi);
    ASSERT_TRUE(m.ok) << m.error;
    const double seconds = static_cast<double>(m.events.back().tick) * m.tempo / 120.0 / 1e6;
    const double true_seconds = static_cast<double>(now) / 44100.0;
    EXPECT_NEAR(seconds, true_seconds, true_seconds * 0.0005);
    EXPECT_NEAR(m.tempo, 500668, 10);  // 30 frames of 44100 / 59.92 samples
    // Every write at the tick of its own interrupt: a new pitch (a bend or a
    // note) at 4 k ticks for every k, none anywhere else.
    std::set<std::uint64_t> ticks;
    for (const MidiEvent& e : m.events) {
        if (e.status == 0xEA || (e.status == 0x9A && e.data[1] != 0)) ticks.insert(e.tick);
    }
    ASSERT_EQ(ticks.size(), static_cast<std::size_t>(frames));
    EXPECT_EQ(*ticks.begin(), 4u);
    EXPECT_EQ(*ticks.rbegin(), 4u * frames);
    EXPECT_EQ(m.events.back().tick, 4u * frames);
}

TEST(VgmConversion, TheStoredDataIsConvertedOnceWhateverTheLoop) {
    VgmFile f = psg_tone(284);
    const Bytes plain = convert_vgm(f.bytes()).midi;
    f.field(0x1C, 0x100 - 0x1C).field(0x20, 44100);  // the loop: the whole data
    EXPECT_EQ(convert_vgm(f.bytes()).midi, plain);
    // A second's wait at 50 Hz: 50 interrupts, 200 ticks.
    EXPECT_EQ(parse_midi(plain).events.back().tick, 200u);
}

}  // namespace
}  // namespace regtune::test
