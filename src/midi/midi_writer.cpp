#include "midi/midi_writer.h"

namespace regtune {

namespace {

constexpr std::uint8_t file_header[midi_header_size] = {
    'M',  'T',
    'h',  'd',
    0x00, 0x00,
    0x00, 0x06,               // header chunk of 6 bytes
    0x00, 0x00,               // format 0
    0x00, 0x01,               // one track
    0x00, ticks_per_quarter,  // division
    'M',  'T',
    'r',  'k',
    0x00, 0x00,
    0x00, 0x00,  // track chunk, length patched later
};

// An empty text meta event: FF 01 00.
constexpr std::uint8_t meta_status = 0xFF;
constexpr std::uint8_t meta_text = 0x01;

}  // namespace

void flush_writer(MidiWriter& w) {
    if (w.used == 0) return;
    if (!w.failed && !w.sink->write(w.buffer.data(), w.used)) w.failed = true;
    w.flushed += w.used;
    w.used = 0;
}

void write_variable_length(MidiWriter& w, std::uint32_t value) {
    if (value >= 1u << 21) write_byte(w, static_cast<std::uint8_t>(0x80 | (value >> 21 & 0x7F)));
    if (value >= 1u << 14) write_byte(w, static_cast<std::uint8_t>(0x80 | (value >> 14 & 0x7F)));
    if (value >= 1u << 7) write_byte(w, static_cast<std::uint8_t>(0x80 | (value >> 7 & 0x7F)));
    write_byte(w, static_cast<std::uint8_t>(value & 0x7F));
}

std::uint32_t tempo_for(std::int32_t ifreq) {
    const std::uint32_t microseconds = static_cast<std::uint32_t>(ticks_per_quarter) * 1000000u;
    return microseconds / (4u * static_cast<std::uint32_t>(ifreq));
}

void write_midi_prologue(MidiWriter& w, std::int32_t ifreq) { write_midi_prologue_with_tempo(w, tempo_for(ifreq)); }

void write_midi_prologue_with_tempo(MidiWriter& w, std::uint32_t tempo) {
    for (std::uint8_t byte : file_header) write_byte(w, byte);
    const std::uint8_t tempo_event[] = {
        0x00,
        0xFF,
        0x51,
        0x03,
        static_cast<std::uint8_t>(tempo >> 16),
        static_cast<std::uint8_t>(tempo >> 8),
        static_cast<std::uint8_t>(tempo),
    };
    for (std::uint8_t byte : tempo_event) write_byte(w, byte);
}

void write_meta_text(MidiWriter& w, std::uint8_t type, const char* text, std::size_t size) {
    write_delta_time(w);
    write_byte(w, meta_status);
    write_byte(w, type);
    write_variable_length(w, static_cast<std::uint32_t>(size));
    for (std::size_t i = 0; i < size; ++i) write_byte(w, static_cast<std::uint8_t>(text[i]));
    w.running_status = 0;
}

void write_delta_time(MidiWriter& w) {
    while (w.pending_ticks > max_delta_time) {
        write_variable_length(w, max_delta_time);
        write_byte(w, meta_status);
        write_byte(w, meta_text);
        write_byte(w, 0x00);
        w.running_status = 0;
        w.pending_ticks -= max_delta_time;
    }
    write_variable_length(w, static_cast<std::uint32_t>(w.pending_ticks));
    w.pending_ticks = 0;
}

void write_event_by_bytes(MidiWriter& w, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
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

void patch_track_length(MidiWriter& w) {
    flush_writer(w);
    const std::uint64_t length = w.flushed - midi_header_size;
    if (length > 0xFFFFFFFFu) {  // a track this long cannot be described
        w.failed = true;
        return;
    }
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(length >> 24),
        static_cast<std::uint8_t>(length >> 16),
        static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length),
    };
    if (!w.failed && !w.sink->overwrite(track_length_offset, bytes, sizeof bytes)) w.failed = true;
}

}  // namespace regtune
