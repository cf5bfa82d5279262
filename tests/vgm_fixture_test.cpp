// The VGM files recorded on an emulated MSX (tests/vgm_fixtures): the
// example logs played there convert to the bytes of the logs' own
// conversions, and the programs' recordings give the notes their note lists
// say, at their interrupts.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

#include "support/command_words.h"
#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

namespace fs = std::filesystem;

const fs::path source_dir = REGTUNE_SOURCE_DIR;
const fs::path fixtures = source_dir / "tests" / "vgm_fixtures";

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The chips of the example, each one decided, for its log and its recording alike.
Options chip_options(const std::string& example) {
    if (example == "scc_tune") return options_from("-psg -scc");
    if (example == "fm_tune") return options_from("-psg -opll");
    return options_from("-psg -noscc -noopll");
}

struct Recording {
    const char* file;
    const char* example;
    std::int32_t ifreq;
};

constexpr Recording recordings[] = {
    {"log_psg_tune", "psg_tune", 60}, {"log_psg_tune_jitter", "psg_tune", 60}, {"log_psg_tune_50hz", "psg_tune", 50},
    {"log_scc_tune", "scc_tune", 60}, {"log_scc_tune_jitter", "scc_tune", 60}, {"log_scc_tune_50hz", "scc_tune", 50},
    {"log_fm_tune", "fm_tune", 60},   {"log_fm_tune_jitter", "fm_tune", 60},
};

TEST(VgmFixtures, ExampleLogsRecordedOnAnEmulatedMsxConvertToTheLogsOwnBytes) {
    for (const Recording& r : recordings) {
        Options options = chip_options(r.example);
        options.ifreq = r.ifreq;
        const Converted expected =
            convert_bytes(read_file(source_dir / "examples" / (std::string(r.example) + ".psg")), options);
        ASSERT_EQ(expected.status, Status::ok);
        const Bytes vgm = read_file(fixtures / (std::string(r.file) + ".vgm"));
        const Converted chosen = convert_bytes(vgm, options);
        ASSERT_EQ(chosen.status, Status::ok) << r.file;
        EXPECT_TRUE(chosen.midi == expected.midi) << r.file;
        // With the chips found in the data, the same.
        Options found;
        found.ifreq = r.ifreq;
        EXPECT_TRUE(convert_bytes(vgm, found).midi == expected.midi) << r.file;
        // Without -ifreq, the same events under the tempo of the frame found.
        options.ifreq = 0;
        const Converted own = convert_bytes(vgm, options);
        ASSERT_EQ(own.status, Status::ok) << r.file;
        const ParsedMidi a = parse_midi(own.midi);
        const ParsedMidi b = parse_midi(expected.midi);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(dump_events(a.events, 1), dump_events(b.events, 1)) << r.file;
    }
}

// The two-phase player's recordings (phased/, record.sh): each log played
// there, at 50 or 60 Hz, the PSG at the interrupt and the SCC or the OPLL
// after a delay, converts to the bytes of the log's own conversion (its body
// as many times over as the player played it) with the machine's rate, and
// to its events at the frame found without.
TEST(VgmFixtures, LogsRecordedOnATwoPhasePlayerConvertToTheLogsOwnBytes) {
    std::ifstream list(fixtures / "phased" / "recordings.txt");
    std::string line;
    int checked = 0;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string name;
        std::string source;
        int repeat = 0;
        std::int32_t rate = 0;
        fields >> name >> source >> repeat >> rate;
        const Bytes played = read_file(source_dir / source);
        ASSERT_GT(played.size(), 16u) << name;
        Bytes log(played.begin(), played.begin() + 16);
        for (int k = 0; k < repeat; ++k) log.insert(log.end(), played.begin() + 16, played.end());
        // The PSG and the chips the log writes to, for the log and the recording alike.
        Options options = options_from("-auto -psg");
        options.ifreq = rate;
        const Converted expected = convert_bytes(log, options);
        ASSERT_EQ(expected.status, Status::ok) << name;
        const Bytes vgz = read_file(fixtures / "phased" / (name + ".vgz"));
        const Converted got = convert_bytes(vgz, options);
        ASSERT_EQ(got.status, Status::ok) << name;
        EXPECT_TRUE(got.midi == expected.midi) << name;
        options.ifreq = 0;
        const Converted own = convert_bytes(vgz, options);
        ASSERT_EQ(own.status, Status::ok) << name;
        const ParsedMidi a = parse_midi(own.midi);
        const ParsedMidi b = parse_midi(expected.midi);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(dump_events(a.events, 1), dump_events(b.events, 1)) << name;
        ++checked;
    }
    EXPECT_GE(checked, 40);
}

