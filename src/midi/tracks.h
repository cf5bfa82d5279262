// A Standard MIDI File of format 1: a first track with the tempo and the
// texts, then one track for every MIDI channel that plays a note, in channel
// order, each named after the chip channel it plays, and last a track of
// drums played apart from the percussion channel's own (the PSG's noise),
// when it strikes one. A channel that only has its set-up (a program, a
// volume of 0) gets no track, and its events are left out.
//
// File layout (numbers big-endian):
//   0  "MThd", 00 00 00 06, format 00 01, track count, division 00 78
//   14 for each track: "MTrk", its length, its events, dd FF 2F 00
// The first track holds its name (FF 03), the tempo (FF 51) and the text
// events; a channel track its name and the channel's messages. Every track
// counts its delta times from its own last event and starts without running
// status. All of them end at the tick of the music's end.
//
// The writer gathers the events in its buffer as for a format 0 file, and
// each full buffer is sorted into the tracks (see MidiWriter::tracks),
// on a thread of its own where one can be started (EventSorter); the file
// is written at the end, when every track is complete. Until then each
// track is held as blocks in memory, up to `memory_bound` bytes for all of
// them, and what comes beyond that goes to a Scratch of the sink's, one per
// track, so that the memory stays the same however long the music is.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include "midi/midi_writer.h"
#include "regtune/regtune.h"

namespace regtune {

constexpr std::uint16_t format_multi_track = 1;

// The tracks a file may have: the first, one per channel, and the drums
// that have a track of their own (see status_track_drums).
constexpr std::size_t drums_track = 1 + midi_channels;
constexpr std::size_t most_tracks = drums_track + 1;

// What all the tracks of a file have gathered, against the most one MIDI
// track may hold: a format 1 file is bounded as a format 0 file is, so that
// no input can make the conversion write without end.
// A sink that bounds the whole file (a pipe's buffer) is asked as they
// grow whether it takes them, so that they stop where a format 0 file would.
struct TrackLimit {
    std::uint64_t gathered = 0;  // bytes in full blocks, in memory or spilled
    Sink* sink = nullptr;        // asked whether it takes that many
    bool failed = false;         // past the limit, past what the sink takes, or a scratch failed
    bool too_long = false;       // past the limit
    bool out_of_memory = false;  // memory for a block ran out
};

// A track while it gathers: the block being filled and what its next event
// starts from, together where the writer reaches them for every event.
struct TrackLane {
    std::uint8_t* cursor = nullptr;   // the first free byte of the block being filled
    std::uint8_t* limit = nullptr;    // its end
    std::uint64_t last = 0;           // the tick of the track's last event
    std::uint8_t running_status = 0;  // in this track
};

// The bytes of one track, in the order they were added.
class TrackBytes {
public:
    static constexpr std::size_t block_size = std::size_t{1} << 16;
    using Block = std::array<std::uint8_t, block_size>;

    // Room for `size` more bytes in the current block (at most block_size).
    std::uint8_t* room(std::size_t size) {
        if (static_cast<std::size_t>(lane_->limit - lane_->cursor) < size) make_room();
        return lane_->cursor;
    }
    void added(std::size_t size) { lane_->cursor += size; }
    void add(const std::uint8_t* data, std::size_t size);

    std::uint64_t size() const { return held_ + spilled_ + used(); }

    // Set by the owner before the first byte; `lane` holds where the next
    // byte goes.
    void attach(TrackLane* lane, std::uint64_t* held_in_all, std::uint64_t bound, Sink* sink, TrackLimit* limit) {
        lane_ = lane;
        held_in_all_ = held_in_all;
        bound_ = bound;
        sink_ = sink;
        limit_of_all_ = limit;
    }

    // Hands every byte, in order, to `writer`'s sink. False when the scratch
    // failed, now or before.
    bool write_to(MidiWriter& writer);
    // The scratch, which write_to has emptied.
    std::unique_ptr<Scratch> release_scratch() { return std::move(scratch_); }

private:
    void make_room();
    std::size_t used() const {
        return block_ == nullptr ? 0 : static_cast<std::size_t>(lane_->cursor - block_->data());
    }

    std::vector<std::unique_ptr<Block>> blocks_;  // full blocks held in memory
    std::vector<std::size_t> sizes_;              // the bytes each of them holds
    std::unique_ptr<Block> block_;                // the block being filled
    TrackLane* lane_ = nullptr;                   // its first free byte and its end
    std::uint64_t held_ = 0;                      // bytes in blocks_
    std::uint64_t spilled_ = 0;                   // bytes in scratch_, which come after blocks_
    std::unique_ptr<Scratch> scratch_;
    bool failed_ = false;
    std::uint64_t* held_in_all_ = nullptr;
    std::uint64_t bound_ = 0;
    Sink* sink_ = nullptr;
    TrackLimit* limit_of_all_ = nullptr;
};

struct TrackSet;

// Sorts the writer's buffers into the tracks on a thread of its own, so that
// the conversion goes on while they are sorted and their blocks spill: each
// buffer is copied into one of a few slots, which the tracks' memory bound
// counts, and sorted in turn. Where no thread can be started, the writer
// sorts its buffer itself. While the file is written, the thread lets go of
// each scratch once its track is in the file: the system frees its pages
// while the next track is copied.
class EventSorter {
public:
    static constexpr std::size_t slots = 4;
    // Before a slot's bytes: those of an event the slot before cut off.
    static constexpr std::size_t headroom = 16;
    static constexpr std::uint64_t pool_bytes = slots * (headroom + sizeof(MidiWriter::buffer));

