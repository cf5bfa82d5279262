// Standard MIDI File writer: format 0, one track, 120 ticks per quarter note.
// The bottom layer: it knows the bytes of the file and nothing above it.
//
// File layout (numbers big-endian):
//   0  "MThd", 00 00 00 06, format 00 00, tracks 00 01, division 00 78
//   14 "MTrk", track length (the file size minus 22, patched at the end)
//   22 00 FF 51 03 tt tt tt   set tempo, microseconds per quarter note
//   29 events: a delta time, the status byte unless running status applies,
//      up to two data bytes
//   .. dd FF 2F 00            end of track
// Delta times are variable-length quantities: 7 bits a byte, most
// significant first, every byte but the last with its top bit set. A meta
// event is FF, its type, the length of its data as a variable-length
// quantity, and the data.
//
// Bytes are gathered in a fixed buffer and handed to the sink a block at a
// time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "regtune/regtune.h"

// For the requests made on nearly every record, from the input formats down
// to the writer: taken in wherever they are called, as the compiler would not
// on its own once they have several callers.
#define REGTUNE_HOT [[gnu::always_inline]] inline

namespace regtune {

constexpr int ticks_per_quarter = 120;
constexpr int midi_channels = 16;
constexpr std::uint16_t bend_centre = 8192;   // a pitch bend that bends nothing
constexpr std::size_t midi_header_size = 22;  // bytes before the first track event
constexpr std::uint64_t track_length_offset = 18;
// The longest track the 32-bit track length can describe. No byte past it is
// handed to the sink: the writer fails instead.
constexpr std::uint64_t max_track_length = 0xFFFFFFFF;
// The longest delta time one variable-length quantity can hold (four bytes).
constexpr std::uint64_t max_delta_time = 0x0FFFFFFF;

// The channel message kinds, to be added to a channel number 0-15.
constexpr std::uint8_t status_note_on = 0x90;
constexpr std::uint8_t status_control_change = 0xB0;
constexpr std::uint8_t status_program_change = 0xC0;
constexpr std::uint8_t status_pitch_bend = 0xE0;

// In the buffer of a format 1 file only: the notes and the controllers of
// drums that have a track of their own, apart from their channel's, stand
// there as note-offs and key pressures, which the converter writes nowhere
// else; sorted into that track, they become note-ons and controllers again.
constexpr std::uint8_t status_track_drums = 0x80;
constexpr std::uint8_t status_track_drums_control = 0xA0;
constexpr std::uint8_t track_drums_shift = status_note_on - status_track_drums;
constexpr bool is_track_drums(std::uint8_t status) { return (status & 0xD0) == status_track_drums; }
static_assert(status_track_drums_control + track_drums_shift == status_control_change);

// The status byte of a message of `kind` on channel 0-15.
constexpr std::uint8_t channel_status(std::uint8_t kind, std::uint8_t channel) {
    return static_cast<std::uint8_t>(kind + channel);
}

// The meta events the converter writes.
constexpr std::uint8_t meta_text = 0x01;
constexpr std::uint8_t meta_marker = 0x06;
constexpr std::uint8_t meta_end_of_track = 0x2F;
constexpr std::uint8_t meta_tempo = 0x51;

// The low `N` bytes of `value`, most significant first.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> big_endian(std::uint64_t value) {
    std::array<std::uint8_t, N> bytes{};
    for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * (N - 1 - i)));
    return bytes;
}

// A variable-length quantity: the first `size` bytes of `bytes`.
struct VariableLength {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t size = 0;
};

// The minimal variable-length quantity of `value` (at most max_delta_time).
constexpr VariableLength variable_length(std::uint32_t value) {
    VariableLength v;
    for (int shift = 21; shift > 0; shift -= 7) {
        if (value >= 1u << shift) v.bytes[v.size++] = static_cast<std::uint8_t>(0x80 | (value >> shift & 0x7F));
    }
    v.bytes[v.size++] = static_cast<std::uint8_t>(value & 0x7F);
    return v;
}

struct TrackSet;

struct MidiWriter {
    Sink* sink = nullptr;
    // A format 1 file: the events are gathered in the buffer as for format
    // 0, and each time it fills they go to their tracks in the set; the file
    // is written when the track length would be (see midi/tracks.h).
    // Without it the writer writes format 0 as laid out above.
    TrackSet* tracks = nullptr;
    std::uint64_t pending_ticks = 0;  // ticks since the last event written
    std::uint8_t running_status = 0;  // status byte last written, 0 for none
    bool failed = false;              // a write to the sink failed, or the track grew too long
    bool too_long = false;            // the track outgrew its 32-bit length
    bool out_of_memory = false;       // memory for a format 1 file's tracks ran out
    std::uint64_t flushed = 0;        // bytes already handed to the sink
    std::size_t used = 0;             // bytes waiting in buffer
    std::array<std::uint8_t, 1 << 16> buffer;
};