// The timing recordings (timing/, record.sh): a log played by the player
// writing each interrupt at one of two places 0.6 frame apart, and a log of
// a routine on a 100 Hz timer played by the loop-timed program, which writes
// at every other interrupt and now and then at one between. Each converts to
// the bytes of its log's own conversion with the log's rate as -ifreq, and
// to its events without; the timer's, whose frame is exactly 441 samples, to
// its bytes without as well.
TEST(VgmFixtures, RecordingsOfATimerAndOfTwoPlacesConvertToTheLogsOwnBytes) {
    struct Timed {
        const char* recording;
        const char* log;
        std::int32_t rate;
        bool own_bytes;
    };
    for (const Timed& t :
         {Timed{"two_places_60hz", "two_places", 60, false}, Timed{"timer_100hz", "timer_100hz", 100, true}}) {
        const Bytes log = read_file(fixtures / "timing" / (std::string(t.log) + ".psg"));
        const Bytes vgz = read_file(fixtures / "timing" / (std::string(t.recording) + ".vgz"));
        Options options = options_from("-psg");
        const Converted expected = convert_bytes(log, options);
        ASSERT_EQ(expected.status, Status::ok) << t.log;
        const Converted own = convert_bytes(vgz, options);
        ASSERT_EQ(own.status, Status::ok) << t.recording;
        if (t.own_bytes) {
            EXPECT_TRUE(own.midi == expected.midi) << t.recording;
        }
        const ParsedMidi a = parse_midi(own.midi);
        const ParsedMidi b = parse_midi(expected.midi);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(dump_events(a.events, 1), dump_events(b.events, 1)) << t.recording;
        options.ifreq = t.rate;
        const Converted given = convert_bytes(vgz, options);
        ASSERT_EQ(given.status, Status::ok) << t.recording;
        EXPECT_TRUE(given.midi == convert_bytes(log, options).midi) << t.recording;
    }
}

TEST(VgmFixtures, ARecordingOfTheSccWithTheOpllAsksForAChoice) {
    const Bytes vgm = read_file(fixtures / "log_scc_and_fm.vgm");
    EXPECT_EQ(convert_bytes(vgm).status, Status::chips_conflict);
    for (unsigned chip : {chip_scc, chip_opll}) {
        Options o = options_from(chip == chip_scc ? "-scc" : "-opll");
        o.ifreq = 60;
        const Converted c = convert_bytes(vgm, o);
        EXPECT_EQ(c.status, Status::ok);
        // The same as the log it was made from.
        const Converted log = convert_bytes(read_file(fixtures / "scc_and_fm.psg"), o);
        EXPECT_TRUE(c.midi == log.midi) << chip;
    }
}

// A program that sets one chip's choice in Options gets what the option of
// the command line gives, for a VGM as for a sound log.
TEST(VgmFixtures, OneChipChosenThroughTheLibraryIsTheCommandLinesOption) {
    const Bytes vgm = read_file(fixtures / "log_scc_and_fm.vgm");
    using Pick = Options::Pick;
    struct Case {
        const char* words;
        Options options;
        Status status;
        unsigned converted;
    };
    const Case cases[] = {
        {"-scc", {.scc = Pick::on}, Status::ok, chip_psg | chip_scc},
        {"-opll", {.opll = Pick::on}, Status::ok, chip_psg | chip_opll},
        {"-nopsg -opll", {.psg = Pick::off, .opll = Pick::on}, Status::ok, chip_opll},
        {"-nopsg", {.psg = Pick::off}, Status::chips_conflict, chip_scc | chip_opll},
        {"-noscc", {.scc = Pick::off}, Status::ok, chip_psg | chip_opll},
    };
    for (const Case& c : cases) {
        Report report;
        Bytes midi;
        BufferSink sink(midi);
        MemorySource in(vgm.data(), vgm.size());
        EXPECT_EQ(convert(in, sink, c.options, &report), c.status) << c.words;
        EXPECT_EQ(report.chips_converted, c.converted) << c.words;
        const Converted words = convert_bytes(vgm, options_from(c.words));
        EXPECT_EQ(words.status, c.status) << c.words;
        EXPECT_TRUE(words.midi == midi) << c.words;
    }
}

