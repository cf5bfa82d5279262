/*
 * Reads a converted MIDI file in one pass and gathers what is wrong with it as lines of text.
 * check_conversion settles the status first, so the log is known to have a full header before
 * check_midi and its helpers index into it. check_midi then passes each event from walk_midi to
 * EventChecks::visit, which judges it against the notes and counts held in that object. After the
 * last event, the state left there shows wrong total time and notes that never ended. A violation
 * does not stop the pass; only a file that fails to parse gives one line in place of the rest.
 */
#include "support/midi_check.h"

#include <array>
#include <cstdio>

#include "input/chip_choice.h"

namespace regtune::test {

namespace {

constexpr std::size_t header_size = 16;
constexpr int ticks_per_interrupt = 4;
// The largest number that four bytes of 7 bits each can hold, 28 bits in all.
constexpr std::uint32_t longest_delta = 0x0FFFFFFF;
constexpr std::uint8_t meta = 0xFF;
constexpr std::uint8_t meta_text = 0x01;
constexpr std::uint8_t meta_end_of_track = 0x2F;
constexpr std::uint8_t meta_tempo = 0x51;
// Channels are counted from 0 here, as in the low half of a status byte, so this is the tenth.
constexpr int drum_channel = 9;
// The percussion keys of the five rhythm sounds.
constexpr std::array<std::uint8_t, 5> drum_keys = {42, 49, 47, 40, 36};
// The keys the PSG's noise is struck on with -drums.
constexpr std::array<std::uint8_t, 4> psg_drum_keys = {42, 38, 45, 36};

// The PSG's noise is struck as drums: -drums with the PSG converted.
bool psg_drums(const Options& options) {
    return options.drums && (resolve_chips(options, InputFormat::sound_log, 0) & chip_psg) != 0;
}

// The interrupt frequency the tempo must stand for.
std::int32_t effective_ifreq(const Bytes& log, const Options& options) {
    // The option wins over the header. The header's frequency byte counts only in version 16 and
    // from 10 up: 60 stays 60, while 5, or any value in another version, gives 50. The result is
    // therefore never zero, which check_tempo needs because it divides by it.
    if (options.ifreq != 0) return options.ifreq;
    const std::int32_t from_header = log[4] == 16 ? log[5] : 0;
    return from_header < 10 || from_header > 1000 ? 50 : from_header;
}

// Counts the fewest bytes that can carry the value at 7 bits a byte. Zero still takes one; 200 is
// not below 0x80, is shifted down to 1 and takes two.
int vlq_length(std::uint32_t value) {
    int length = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++length;
    }
    return length;
}

// Builds the head of a message, such as "event 3 at tick 480 (90 3C 40): ", to which the caller
// adds the violation. With two numbers of 20 digits the first part is 59 characters, so the buffer
// holds it.
std::string describe(const MidiEvent& ev, std::size_t index) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "event %zu at tick %llu (%02X", index, static_cast<unsigned long long>(ev.tick),
                  ev.status);
    std::string text = buf;
    for (std::uint8_t d : ev.data) {
        std::snprintf(buf, sizeof buf, " %02X", d);
        text += buf;
    }
    return text + "): ";
}

// The position found in drum_keys is also the index into Notes::drums, so key 36 gives 4. The two
// arrays must keep the same order.
int drum_index(std::uint8_t key) {
    for (std::size_t i = 0; i < drum_keys.size(); ++i) {
        if (drum_keys[i] == key) return static_cast<int>(i);
    }
    return -1;
}

// Which chips may write on a MIDI channel of a sound log's conversion (the
// chips the library resolves the options to). Channels 10-15 without the
// PSG get their volume 0 at the start and nothing else.
// With the PSG's noise as drums, the percussion channel is the PSG's too
// and the noise channels 13-15 get nothing at all, not even their set-up.
bool channel_enabled(int channel, const Options& options) {
    const unsigned chips = resolve_chips(options, InputFormat::sound_log, 0);
    if (channel <= 4) return (chips & (chip_scc | chip_opll)) != 0;
    // This has to come before the test for channels up to 9, which would refuse the percussion
    // channel whenever the OPLL is off.
    if (channel == drum_channel && psg_drums(options)) return true;
    if (channel <= 9) return (chips & chip_opll) != 0;
    if (channel >= 13 && psg_drums(options)) return false;
    return (chips & chip_psg) != 0;
}

