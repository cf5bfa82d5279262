/*
 * Parses a MIDI file of one track in a single forward pass, and turns events and bytes into text
 * and back. walk_midi does the reading: it compares the fixed header, then takes a delta time, a
 * status and the data of each event, hands the event to the caller's function and stops at the
 * first fault. parse_midi collects those events, and read_tracks puts a one-track header before
 * each track of a larger file so that the same reader can take it. The dump functions work on the
 * collected events.
 */
#include "support/midi_dump.h"

#include <cstdio>
#include <utility>

namespace regtune::test {

namespace {

// The highest byte comes first. The caller makes sure that four bytes are there.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Program change and channel pressure carry one data byte, the other channel messages two.
// walk_midi sorts out statuses from F0 up before asking.
int data_bytes_for(std::uint8_t status) {
    switch (status >> 4) {
    case 0xC:
    case 0xD: return 1;
    default: return 2;
    }
}

// Reads a variable-length number at `at` and moves past it: 7 bits a byte,
// high bit set on every byte but the last, at most four bytes. Returns an
// empty string, or why the number is not one.
std::string read_variable_length(const Bytes& file, std::size_t& at, std::uint32_t& value, int& length,
                                 const char* what) {
    // The bytes 81 48 give 1, then 1 * 128 + 72 = 200, with a length of 2.
    value = 0;
    length = 0;
    for (;;) {
        if (at >= file.size()) return std::string(what) + " cut short";
        const std::uint8_t b = file[at++];
        value = value << 7 | (b & 0x7F);
        // Tested before the high bit, so a fifth byte is refused whatever it holds, and an
        // accepted value fits in 28 bits.
        if (++length > 4) return std::string(what) + " longer than four bytes";
        if (!(b & 0x80)) return {};
    }
}

}  // namespace

ParsedMidi walk_midi(const Bytes& file, const std::function<void(const MidiEvent&)>& visit) {
    ParsedMidi out;
    // Returns a copy of the result so far, so a tempo read before the fault is kept.
    auto fail = [&](const std::string& why) {
        out.ok = false;
        out.error = why;
        return out;
    };
    // Format 0, one track and 120 ticks to the quarter note, then the name of the track chunk. The
    // four bytes of the track's length follow at 18 and are compared on their own, which makes 22
    // bytes before the first event.
    static const Bytes header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 120, 'M', 'T', 'r', 'k'};
    if (file.size() < 22) return fail("shorter than the header");
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (file[i] != header[i]) return fail("header byte " + std::to_string(i) + " differs");
    }
    // The one track must reach exactly to the end of the file, so bytes after it or a second chunk
    // are refused here.
    if (be32(file, 18) != file.size() - 22) return fail("track length is not the file size minus 22");
    std::size_t at = 22;
    std::uint64_t tick = 0;
    // The status a following event may leave out; 0 means there is none to reuse.
    std::uint8_t running = 0;
    bool ended = false;
    MidiEvent ev;
    while (at < file.size()) {
        if (ended) return fail("an event after the end of track");
        ev.status_written = false;
        ev.data.clear();
        std::uint32_t delta = 0;
        int length = 0;
        if (std::string why = read_variable_length(file, at, delta, length, "delta time"); !why.empty())
            return fail(why);
        if (at >= file.size()) return fail("event missing after a delta time");
        ev.delta = delta;
        ev.delta_bytes = static_cast<std::uint8_t>(length);
        tick += delta;
        ev.tick = tick;
        if (file[at] & 0x80) {
            ev.status = file[at++];
            ev.status_written = true;
        } else {
            if (running == 0) return fail("data byte where a status byte belongs");
            // The byte is not consumed, since it is already the first data byte of this event.
            ev.status = running;
        }
        if (ev.status == 0xFF) {
            // FF, the type, the length as a variable-length number, the data.
            if (at >= file.size()) return fail("meta event cut short");
            // The position of the type is kept because the event's data start there. FF 51 03 09
            // 27 C0 is stored as 51 03 09 27 C0, and its last three bytes make a tempo of 600000.
            const std::size_t start = at++;
            const std::uint8_t type = file[start];
            std::uint32_t len = 0;
            int len_bytes = 0;
            if (std::string why = read_variable_length(file, at, len, len_bytes, "meta length"); !why.empty()) {
                return fail(why);
            }
            // Compared with the bytes left rather than by adding to the position, so a huge length
            // cannot wrap around. The position is never past the end here.
            if (len > file.size() - at) return fail("meta event cut short");
            // The event's data are its bytes after FF, the length as written.
            ev.data.assign(file.begin() + static_cast<long>(start), file.begin() + static_cast<long>(at + len));
            at += len;
            // A meta event cancels running status, so the next channel event must write its own.
            running = 0;
            if (type == 0x2F) ended = true;
            if (type == 0x51 && len == 3 && out.tempo == 0) {
                out.tempo = static_cast<std::uint32_t>(ev.data[2]) << 16 | ev.data[3] << 8 | ev.data[4];
            }
        } else if (ev.status >= 0xF0) {
            return fail("system message in the track");
        } else {
            const int n = data_bytes_for(ev.status);
            for (int i = 0; i < n; ++i) {
                if (at >= file.size()) return fail("channel event cut short");
                // Without this test, an event one byte short would swallow the next status and put
                // everything after it out of step.
                if (file[at] & 0x80) return fail("status byte where a data byte belongs");
                ev.data.push_back(file[at++]);
            }
            // Running status is kept only after events with two data bytes; after a program change
            // or channel pressure the next event must write its status.
            running = (ev.status >> 4) == 0xC || (ev.status >> 4) == 0xD ? 0 : ev.status;
        }
        visit(ev);
    }
    if (!ended) return fail("no end of track");
    out.ok = true;
    return out;
}