void flush_writer(MidiWriter& w);

inline void write_byte(MidiWriter& w, std::uint8_t byte) {
    if (w.used == w.buffer.size()) flush_writer(w);
    w.buffer[w.used++] = byte;
}

void write_bytes(MidiWriter& w, const std::uint8_t* data, std::size_t size);

// Writes `value` (at most max_delta_time) as a minimal variable-length quantity.
void write_variable_length(MidiWriter& w, std::uint32_t value);

// A meta event of `type` with `size` bytes of data, after a delta time the
// caller has written. Meta events end running status.
void write_meta_event(MidiWriter& w, std::uint8_t type, const std::uint8_t* data, std::size_t size);

// Microseconds per quarter note for `ifreq` interrupts per second, of which
// the file keeps the low 24 bits.
std::uint32_t tempo_for(std::int32_t ifreq);

// Header chunk, track header with a zero length, and the tempo event.
// Leaves running status and the pending ticks alone.
void write_midi_prologue(MidiWriter& w, std::int32_t ifreq);
// The same with the tempo given in microseconds per quarter note (24 bits).
void write_midi_prologue_with_tempo(MidiWriter& w, std::uint32_t tempo_microseconds);

// A meta event of `type` (meta_text, meta_track_name, meta_marker) holding `size` bytes
// of text, after the pending ticks.
constexpr std::uint8_t meta_track_name = 0x03;
void write_meta_text(MidiWriter& w, std::uint8_t type, const char* text, std::size_t size);

// Writes the pending ticks as the next delta time and clears them. A gap too
// long for one delta time is carried by empty text events before it.
void write_delta_time(MidiWriter& w);

// write_event a byte at a time: for gaps too long for a short delta time,
// and when the buffer is nearly full.
void write_event_by_bytes(MidiWriter& w, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

// True for a status whose messages leave it for the next event to reuse:
// notes, key pressure, controllers and pitch bends. Program change, channel
// pressure and meta or system messages never do.
constexpr bool keeps_running_status(std::uint8_t status) {
    const int kind = status >> 4;
    return kind != 0xC && kind != 0xD && kind != 0xF;
}

// One event with running status. A data byte of 0x80 or more is left out,
// and so is data2 whenever data1 is.
inline void write_event(MidiWriter& w, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // Nearly every event: a one-byte delta time and room in the buffer for
    // the longest event. Its bytes are stored whether or not they belong to
    // it, and only those that do are counted.
    constexpr std::size_t longest = 4;
    if (w.pending_ticks >= 0x80 || w.used > w.buffer.size() - longest) [[unlikely]] {
        write_event_by_bytes(w, status, data1, data2);
        return;
    }
    std::uint8_t* const p = w.buffer.data() + w.used;
    p[0] = static_cast<std::uint8_t>(w.pending_ticks);
    std::size_t n = 1;
    p[n] = status;
    n += status != w.running_status ? 1 : 0;
    const bool first = data1 <= 0x7F;
    p[n] = data1;
    n += first ? 1 : 0;
    p[n] = data2;
    n += first && data2 <= 0x7F ? 1 : 0;
    w.used += n;
    w.pending_ticks = 0;
    w.running_status = keeps_running_status(status) ? status : 0;
}

// A message with one data byte (a program change): the second is left out.
inline void write_event(MidiWriter& w, std::uint8_t status, std::uint8_t data) {
    constexpr std::uint8_t none = 0x80;
    write_event(w, status, data, none);
}

// Two channel events at the same tick, each with two data bytes below 0x80,
// of two statuses that differ, so the second always carries its own: nearly
// always stored in one step.
inline void write_event_pair(MidiWriter& w, std::uint8_t status1, std::uint8_t a1, std::uint8_t a2,
                             std::uint8_t status2, std::uint8_t b1, std::uint8_t b2) {
    constexpr std::size_t longest = 8;
    const std::size_t used = w.used;
    if (w.pending_ticks >= 0x80 || used > w.buffer.size() - longest) [[unlikely]] {
        write_event_by_bytes(w, status1, a1, a2);
        write_event_by_bytes(w, status2, b1, b2);
        return;
    }
    std::uint8_t* const p = w.buffer.data() + used;
    const std::size_t with_status = status1 != w.running_status ? 1 : 0;
    p[0] = static_cast<std::uint8_t>(w.pending_ticks);
    p[1] = status1;
    p[1 + with_status] = a1;
    p[2 + with_status] = a2;
    std::uint8_t* const q = p + 3 + with_status;
    q[0] = 0;
    q[1] = status2;
    q[2] = b1;
    q[3] = b2;
    w.used = used + 7 + with_status;
    w.pending_ticks = 0;
    w.running_status = status2;
}

// The end of the track, after the pending ticks.
void write_end_of_track(MidiWriter& w);

// Flushes the buffer and writes the track length at offset 18.
void patch_track_length(MidiWriter& w);

}  // namespace regtune
