// The format 1 writer: a whole small file byte for byte, the same file
// whether its tracks stay in memory or spill to scratch storage, and no
// track for a channel that plays no note.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>  // mkdtemp
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driver/file_sink.h"
#include "midi/midi_writer.h"
#include "midi/tracks.h"
#include "support/midi_dump.h"
#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

// Scratch storage in memory that can be told to fail its writes.
class MemoryScratch final : public Scratch {
public:
    MemoryScratch(Bytes& bytes, bool fail) : bytes_(bytes), fail_(fail) {}
    bool write(const std::uint8_t* data, std::size_t size) override {
        if (fail_) return false;
        bytes_.insert(bytes_.end(), data, data + size);
        return true;
    }
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        const std::size_t n = std::min(size, bytes_.size() - read_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(read_), n, data);
        read_ += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    Bytes& bytes_;
    bool fail_;
    std::size_t read_ = 0;
};

// A buffer sink whose scratches are kept in memory and counted.
class ScratchSink final : public Sink {
public:
    explicit ScratchSink(bool fail = false) : fail_(fail) {}
    bool write(const std::uint8_t* data, std::size_t size) override { return buffer_.write(data, size); }
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        return buffer_.overwrite(offset, data, size);
    }
    std::unique_ptr<Scratch> scratch() override {
        scratches_.push_back(std::make_unique<Bytes>());
        return std::make_unique<MemoryScratch>(*scratches_.back(), fail_);
    }
    Bytes out;
    std::vector<std::unique_ptr<Bytes>> scratches_;

private:
    BufferSink buffer_{out};
    bool fail_;
};

struct Written {
    bool failed = false;
};

// A little music on channels 10, 0 and 13, with a gap longer than one delta
// time on channel 13, `repeats` times over.
Written write_music(Sink& sink, std::uint64_t bound, int repeats) {
    auto set = std::make_unique<TrackSet>(bound);
    set->title = "tune";
    set->names[0] = "SCC 0";
    set->names[10] = "PSG tone A";
    set->names[13] = "PSG noise A";
    auto w = std::make_unique<MidiWriter>();
    w->sink = &sink;
    w->tracks = set.get();
    write_midi_prologue(*w, 50);
    const char text[] = "by us";
    write_meta_text(*w, meta_text, text, 5);
    for (int i = 0; i < repeats; ++i) {
        write_event(*w, channel_status(status_control_change, 10), 7, 127);
        write_event(*w, channel_status(status_note_on, 10), 60, 100);
        w->pending_ticks += 4;
        write_event(*w, channel_status(status_note_on, 0), 62, 100);
        write_event(*w, channel_status(status_note_on, 10), 60, 0);
        write_event(*w, channel_status(status_program_change, 0), 5);
        write_event(*w, channel_status(status_note_on, 0), 62, 0);
    }
    w->pending_ticks += 200;
    write_event(*w, channel_status(status_note_on, 13), 40, 100);
    w->pending_ticks += max_delta_time + 2;
    write_event(*w, channel_status(status_note_on, 13), 40, 0);
    w->pending_ticks += 3;
    write_end_of_track(*w);
    patch_track_length(*w);
    Written result;
    result.failed = w->failed;
    return result;
}

TEST(Tracks, WritesAFormatOneFileByteForByte) {
    Bytes out;
    BufferSink sink(out);
    const Written written = write_music(sink, TrackSet::default_memory_bound, 1);
    EXPECT_FALSE(written.failed);
    // The end is at 4 + 200 + 0x0FFFFFFF + 2 + 3 = 0x100000D0 ticks.
    // Every track ends at 4 + 200 + 0x0FFFFFFF + 2 + 3 ticks: a gap longer
    // than one delta time, carried by an empty text event.
    EXPECT_EQ(hex(out),
              "4D 54 68 64 00 00 00 06 00 01 00 04 00 78 "
              // name, tempo, the text, the end
              "4D 54 72 6B 00 00 00 24 "
              "00 FF 03 04 74 75 6E 65 00 FF 51 03 09 27 C0 00 FF 01 05 62 79 20 75 73 "
              "FF FF FF 7F FF 01 00 81 51 FF 2F 00 "
              // channel 0: a note, a program (the status again after it)
              "4D 54 72 6B 00 00 00 20 "
              "00 FF 03 05 53 43 43 20 30 04 90 3E 64 00 C0 05 00 90 3E 00 "
              "FF FF FF 7F FF 01 00 81 4D FF 2F 00 "
              // channel 10: running status within the track
              "4D 54 72 6B 00 00 00 25 "
              "00 FF 03 0A 50 53 47 20 74 6F 6E 65 20 41 00 BA 07 7F 00 9A 3C 64 04 3C 00 "
              "FF FF FF 7F FF 01 00 81 4D FF 2F 00 "
              // channel 13: the long gap inside the track
              "4D 54 72 6B 00 00 00 23 "
              "00 FF 03 0B 50 53 47 20 6E 6F 69 73 65 20 41 81 4C 9D 28 64 "
              "FF FF FF 7F FF 01 00 02 9D 28 00 03 FF 2F 00");
}