// Controller 7 is the channel volume. The channel's first event may be this one even when its chip
// is off; visit checks that it is the first.
bool is_silent_setup(const MidiEvent& ev, int channel) {
    return channel >= 10 && ev.tick == 0 && ev.status == 0xB0 + channel && ev.data.size() == 2 && ev.data[0] == 7 &&
           ev.data[1] == 0;
}

// From unknown, a drum may start or be released without a violation, since the first rhythm update
// can release a drum that was never struck.
enum class Drum { unknown, off, on };

// The notes sounding as the events are read.
struct Notes {
    std::array<int, 16> sounding;  // the note of each channel but 9, -1 for none
    std::array<Drum, 5> drums;     // before the first rhythm update: unknown
    // With the PSG's drums beside the rhythm, which may strike one key
    // together: the strikes of each key not yet released.
    bool counted = false;
    std::array<int, 128> struck{};
    Notes() {
        sounding.fill(-1);
        drums.fill(Drum::unknown);
    }
};

bool is_psg_drum_key(std::uint8_t key) {
    for (std::uint8_t k : psg_drum_keys) {
        if (k == key) return true;
    }
    return false;
}

// Every strike of a key is released once; a release with none to end is
// the rhythm section's first update, on one of its keys.
void count_drum(Notes& notes, const MidiEvent& ev, std::size_t i, std::vector<std::string>& out) {
    const std::uint8_t key = ev.data[0];
    if (drum_index(key) < 0 && !is_psg_drum_key(key)) {
        out.push_back(describe(ev, i) + "not a rhythm sound's key");
        return;
    }
    // Keys 42 and 36 belong to both sets of drums, so an on/off state would lose a strike. Two
    // strikes of 36 bring the count to 2 and need two releases.
    int& count = notes.struck[key];
    if (ev.data[1] != 0) {
        ++count;
    } else if (count > 0) {
        --count;
    } else if (drum_index(key) < 0) {
        // Only keys 38 and 45 get here, the ones the PSG's drums do not share with the rhythm
        // sounds.
        out.push_back(describe(ev, i) + "note-off for a drum that is not sounding");
    }
}

void check_drum(Notes& notes, const MidiEvent& ev, std::size_t i, std::vector<std::string>& out) {
    if (notes.counted) {
        count_drum(notes, ev, i, out);
        return;
    }
    const int drum = drum_index(ev.data[0]);
    if (drum < 0) {
        out.push_back(describe(ev, i) + "not a rhythm sound's key");
        return;
    }
    // A note-on with velocity 0 is the release; visit turns real note-off events away before they
    // get here.
    const bool starts = ev.data[1] != 0;
    Drum& state = notes.drums[static_cast<std::size_t>(drum)];
    if (starts && state == Drum::on) out.push_back(describe(ev, i) + "drum started while it sounds");
    if (!starts && state == Drum::off) out.push_back(describe(ev, i) + "note-off for a drum that is not sounding");
    // The state follows the event even after a violation, so later events are judged by what the
    // file last said.
    state = starts ? Drum::on : Drum::off;
}

// Each channel but the percussion one holds a single note at a time, so one number per channel is
// enough to pair starts with releases.
void check_note(Notes& notes, const MidiEvent& ev, std::size_t i, std::vector<std::string>& out) {
    const int channel = ev.status & 0x0F;
    if (channel == drum_channel) {
        check_drum(notes, ev, i, out);
        return;
    }
    int& sounding = notes.sounding[static_cast<std::size_t>(channel)];
    if (ev.data[1] != 0) {
        if (sounding >= 0) {
            out.push_back(describe(ev, i) + "note started while note " + std::to_string(sounding) +
                          " sounds on the channel");
        }
        sounding = ev.data[0];
    } else if (sounding != ev.data[0]) {
        // Also reached when the channel is silent, as -1 equals no key. A note that does sound is
        // left in place and still has to be released.
        out.push_back(describe(ev, i) + "note-off for a note that is not sounding");
    } else {
        sounding = -1;
    }
}

