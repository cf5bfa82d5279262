// Prints what our own MIDI parser reads in a file, as one JSON object, for
// the cross-check against another parser (tests/mido_check.py):
//   {"type": 0, "tracks": 1, "ticks_per_beat": 120, "tempo": 600000,
//    "note_events": 12, "ticks": 480}
// A file the parser rejects gives {"error": "..."} and exit status 1.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "support/midi_dump.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: %s <midi file>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const regtune::test::Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const regtune::test::ParsedMidi midi = regtune::test::parse_midi(file);
    if (!in.is_open() || !midi.ok) {
        std::printf("{\"error\": \"%s\"}\n", in.is_open() ? midi.error.c_str() : "cannot be read");
        return 1;
    }
    unsigned long long note_events = 0;
    for (const regtune::test::MidiEvent& ev : midi.events) {
        if (ev.status >> 4 == 0x8 || ev.status >> 4 == 0x9) ++note_events;
    }
    std::printf(
        "{\"type\": %d, \"tracks\": %d, \"ticks_per_beat\": %d, \"tempo\": %u, \"note_events\": %llu, "
        "\"ticks\": %llu}\n",
        file[8] << 8 | file[9], file[10] << 8 | file[11], file[12] << 8 | file[13], midi.tempo, note_events,
        static_cast<unsigned long long>(midi.events.back().tick));
    return 0;
}