TEST(Tracks, SpilledTracksGiveTheSameFile) {
    constexpr int repeats = 40000;  // some 700 KB of events
    Bytes in_memory;
    BufferSink memory_sink(in_memory);
    ASSERT_FALSE(write_music(memory_sink, TrackSet::default_memory_bound, repeats).failed);

    ScratchSink spilling;
    ASSERT_FALSE(write_music(spilling, 0, repeats).failed);
    EXPECT_EQ(spilling.out, in_memory);
    // Every track that filled a block spilled into its own scratch.
    EXPECT_EQ(spilling.scratches_.size(), 2u);

    ScratchSink failing(true);
    EXPECT_TRUE(write_music(failing, 0, repeats).failed);
}

// A file's scratch files are files too: the system copies their bytes into
// the output, which holds the same file, and none of them is left behind.
TEST(Tracks, SpilledTracksGiveTheSameFileOnDisk) {
    constexpr int repeats = 40000;
    Bytes in_memory;
    BufferSink memory_sink(in_memory);
    ASSERT_FALSE(write_music(memory_sink, TrackSet::default_memory_bound, repeats).failed);

    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "regtune-tracks-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string path = (dir / "out.mid").string();
    {
        FileSink sink(path.c_str(), static_cast<const char*>(nullptr));
        ASSERT_TRUE(sink.open());
        ASSERT_FALSE(write_music(sink, 0, repeats).failed);
        ASSERT_TRUE(sink.close());
    }
    std::ifstream in(path, std::ios::binary);
    const Bytes on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(on_disk, in_memory);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

// Music of many events on five channels, every kind of message, with gaps of
// every length: none, one byte, two and three bytes of delta time, and now
// and then more than one delta time can hold. The same every time.
void write_long_music(MidiWriter& w) {
    constexpr std::array<std::uint8_t, 5> channels = {0, 3, 9, 10, 15};
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    write_midi_prologue(w, 50);
    for (int i = 0; i < 300000; ++i) {
        const std::uint32_t r = next();
        const std::uint32_t gap = r % 1000;
        if (gap < 600) {
            w.pending_ticks += gap % 4;
        } else if (gap < 900) {
            w.pending_ticks += 100 + gap;
        } else if (gap < 999) {
            w.pending_ticks += 20000 + gap * 7;
        } else if (i % 50 == 0) {
            w.pending_ticks += max_delta_time + gap;
        }
        const std::uint8_t channel = channels[(r >> 10) % channels.size()];
        const auto a = static_cast<std::uint8_t>(r >> 12 & 0x7F);
        const auto b = static_cast<std::uint8_t>(r >> 19 & 0x7F);
        switch (r >> 26 & 3) {
        case 0: write_event(w, channel_status(status_note_on, channel), a, b); break;
        case 1: write_event(w, channel_status(status_control_change, channel), 7, b); break;
        case 2: write_event(w, channel_status(status_program_change, channel), a); break;
        default: write_event(w, channel_status(status_pitch_bend, channel), a, b); break;
        }
    }
    w.pending_ticks += 9;
    write_end_of_track(w);
    patch_track_length(w);
}

using ChannelEvents = std::vector<std::pair<std::uint64_t, Bytes>>;  // tick, status and data

ChannelEvents channel_events(const std::vector<MidiEvent>& events, int channel) {
    ChannelEvents found;
    for (const MidiEvent& e : events) {
        if (e.status < 0x80 || e.status >= 0xF0 || (e.status & 0x0F) != channel) continue;
        Bytes message{e.status};
        message.insert(message.end(), e.data.begin(), e.data.end());
        found.emplace_back(e.tick, message);
    }
    return found;
}

// The events reach their tracks a buffer at a time, and an event may be cut
// off by a buffer's end: every channel's track holds that channel's events
// of the format 0 file, at the same ticks, whether the tracks stay in memory
// or spill, and every track ends where the music does.
TEST(Tracks, EveryChannelsTrackHoldsItsEventsOfTheFormatZeroFile) {
    Bytes single;
    BufferSink single_sink(single);
    auto w = std::make_unique<MidiWriter>();
    w->sink = &single_sink;
    write_long_music(*w);
    ASSERT_FALSE(w->failed);
    const ParsedMidi format_0 = parse_midi(single);
    ASSERT_TRUE(format_0.ok) << format_0.error;
    const std::uint64_t end = format_0.events.back().tick;

    Bytes in_memory;
    BufferSink memory_sink(in_memory);
    ScratchSink spilling;
    const std::array<std::pair<Sink*, std::uint64_t>, 2> runs = {
        {{&memory_sink, TrackSet::default_memory_bound}, {&spilling, 0}}};
    for (const auto& [sink, bound] : runs) {
        auto set = std::make_unique<TrackSet>(bound);
        w = std::make_unique<MidiWriter>();
        w->sink = sink;
        w->tracks = set.get();
        write_long_music(*w);
        ASSERT_FALSE(w->failed);
    }
    EXPECT_EQ(spilling.out, in_memory);
    EXPECT_GT(spilling.scratches_.size(), 1u);

    const std::vector<ParsedMidi> tracks = read_tracks(in_memory);
    ASSERT_EQ(tracks.size(), 6u);
    const std::array<int, 5> channels = {0, 3, 9, 10, 15};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        ASSERT_TRUE(tracks[i].ok) << i << ": " << tracks[i].error;
        EXPECT_EQ(tracks[i].events.back().tick, end) << i;
        if (i == 0) continue;
        const int channel = channels[i - 1];
        const ChannelEvents expected = channel_events(format_0.events, channel);
        EXPECT_GT(expected.size(), 50000u);
        EXPECT_TRUE(channel_events(tracks[i].events, channel) == expected) << "channel " << channel;
    }
}