    EventSorter() = default;
    EventSorter(const EventSorter&) = delete;
    EventSorter& operator=(const EventSorter&) = delete;
    ~EventSorter() { finish(); }

    void attach(TrackSet* set) { set_ = set; }
    // Takes the writer's buffer to be sorted and empties it; false when no
    // thread sorts (the buffer is left as it is).
    bool hand(MidiWriter& w);
    // Returns once every buffer handed over has been sorted.
    void wait();
    // The tracks past their limit, or a scratch that failed, in what has
    // been sorted: the writer fails, as when a write fails.
    void take_failure(MidiWriter& w);
    // Lets go of `scratch` on the thread, or at once without one.
    void discard(std::unique_ptr<Scratch> scratch);
    // Waits, and ends the thread.
    void finish();

private:
    struct Slot {
        std::array<std::uint8_t, headroom + sizeof(MidiWriter::buffer)> bytes;
        std::size_t size = 0;
    };

    bool start();
    static void* serve(void* self);
    void serve();

    TrackSet* set_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::array<std::unique_ptr<Slot>, slots> slots_;  // a ring: `queued_` of them from `first_`
    std::size_t first_ = 0;
    std::size_t queued_ = 0;  // the one being sorted too
    std::array<std::unique_ptr<Scratch>, most_tracks> discarded_;
    std::size_t discards_ = 0;
    bool failed_ = false;
    bool too_long_ = false;
    bool out_of_memory_ = false;
    bool ending_ = false;
    bool started_ = false;
    bool unable_ = false;
    pthread_t thread_{};
};

struct Track {
    TrackBytes bytes;
    TrackLane* lane = nullptr;  // its last event's tick and running status, its block's room
};

struct TrackSet {
    // The bytes all tracks may hold in memory before they spill.
    static constexpr std::uint64_t default_memory_bound = std::uint64_t{64} << 20;

    explicit TrackSet(std::uint64_t bound = default_memory_bound) : memory_bound(bound) {
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            tracks[i].lane = &lanes[i];
            tracks[i].bytes.attach(tracks[i].lane, &held, memory_bound, nullptr, &limit);
        }
    }
    TrackSet(const TrackSet&) = delete;  // the tracks point into it
    TrackSet& operator=(const TrackSet&) = delete;

    std::uint64_t memory_bound;
    // The tracks that play a note (bit n: track 1 + n, channel n's, then the
    // drums apart): a track is written for each of them that has events,
    // and for no other.
    std::uint32_t played = 0xFFFFFFFF;
    std::uint64_t held = 0;                          // bytes of full blocks in memory, all tracks
    std::uint64_t end = 0;                           // the tick of the end of the music
    std::uint32_t tempo = 0;                         // microseconds per quarter note
    std::string title;                               // the first track's name; none when empty
    bool writing = false;                            // write_tracks is writing the file
    TrackLimit limit;                                // what the tracks hold, and whether that failed
    bool titled = false;                             // the input named the music itself
    std::array<std::string, most_tracks - 1> names;  // the names of the tracks after the first
    std::array<Track, most_tracks> tracks;           // [0] tempo and texts, [1 + c] channel c, then the drums
    std::uint64_t now = 0;                           // the tick of the last event sorted
    std::uint8_t stream_status = 0;                  // the running status in the writer's buffer
    std::array<TrackLane, most_tracks> lanes;        // the tracks', in their order
    EventSorter sorter;                              // ends before the tracks go
};

// The start of the music: the tempo, and the sink whose scratch takes what
// memory does not.
void start_tracks(TrackSet& set, std::uint32_t tempo, Sink* sink);

// The events gathered in the writer's buffer (see MidiWriter::tracks),
// each handed to its channel's track; `all` when the buffer ends with a
// whole event, as it does between the writer's calls. Sets the writer's
// failure when the tracks pass their limit or a scratch fails, as a failed
// write would.
void sort_events(MidiWriter& w, bool all);

// A meta event for the first track at `set.now`, after the events in the
// writer's buffer. Sets the writer's failure as sort_events does.
void add_track_meta(MidiWriter& w, std::uint8_t type, const std::uint8_t* data, std::size_t size);

// The whole format 1 file, through `writer`'s buffer to its sink; ends every
// track at `set.end`; `first_length` gets the first track's length. False
// when a scratch failed or a track is too long to be described.
bool write_tracks(TrackSet& set, MidiWriter& writer, std::uint32_t& first_length);

}  // namespace regtune
