// Reading MIDI files back in the tests: a parser into events, and a text dump
// of one event a line ("tick +delta status data...") that makes a failed
// whole-file comparison readable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace regtune::test {

using Bytes = std::vector<std::uint8_t>;

struct MidiEvent {
    std::uint64_t tick = 0;  // absolute time
    std::uint32_t delta = 0;
    std::uint8_t delta_bytes = 0;    // length of the delta time in the file
    std::uint8_t status = 0;         // the effective status, running status applied
    bool status_written = false;     // the status byte was in the file
    std::vector<std::uint8_t> data;  // data bytes; for meta events: type, length (1-4 bytes), payload
};

struct ParsedMidi {
    bool ok = false;
    std::string error;              // why the file is not well formed
    std::uint32_t tempo = 0;        // of the first set-tempo event
    std::vector<MidiEvent> events;  // every track event, the tempo and end of track included
};

// Parses a format-0 file as this converter writes it, checking its structure.
ParsedMidi parse_midi(const Bytes& file);

// The payload of a meta event: its data after the type and the length.
std::string meta_payload(const MidiEvent& ev);

// The same without keeping the events: `visit` sees each one as it is read
// (one object, refilled each time), which keeps long files cheap. The result
// holds no events.
ParsedMidi walk_midi(const Bytes& file, const std::function<void(const MidiEvent&)>& visit);

// "tick +delta ST DD DD" lines for the events from `first` on.
std::string dump_events(const std::vector<MidiEvent>& events, std::size_t first = 0);

// The dump of the events after the prologue and channel set-up, which take
// `setup_events` events after the tempo.
std::string dump_after_setup(const Bytes& file, std::size_t setup_events);

// The tracks of a format 1 file, each read as the one track of a file.
std::vector<ParsedMidi> read_tracks(const Bytes& file);

std::string hex(const Bytes& bytes);
Bytes from_hex(const std::string& text);

}  // namespace regtune::test