struct Note {
    int channel;
    int key;
    double start;  // interrupts
    double end;
    std::string why;
};

std::vector<Note> notes_file(const fs::path& path) {
    std::ifstream in(path);
    std::vector<Note> notes;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Note n;
        double seconds = 0;
        fields >> n.channel >> n.key >> n.start >> n.end >> seconds >> seconds >> n.why;
        notes.push_back(n);
    }
    return notes;
}

// The notes of a conversion: (channel, key, start tick) to end tick; notes
// that end at their own start are left out.
std::map<std::tuple<int, int, std::uint64_t>, std::uint64_t> converted_notes(const Bytes& midi) {
    const ParsedMidi m = parse_midi(midi);
    EXPECT_TRUE(m.ok) << m.error;
    std::map<std::pair<int, int>, std::uint64_t> open;
    std::map<std::tuple<int, int, std::uint64_t>, std::uint64_t> notes;
    for (const MidiEvent& e : m.events) {
        if ((e.status & 0xF0) != 0x90) continue;
        const std::pair<int, int> key{e.status & 0x0F, e.data[0]};
        if (e.data[1] != 0) {
            open[key] = e.tick;
            continue;
        }
        const auto it = open.find(key);
        if (it == open.end()) continue;
        if (it->second != e.tick) notes[{key.first, key.second, it->second}] = e.tick;
        open.erase(it);
    }
    return notes;
}

TEST(VgmFixtures, ProgramsRecordedOnAnEmulatedMsxGiveTheirNotes) {
    for (const char* name : {"psg_envelope", "scc_waves", "opll_rhythm", "sn76489_song"}) {
        Options o;
        o.ifreq = 60;
        const Converted c = convert_bytes(read_file(fixtures / (std::string(name) + ".vgm")), o);
        ASSERT_EQ(c.status, Status::ok) << name;
        const auto got = converted_notes(c.midi);
        int checked = 0;
        for (const Note& n : notes_file(fixtures / (std::string(name) + ".notes"))) {
            const auto start = static_cast<std::uint64_t>(4 * n.start);
            const auto it = got.find({n.channel, n.key, start});
            ASSERT_NE(it, got.end()) << name << ": channel " << n.channel << " note " << n.key << " at interrupt "
                                     << n.start;
            if (n.why == "gate") {
                EXPECT_EQ(it->second, static_cast<std::uint64_t>(4 * n.end))
                    << name << ": channel " << n.channel << " note " << n.key << " at interrupt " << n.start;
            }
            ++checked;
        }
        EXPECT_GT(checked, 50) << name;
    }
}

TEST(VgmFixtures, MusicThatNoInterruptDrivesLandsWithinAnInterruptOfItsTime) {
    Options o;
    o.ifreq = 60;
    const Converted c = convert_bytes(read_file(fixtures / "psg_no_frame.vgm"), o);
    ASSERT_EQ(c.status, Status::ok);
    const auto got = converted_notes(c.midi);
    std::multimap<std::pair<int, int>, std::uint64_t> starts;
    for (const auto& [note, end] : got) starts.insert({{std::get<0>(note), std::get<1>(note)}, std::get<2>(note)});
    // The notes file counts the video frames of the machine (59736 Z80
    // cycles of 3579545 Hz); without a frame in the music the conversion
    // counts the 735 samples of 60 Hz.
    const double samples_per_frame = 59736.0 * 44100.0 / 3579545.0;
    int checked = 0;
    for (const Note& n : notes_file(fixtures / "psg_no_frame.notes")) {
        const double interrupt = n.start * samples_per_frame / 735.0;
        // The nearest start of the same note on the same channel.
        double nearest = 1e18;
        const auto [first, last] = starts.equal_range({n.channel, n.key});
        for (auto it = first; it != last; ++it) {
            nearest = std::min(nearest, std::abs(static_cast<double>(it->second) / 4 - interrupt));
        }
        EXPECT_LE(nearest, 1.0) << "channel " << n.channel << " note " << n.key << " at " << n.start;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace regtune::test