// The data begin with the type and the length, so a size of 2 means an event with no payload.
// Tempo is accepted only as the first event, where check_tempo has already looked at its contents.
void check_meta(const MidiEvent& ev, std::size_t i, std::vector<std::string>& out) {
    const std::uint8_t type = ev.data[0];
    if (type == meta_tempo && i == 0) return;
    if (type == meta_end_of_track && ev.data.size() == 2) return;
    if (type == meta_text && ev.data.size() == 2) {
        // Only a gap too long for one delta time is carried by empty text events.
        if (ev.delta != longest_delta) out.push_back(describe(ev, i) + "empty text event that carries no long gap");
        return;
    }
    out.push_back(describe(ev, i) + "unexpected meta event");
}

void check_tempo(const MidiEvent& first, const Bytes& log, const Options& options, std::vector<std::string>& out) {
    if (first.status != meta || first.delta != 0 || first.data.size() != 5 || first.data[0] != meta_tempo) {
        out.push_back(describe(first, 0) + "the track does not start with the tempo");
        return;
    }
    const std::uint32_t tempo = static_cast<std::uint32_t>(first.data[2]) << 16 | first.data[3] << 8 | first.data[4];
    // A quarter note is 120 ticks, or 30 interrupts of 4 ticks, hence 30,000,000 microseconds
    // divided by the frequency, rounded down. 50 gives 600000 and 60 gives 500000.
    const std::uint32_t expected = 30000000u / static_cast<std::uint32_t>(effective_ifreq(log, options));
    if (tempo != expected) {
        out.push_back("tempo " + std::to_string(tempo) + " where " + std::to_string(expected) + " belongs");
    }
}

// The checks that look at one event at a time, in file order.
struct EventChecks {
    // The log, the options and the list are held by reference and must outlive this object.
    const Bytes& log;
    const Options& options;
    std::vector<std::string>& out;
    Notes notes;
    std::array<int, 16> events_on_channel{};
    std::size_t index = 0;
    std::uint64_t last_tick = 0;

    EventChecks(const Bytes& l, const Options& o, std::vector<std::string>& violations)
        : log(l), options(o), out(violations) {
        // Chosen before the first event, because the two ways of following drums keep separate
        // state and cannot be switched midway.
        notes.counted = psg_drums(o);
    }

    void visit(const MidiEvent& ev) {
        const std::size_t i = index++;
        last_tick = ev.tick;
        if (i == 0) check_tempo(ev, log, options, out);
        if (ev.delta_bytes != vlq_length(ev.delta)) out.push_back(describe(ev, i) + "delta time not minimal");
        if (ev.status == meta) {
            check_meta(ev, i, out);
            // A meta event has no channel; going on would take the low half of FF for channel 15.
            return;
        }
        const int kind = ev.status >> 4;
        const int channel = ev.status & 0x0F;
        // Only note-on, controller, program change and pitch bend pass.
        if (kind != 0x9 && kind != 0xB && kind != 0xC && kind != 0xE) {
            out.push_back(describe(ev, i) + "unexpected kind of event");
            return;
        }
        const int nth = events_on_channel[static_cast<std::size_t>(channel)]++;
        // The excuse covers just the first event of a channel. Channels 13-15 lose it when the
        // PSG's noise is played as drums.
        const bool silent_setup = nth == 0 && is_silent_setup(ev, channel) && !(channel >= 13 && psg_drums(options));
        if (!channel_enabled(channel, options) && !silent_setup) {
            out.push_back(describe(ev, i) + "event on a channel of a chip that is not enabled");
        }
        if (kind == 0x9) check_note(notes, ev, i, out);
    }
};

}  // namespace

