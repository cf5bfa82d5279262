// Standard MIDI File writer: format 0, one track, 120 ticks per quarter note.
//
// File layout (numbers big-endian):
//   0  "MThd", 00 00 00 06, format 00 00, tracks 00 01, division 00 78
//   14 "MTrk", track length (the file size minus 22, patched at the end)
//   22 00 FF 51 03 tt tt tt   set tempo, microseconds per quarter note
//   29 events: a delta time, the status byte unless running status applies,
//      up to two data bytes
//
// Bytes are gathered in a fixed buffer and handed to the sink a block at a
// time; nothing else in the program knows the byte layout of the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "regtune/regtune.h"

namespace regtune {

constexpr int ticks_per_quarter = 120;
constexpr std::size_t midi_header_size = 22;     // bytes before the first track event
constexpr std::uint64_t track_length_offset = 18;
// The longest delta time one variable-length quantity can hold (four bytes).
constexpr std::uint64_t max_delta_time = 0x0FFFFFFF;

struct MidiWriter {
    Sink* sink = nullptr;
    std::uint64_t pending_ticks = 0;  // ticks since the last event written
    std::uint8_t running_status = 0;  // status byte last written, 0 for none
    bool failed = false;              // a write to the sink failed
    std::uint64_t flushed = 0;        // bytes already handed to the sink
    std::size_t used = 0;             // bytes waiting in buffer
    std::array<std::uint8_t, 1 << 16> buffer;
};

void flush_writer(MidiWriter& w);

inline void write_byte(MidiWriter& w, std::uint8_t byte) {
    if (w.used == w.buffer.size()) flush_writer(w);
    w.buffer[w.used++] = byte;
}

// Bytes written so far, buffered or not.
inline std::uint64_t bytes_written(const MidiWriter& w) { return w.flushed + w.used; }

// Writes `value` (at most max_delta_time) as a minimal variable-length quantity.
void write_variable_length(MidiWriter& w, std::uint32_t value);

// Microseconds per quarter note for `ifreq` interrupts per second, of which
// the file keeps the low 24 bits.
std::uint32_t tempo_for(std::int32_t ifreq);

// Header chunk, track header with a zero length, and the tempo event.
// Leaves running status and the pending ticks alone.
void write_midi_prologue(MidiWriter& w, std::int32_t ifreq);

// Writes the pending ticks as the next delta time and clears them. A gap too
// long for one delta time is carried by empty text events before it.
void write_delta_time(MidiWriter& w);

// write_event a byte at a time: for gaps too long for a short delta time,
// and when the buffer is nearly full.
void write_event_by_bytes(MidiWriter& w, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);

// One event with running status. A data byte of 0x80 or more is left out,
// and so is data2 whenever data1 is.
inline void write_event(MidiWriter& w, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    // Most events: a delta time of at most three bytes, and room for all of
    // it and the event in the buffer.
    constexpr std::size_t longest = 6;
    if (w.pending_ticks >= 1u << 21 || w.buffer.size() - w.used < longest) {
        write_event_by_bytes(w, status, data1, data2);
        return;
    }
    std::uint8_t* const start = w.buffer.data() + w.used;
    std::uint8_t* p = start;
    const auto ticks = static_cast<std::uint32_t>(w.pending_ticks);
    if (ticks >= 1u << 14) *p++ = static_cast<std::uint8_t>(0x80 | ticks >> 14);
    if (ticks >= 1u << 7) *p++ = static_cast<std::uint8_t>(0x80 | (ticks >> 7 & 0x7F));
    *p++ = static_cast<std::uint8_t>(ticks & 0x7F);
    w.pending_ticks = 0;
    if (status != w.running_status) *p++ = status;
    if (data1 <= 0x7F) {
        *p++ = data1;
        if (data2 <= 0x7F) *p++ = data2;
    }
    // Program change, channel pressure and meta or system messages never
    // leave their status for the next event to reuse.
    const int kind = status >> 4;
    w.running_status = kind == 0xC || kind == 0xD || kind == 0xF ? 0 : status;
    w.used += static_cast<std::size_t>(p - start);
}

// Flushes the buffer and writes the track length at offset 18.
void patch_track_length(MidiWriter& w);

}  // namespace regtune