// An FM song whose player first sets up all nine OPLL channels (each
// instrument at its quietest, the key off) and the PSG's levels, then plays
// on channels 0 and 2 alone: with -tracks a track for each of those two,
// after the first, and none for a channel that only has its set-up, whose
// events are left out of the file.
TEST(Tracks, AChannelThatPlaysNoNoteHasNoTrack) {
    SoundLog log;
    for (int ch = 0; ch < 9; ++ch) log.opll(0x30 + ch, 0x0F).opll(0x20 + ch, 0);
    log.psg(8, 0).psg(9, 0).psg(10, 0).wait(2);
    for (int n = 0; n < 6; ++n) {
        log.opll(0x10, 0x60 + 0x10 * n).opll(0x30, 0x20).opll(0x20, 0x1B);
        log.opll(0x12, 0x90 + 0x08 * n).opll(0x32, 0x41).opll(0x22, 0x19).wait(5);
        log.opll(0x20, 0x0B).opll(0x22, 0x09).wait(3);
    }
    Options opll;
    opll.opll = Options::Pick::on;
    opll.psg = Options::Pick::off;
    const Converted single = convert_bytes(log.bytes, opll);
    opll.tracks = true;
    opll.title = "song";
    const Converted split = convert_bytes(log.bytes, opll);
    ASSERT_EQ(split.status, Status::ok);
    const ParsedMidi format_0 = parse_midi(single.midi);
    ASSERT_TRUE(format_0.ok) << format_0.error;

    const std::vector<ParsedMidi> tracks = read_tracks(split.midi);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(hex(Bytes(split.midi.begin() + 10, split.midi.begin() + 12)), "00 03");  // the track count
    const std::array<std::pair<int, const char*>, 2> played = {{{0, "OPLL 0"}, {2, "OPLL 2"}}};
    for (std::size_t i = 0; i < played.size(); ++i) {
        const auto [channel, name] = played[i];
        const ParsedMidi& track = tracks[i + 1];
        ASSERT_TRUE(track.ok) << track.error;
        EXPECT_EQ(meta_payload(track.events.front()), name);
        EXPECT_TRUE(channel_events(track.events, channel) == channel_events(format_0.events, channel)) << name;
    }
    // The channels left out had their set-up in the format 0 file.
    for (const int channel : {1, 3, 8, 9, 10, 15}) {
        EXPECT_FALSE(channel_events(format_0.events, channel).empty()) << channel;
        for (const ParsedMidi& track : tracks) EXPECT_TRUE(channel_events(track.events, channel).empty()) << channel;
    }
}

// Settling, a channel plays the notes of its ticks' outcomes: one whose only
// notes start and end within a tick (a period written in two steps, through a
// note and on to one too low to sound) has no track, while its neighbour's
// held note has one.
TEST(Tracks, SettlingAChannelOfGhostNotesOnlyHasNoTrack) {
    SoundLog log;
    log.psg(8, 15).psg(9, 15).psg(7, 0x3C).psg(0, 254).wait(1);         // A sounds, B at period 0
    for (int n = 0; n < 4; ++n) log.psg(2, 0xFE).psg(2, 0x05).wait(1);  // B through a note to period 5
    Options o;
    o.tracks = true;
    o.title = "";
    const Converted plain = convert_bytes(log.bytes, o);
    o.settle = true;
    const Converted settled = convert_bytes(log.bytes, o);
    ASSERT_EQ(plain.status, Status::ok);
    ASSERT_EQ(settled.status, Status::ok);
    const std::vector<ParsedMidi> with_ghosts = read_tracks(plain.midi);
    const std::vector<ParsedMidi> without = read_tracks(settled.midi);
    ASSERT_EQ(with_ghosts.size(), 3u);  // the first, PSG tone A and B
    ASSERT_EQ(without.size(), 2u);      // the first and PSG tone A
    EXPECT_EQ(meta_payload(without[1].events.front()), "PSG tone A");
    // The same events of A, a tick's in the outcome's order.
    auto a_settled = channel_events(without[1].events, 10);
    auto a_plain = channel_events(with_ghosts[1].events, 10);
    std::sort(a_settled.begin(), a_settled.end());
    std::sort(a_plain.begin(), a_plain.end());
    EXPECT_EQ(a_settled, a_plain);
}

}  // namespace
}  // namespace regtune::test