// The order decides which status is expected when several things are wrong: bad options come
// before a bad log. The size test also guards the header bytes read after it.
Status expected_status(const Bytes& log, const Options& options) {
    if (!chip_choice_valid(options)) return Status::bad_options;
    // At 2 the tempo is 15,000,000, which fits the three bytes of a tempo event; at 1 it would be
    // 30,000,000, which does not.
    if (options.ifreq != 0 && (options.ifreq < 2 || options.ifreq > 65537)) return Status::bad_options;
    if (log.size() < header_size || log[0] != 'P' || log[1] != 'S' || log[2] != 'G') return Status::not_a_sound_log;
    if (log[4] > 16) return Status::unsupported_version;
    return Status::ok;
}

// The codes 255, 254 10, 7 56, 255 count 1 + 10 + 0 + 1 = 12 interrupts, which is 48 ticks.
std::uint64_t counted_ticks(const Bytes& log) {
    std::uint64_t interrupts = 0;
    std::size_t at = header_size;
    while (at < log.size()) {
        const std::uint8_t code = log[at];
        if (code == 255) {
            interrupts += 1;
            at += 1;
            continue;
        }
        if (at + 1 >= log.size()) break;  // cut short by the end
        if (code == 254) interrupts += log[at + 1];
        // The value is stepped over together with its code, so a value of 254 or 255 is never
        // taken for a timing code.
        at += 2;
    }
    return interrupts * ticks_per_interrupt;
}

std::vector<std::string> check_midi(const Bytes& log, const Options& options, const Bytes& midi_bytes) {
    std::vector<std::string> out;
    EventChecks checks(log, options, out);
    const ParsedMidi midi = walk_midi(midi_bytes, [&](const MidiEvent& ev) { checks.visit(ev); });
    // The violations found before the parser gave up are dropped in favour of its reason.
    if (!midi.ok) return {"not a well-formed MIDI file: " + midi.error};

    const std::uint64_t ticks = counted_ticks(log);
    // The last event of a well-formed file is the end of track, so its tick is the length of the
    // whole track.
    if (checks.last_tick != ticks) {
        out.push_back("the delta times add up to " + std::to_string(checks.last_tick) + " ticks where the log counts " +
                      std::to_string(ticks));
    }
    const Notes& notes = checks.notes;
    for (std::size_t ch = 0; ch < notes.sounding.size(); ++ch) {
        if (notes.sounding[ch] >= 0) {
            out.push_back("note " + std::to_string(notes.sounding[ch]) + " on channel " + std::to_string(ch) +
                          " still sounding at the end of track");
        }
    }
    // These counts stay zero unless drums are counted, and the states below stay unknown when they
    // are, so just one of the two loops can report.
    for (std::size_t key = 0; key < notes.struck.size(); ++key) {
        if (notes.struck[key] > 0) out.push_back("drum " + std::to_string(key) + " still sounding at the end of track");
    }
    for (std::size_t d = 0; d < notes.drums.size(); ++d) {
        if (notes.drums[d] == Drum::on) {
            out.push_back("drum " + std::to_string(drum_keys[d]) + " still sounding at the end of track");
        }
    }
    return out;
}

std::vector<std::string> check_conversion(const Bytes& log, const Options& options, Status status, const Bytes& midi) {
    const Status expected = expected_status(log, options);
    // A wrong status ends the check, as the output can only be judged once it is known whether
    // there should be any.
    if (status != expected) {
        return {"status " + std::to_string(static_cast<int>(status)) + " where " +
                std::to_string(static_cast<int>(expected)) + " belongs"};
    }
    if (status != Status::ok) {
        if (!midi.empty()) return {"a refused conversion wrote " + std::to_string(midi.size()) + " bytes"};
        return {};
    }
    return check_midi(log, options, midi);
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace regtune::test