// The events are gathered outside the result, as walk_midi returns none. When the file is faulty,
// those read before the fault are still handed back.
ParsedMidi parse_midi(const Bytes& file) {
    std::vector<MidiEvent> events;
    ParsedMidi out = walk_midi(file, [&](const MidiEvent& ev) { events.push_back(ev); });
    out.events = std::move(events);
    return out;
}

std::string meta_payload(const MidiEvent& ev) {
    // Starts after the type and passes the length bytes that have the high bit set; the step below
    // passes the last one. For 51 03 09 27 C0 the payload starts at index 2.
    std::size_t at = 1;
    while (at < ev.data.size() && (ev.data[at] & 0x80)) ++at;
    ++at;
    // Data that end before the length does have no payload.
    if (at > ev.data.size()) return {};
    return std::string(ev.data.begin() + static_cast<long>(at), ev.data.end());
}

std::string dump_events(const std::vector<MidiEvent>& events, std::size_t first) {
    std::string text;
    char buf[32];
    for (std::size_t i = first; i < events.size(); ++i) {
        const MidiEvent& ev = events[i];
        std::snprintf(buf, sizeof buf, "%llu +%u %02X", static_cast<unsigned long long>(ev.tick), ev.delta, ev.status);
        text += buf;
        for (std::uint8_t d : ev.data) {
            std::snprintf(buf, sizeof buf, " %02X", d);
            text += buf;
        }
        text += '\n';
    }
    return text;
}

std::vector<ParsedMidi> read_tracks(const Bytes& file) {
    std::vector<ParsedMidi> tracks;
    // The tracks start after the 14 bytes of the file header. Each takes 8 bytes for its name and
    // length and then its data, so a first track of 20 bytes puts the second at 42.
    std::size_t at = 14;
    while (at + 8 <= file.size()) {
        const std::size_t length = std::size_t{file[at + 4]} << 24 | std::size_t{file[at + 5]} << 16 |
                                   std::size_t{file[at + 6]} << 8 | file[at + 7];
        // This header is the one walk_midi insists on. The file's own division is not looked at,
        // so ticks are reported as they stand in the track.
        Bytes single = from_hex("4D 54 68 64 00 00 00 06 00 00 00 01 00 78");
        single.insert(single.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                      file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length));
        tracks.push_back(parse_midi(single));
        at += 8 + length;
    }
    return tracks;
}

std::string dump_after_setup(const Bytes& file, std::size_t setup_events) {
    const ParsedMidi midi = parse_midi(file);
    if (!midi.ok) return "not a MIDI file: " + midi.error + "\n";
    // The 1 is the tempo event: with 18 set-up events the dump begins at index 19.
    return dump_events(midi.events, 1 + setup_events);
}

std::string hex(const Bytes& bytes) {
    std::string text;
    char buf[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += buf;
    }
    return text;
}

// Characters that are not hex digits are skipped wherever they stand, so spacing is free, even
// inside a byte. A single digit left at the end is dropped: "4D 5" gives only 4D.
Bytes from_hex(const std::string& text) {
    Bytes bytes;
    int nibbles = 0;
    int value = 0;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) continue;
        value = value << 4 | v;
        if (++nibbles == 2) {
            bytes.push_back(static_cast<std::uint8_t>(value));
            nibbles = 0;
            value = 0;
        }
    }
    return bytes;
}

}  // namespace regtune::test
