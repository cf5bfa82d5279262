/*
 * Encodes MIDI events into a fixed buffer and passes full blocks on, either to the sink or, when
 * the writer has a track set, to that set for sorting. The calls go in order: prologue, then
 * events and texts, then the end of the track, then the length patch, which in track mode produces
 * the whole file. Time gathers in pending_ticks until the next event consumes it, and
 * running_status lets an event omit a repeated status byte. Once failed is set, no more blocks
 * reach the sink.
 */
#include "midi/midi_writer.h"

#include "midi/tracks.h"

namespace regtune {

namespace {

constexpr std::array<std::uint8_t, 4> header_chunk = {'M', 'T', 'h', 'd'};
constexpr std::array<std::uint8_t, 4> track_chunk = {'M', 'T', 'r', 'k'};
constexpr std::uint32_t header_chunk_size = 6;
constexpr std::uint16_t format_single_track = 0;
constexpr std::uint16_t track_count = 1;

template <std::size_t N>
void write_array(MidiWriter& w, const std::array<std::uint8_t, N>& bytes) {
    write_bytes(w, bytes.data(), bytes.size());
}

}  // namespace

void flush_writer(MidiWriter& w) {
    if (w.used == 0) return;
    // The events of a format 1 file go to their tracks until the tracks are written.
    if (w.tracks != nullptr && !w.tracks->writing) {
        // This may leave the start of a cut-off event at the front of the buffer, so used need not
        // be zero afterwards.
        sort_events(w, false);
        return;
    }
    // A track longer than its 32-bit length can describe can never become a
    // MIDI file: the writing ends with the block that would pass the limit.
    if (w.tracks == nullptr && w.flushed + w.used > midi_header_size + max_track_length) w.failed = w.too_long = true;
    if (!w.failed && !w.sink->write(w.buffer.data(), w.used)) w.failed = true;
    // Counted and emptied even after a failure, since write_byte relies on finding room once this
    // returns.
    w.flushed += w.used;
    w.used = 0;
}

void write_bytes(MidiWriter& w, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) write_byte(w, data[i]);
}

void write_variable_length(MidiWriter& w, std::uint32_t value) {
    // For example, 200 is 1 * 128 + 72 and becomes the two bytes 81 48.
    const VariableLength v = variable_length(value);
    write_bytes(w, v.bytes.data(), v.size);
}

void write_meta_event(MidiWriter& w, std::uint8_t type, const std::uint8_t* data, std::size_t size) {
    constexpr std::uint8_t meta_status = 0xFF;
    write_byte(w, meta_status);
    write_byte(w, type);
    write_variable_length(w, static_cast<std::uint32_t>(size));
    write_bytes(w, data, size);
    w.running_status = 0;
}

std::uint32_t tempo_for(std::int32_t ifreq) {
    const std::uint32_t microseconds = static_cast<std::uint32_t>(ticks_per_quarter) * 1000000u;
    // Makes one interrupt last four ticks: at 60 per second, 120000000 / 240 gives 500000. The
    // division drops any remainder, and ifreq must not be zero.
    return microseconds / (4u * static_cast<std::uint32_t>(ifreq));
}

void write_midi_prologue(MidiWriter& w, std::int32_t ifreq) { write_midi_prologue_with_tempo(w, tempo_for(ifreq)); }

void write_midi_prologue_with_tempo(MidiWriter& w, std::uint32_t tempo_microseconds) {
    if (w.tracks != nullptr) {
        start_tracks(*w.tracks, tempo_microseconds, w.sink);
        return;
    }
    // The tempo's meta event clears running status, so the caller's value is kept aside and put
    // back.
    const std::uint8_t saved_status = w.running_status;
    // The fields up to the track length take 4 + 4 + 2 + 2 + 2 + 4 = 18 bytes, which must agree
    // with track_length_offset; the length itself brings them to midi_header_size.
    write_array(w, header_chunk);
    write_array(w, big_endian<4>(header_chunk_size));
    write_array(w, big_endian<2>(format_single_track));
    write_array(w, big_endian<2>(track_count));
    write_array(w, big_endian<2>(ticks_per_quarter));
    write_array(w, track_chunk);
    write_array(w, big_endian<4>(0));  // the track length, patched at the end
    write_variable_length(w, 0);       // the tempo at time 0, whatever is pending
    const auto tempo = big_endian<3>(tempo_microseconds);
    write_meta_event(w, meta_tempo, tempo.data(), tempo.size());
    w.running_status = saved_status;
}

