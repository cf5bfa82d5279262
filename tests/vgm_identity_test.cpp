// A VGM made from a sound log converts to the very bytes of the log's own
// conversion: with exact frames and 62/63 or 61 waits, the rate set or not;
// with batches off their interrupts by up to 80 samples and writes 0-2
// samples apart; with other chips' commands and data blocks between; gzipped.
// Checked on the fuzz seeds and the bundled examples.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/command_words.h"
#include "support/convert_check.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

namespace fs = std::filesystem;

Bytes read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LogInput {
    std::string name;
    Options options;
    Bytes log;
};

std::vector<LogInput> logs() {
    std::vector<LogInput> inputs;
    const fs::path source = REGTUNE_SOURCE_DIR;
    std::vector<fs::path> seeds;
    for (const auto& entry : fs::directory_iterator(source / "fuzz" / "corpus")) seeds.push_back(entry.path());
    std::sort(seeds.begin(), seeds.end());
    for (const fs::path& seed : seeds) {
        const Bytes bytes = read_file(seed);
        const fuzz::FuzzCase c = fuzz::decode_fuzz_input(bytes.data(), bytes.size());
        if (seed.filename().string().rfind("vg", 0) == 0) continue;  // the VGM seeds themselves
        inputs.push_back({seed.filename().string(), c.options, c.log});
    }
    const Options psg;
    const Options fm = options_from("-opll");
    const Options scc = options_from("-scc");
    inputs.push_back({"psg_tune", psg, read_file(source / "examples" / "psg_tune.psg")});
    inputs.push_back({"fm_tune", fm, read_file(source / "examples" / "fm_tune.psg")});
    inputs.push_back({"scc_tune", scc, read_file(source / "examples" / "scc_tune.psg")});
    return inputs;
}

// The interrupt frequency the log's conversion settles on, and whether its
// header gave it.
std::int32_t log_rate(const LogInput& in, bool& from_header) {
    from_header = false;
    if (in.options.ifreq != 0) return in.options.ifreq;
    if (in.log.size() >= 16 && in.log[4] == 16 && in.log[5] >= 10) {
        from_header = true;
        return in.log[5];
    }
    return 50;
}

struct Variant {
    const char* name;
    bool frame_waits;
    bool rate_set;
    int jitter;
    int spacing;
    bool foreign;
    bool gzip;
};

constexpr Variant variants[] = {
    {"exact frames, 62/63 waits, rate set", true, true, 0, 0, false, false},
    {"exact frames, 61 waits, rate 0", false, false, 0, 0, false, false},
    {"jittered batches, rate 0", false, false, 80, 2, false, false},
    {"jittered batches, rate set, other chips", false, true, 80, 2, true, false},
    {"jittered batches, other chips, gzipped", false, false, 80, 2, true, true},
};

// The first line where two dumps differ, with its neighbours.
std::string first_difference(const Bytes& got, const Bytes& want) {
    const std::string a = dump_events(parse_midi(got).events);
    const std::string b = dump_events(parse_midi(want).events);
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
    return "got:\n" + a.substr(line, 120) + "\nwant:\n" + b.substr(line, 120);
}

TEST(VgmIdentity, LogsMadeIntoVgmsConvertToTheLogsOwnBytes) {
    int compared = 0;
    for (const LogInput& in : logs()) {
        const Options options = every_chip_decided(in.options);
        const Converted expected = convert_bytes(in.log, options);
        if (expected.status != Status::ok) continue;
        bool from_header = false;
        const std::int32_t rate = log_rate(in, from_header);
        // A VGM holds no frame shorter than a sample or two.
        const double frame = 44100.0 / rate;
        if (frame < 40) continue;
        for (const Variant& v : variants) {
            VgmStyle style;
            style.frame = rate == 60 ? 735.0 : rate == 50 ? 882.0 : frame;
            style.frame_waits = v.frame_waits;
            style.rate = v.rate_set && (rate == 50 || rate == 60) ? static_cast<std::uint32_t>(rate) : 0;
            style.jitter = std::min(v.jitter, static_cast<int>(frame / 10));
            style.spacing = frame >= 200 ? v.spacing : 0;
            style.foreign = v.foreign;
            style.seed = static_cast<std::uint32_t>(compared + 7);
            Bytes vgm = vgm_from_sound_log(in.log, style);
            if (v.gzip) vgm = gzip_bytes(vgm);
            // -ifreq where the log's header gives the rate and the VGM's does not.
            Options vgm_options = options;
            if (in.options.ifreq == 0 && from_header && style.rate == 0) vgm_options.ifreq = rate;
            const Converted got = convert_bytes(vgm, vgm_options);
            ASSERT_EQ(got.status, Status::ok) << in.name << ": " << v.name;
            ASSERT_TRUE(got.midi == expected.midi) << in.name << ": " << v.name << "\n"
                                                   << first_difference(got.midi, expected.midi);
            ++compared;
        }
    }
    EXPECT_GT(compared, 100);
}

// An emulator's frames at 59.92 Hz: with -ifreq 60 the log's conversion at
// 60 Hz; without, the same events under the tempo of the frame itself.
TEST(VgmIdentity, FramesOfAnEmulatedMsxGiveTheLogsEventsAtTheSameTicks) {
    for (const LogInput& in : logs()) {
        if (in.name.find("_tune") == std::string::npos) continue;
        Options options = every_chip_decided(in.options);
        options.ifreq = 60;
        const Converted expected = convert_bytes(in.log, options);
        ASSERT_EQ(expected.status, Status::ok);
        VgmStyle style;
        style.frame = 44100.0 / 59.92;
        style.jitter = 75;
        style.spacing = 2;
        const Bytes vgm = vgm_from_sound_log(in.log, style);
        const Converted with_ifreq = convert_bytes(vgm, options);
        ASSERT_EQ(with_ifreq.status, Status::ok);
        EXPECT_EQ(with_ifreq.midi, expected.midi) << in.name;

        options.ifreq = 0;
        const Converted without = convert_bytes(vgm, options);
        ASSERT_EQ(without.status, Status::ok);
        const ParsedMidi a = parse_midi(without.midi);
        const ParsedMidi b = parse_midi(expected.midi);
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(dump_events(a.events, 1), dump_events(b.events, 1)) << in.name;
        // The length of the music as the samples tell it, to within 0.05 % or one interrupt.
        const double seconds = static_cast<double>(a.events.back().tick) * a.tempo / 120.0 / 1e6;
        const double interrupts = static_cast<double>(a.events.back().tick) / 4.0;
        const double samples_seconds = interrupts * (44100.0 / 59.92) / 44100.0;
        EXPECT_NEAR(seconds, samples_seconds, std::max(samples_seconds * 0.0005, 1.0 / 59.92)) << in.name;
    }
}

}  // namespace
}  // namespace regtune::test