void write_meta_text(MidiWriter& w, std::uint8_t type, const char* text, std::size_t size) {
    if (w.tracks != nullptr) {
        TrackSet& set = *w.tracks;
        // Everything buffered has to be sorted first: only then is set.now the tick of the last
        // event, and the sorting thread idle while the set is changed here.
        sort_events(w, true);
        set.now += w.pending_ticks;
        w.pending_ticks = 0;
        if (type == meta_track_name && !set.titled) {
            // The music's own name names the first track.
            set.title.assign(text, size);
            set.titled = true;
            return;
        }
        add_track_meta(w, type, reinterpret_cast<const std::uint8_t*>(text), size);
        return;
    }
    write_delta_time(w);
    write_meta_event(w, type, reinterpret_cast<const std::uint8_t*>(text), size);
}

void write_delta_time(MidiWriter& w) {
    // A gap of exactly max_delta_time still fits one quantity. With 268435456 ticks pending, one
    // pass writes 268435455 and an empty text, leaving 1 for the real event.
    while (w.pending_ticks > max_delta_time) {
        write_variable_length(w, max_delta_time);
        write_meta_event(w, meta_text, nullptr, 0);
        w.pending_ticks -= max_delta_time;
    }
    write_variable_length(w, static_cast<std::uint32_t>(w.pending_ticks));
    w.pending_ticks = 0;
}

namespace {

[[gnu::noinline]] void write_single_track_event(MidiWriter& w, std::uint8_t status, std::uint8_t data1,
                                                std::uint8_t data2) {
    // Must precede the status test, because a long gap's text events reset running status and the
    // event then needs its own status byte.
    write_delta_time(w);
    if (status != w.running_status) {
        write_byte(w, status);
        w.running_status = status;
    }
    if (data1 <= 0x7F) {
        write_byte(w, data1);
        if (data2 <= 0x7F) write_byte(w, data2);
    }
    if (!keeps_running_status(status)) w.running_status = 0;
}

}  // namespace

void write_event_by_bytes(MidiWriter& w, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    write_single_track_event(w, status, data1, data2);
}

void write_end_of_track(MidiWriter& w) {
    if (w.tracks != nullptr) {
        sort_events(w, true);
        // Only the closing tick is recorded here; write_tracks later ends each track it writes at
        // this time.
        w.tracks->end = w.tracks->now + w.pending_ticks;
        w.pending_ticks = 0;
        return;
    }
    write_delta_time(w);
    write_meta_event(w, meta_end_of_track, nullptr, 0);
}

void patch_track_length(MidiWriter& w) {
    if (w.tracks != nullptr) {
        // The whole file now, every length known; the first one is written
        // again in place, as a sink expects the track length to be.
        std::uint32_t first = 0;
        // write_end_of_track has already sorted the events, so the buffer is free to collect the
        // finished file.
        w.used = 0;
        // Tracks that failed as they gathered write nothing.
        if (w.failed) return;
        // Sets the set's writing flag, which turns flush_writer from sorting to the sink. When it
        // returns false, w.failed is already set.
        if (!write_tracks(*w.tracks, w, first)) return;
        const auto bytes = big_endian<4>(first);
        if (!w.failed && !w.sink->overwrite(track_length_offset, bytes.data(), bytes.size())) w.failed = true;
        return;
    }
    // Flushing first makes flushed the size of the whole file. With no events that is 22 + 7 for
    // the tempo + 4 for the end = 33, so the length is 11.
    flush_writer(w);
    const std::uint64_t length = w.flushed - midi_header_size;
    if (length > max_track_length) {  // a track this long cannot be described
        w.failed = true;
        w.too_long = true;
        return;
    }
    const auto bytes = big_endian<4>(length);
    if (!w.failed && !w.sink->overwrite(track_length_offset, bytes.data(), bytes.size())) w.failed = true;
}

}  // namespace regtune
