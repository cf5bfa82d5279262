// Channel voice layer: turns channel-level requests from the chip translators
// (pitch key, gate, level, program, drum) into MIDI channel events, writing
// an event only when the channel's note, bend, volume or program actually
// changes. It owns the MIDI writer, its cache of every channel, the pitch-bend
// setting and the passing of time: the layers above move the clock only
// through pass_ticks. It knows the writer and the pitch entries, nothing of
// the chips; the requests are small and made for nearly every register
// write, so they are defined here, where the translators can take them in.
//
// Settling (start_settling): a register log changes a channel in steps that
// the chip plays for a few microseconds only, such as a period's low byte
// before its high byte, or an F-number before its block. Once settling, the
// events of a tick say only how each melodic channel at its end differs from
// the end of the tick before: its note, program, volume and bend. A note
// sounding before and after the tick is struck again only when its key went
// off within the tick (a gate closed, or a note ended by the chip's level),
// as a key-off and key-on restarts an OPLL's envelope; a pitch that passes
// through other notes, or through one too low to sound, and comes back
// leaves it sounding. Drums are written as they come.
//
// Events, channel n = 0-15:
//   B0+n 07 v     channel volume          B0+n 00 b    bank select
//   90+n k 64     note on, velocity 100   90+n k 00    note off
//   E0+n lo hi    pitch bend, 14 bits     C0+n p       program change
//   90+n k v      a drum struck at velocity v (0: released)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "midi/midi_writer.h"
#include "midi/pitch_entry.h"

namespace regtune {

constexpr std::uint8_t note_velocity = 100;
constexpr std::uint16_t lowest_sounding_key = 10;  // keys 0-9 silence a channel

constexpr std::uint8_t controller_bank_select = 0;
constexpr std::uint8_t controller_volume = 7;
// Registered parameters: 101 and 100 select one, 6 and 38 give its value.
constexpr std::uint8_t controller_data_entry = 6;
constexpr std::uint8_t controller_data_entry_fine = 38;
constexpr std::uint8_t controller_parameter_fine = 100;
constexpr std::uint8_t controller_parameter = 101;
constexpr std::uint8_t parameter_bend_range = 0;
constexpr std::uint8_t parameter_none = 127;  // in both: no parameter selected

constexpr int highest_chip_level = 15;
constexpr int highest_envelope_level = 30;

// The channel volume of a chip level 0-15 (15 loudest): 127 - 16 (15 - level) / 3,
// and 0 for level 0.
constexpr std::uint8_t chip_level_volume(int level) {
    return level == 0 ? std::uint8_t{0} : static_cast<std::uint8_t>(127 - (16 * (highest_chip_level - level)) / 3);
}

// The same as a table, for the requests.
constexpr std::array<std::uint8_t, highest_chip_level + 1> chip_level_volumes = [] {
    std::array<std::uint8_t, highest_chip_level + 1> volumes{};
    for (int level = 0; level <= highest_chip_level; ++level) volumes[level] = chip_level_volume(level);
    return volumes;
}();

// The channel volume of an envelope level 0-30 (30 loudest): 7 + 4 level.
constexpr std::uint8_t envelope_level_volume(int level) { return static_cast<std::uint8_t>(7 + 4 * level); }

// Takes bytes and keeps none.
class DiscardSink final : public Sink {
public:
    bool write(const std::uint8_t* /*data*/, std::size_t /*size*/) override { return true; }
    bool overwrite(std::uint64_t /*offset*/, const std::uint8_t* /*data*/, std::size_t /*size*/) override {
        return true;
    }
};

// The channel volumes a channel's levels are written as: one for each fixed
// level 0-15 and one for each envelope level 0-30.
struct LevelVolumes {
    std::array<std::uint8_t, highest_chip_level + 1> level;
    std::array<std::uint8_t, highest_envelope_level + 1> envelope;
};

// The rule above, for every channel unless told otherwise.
constexpr LevelVolumes default_level_volumes = [] {
    LevelVolumes v{};
    v.level = chip_level_volumes;
    for (int level = 0; level <= highest_envelope_level; ++level) v.envelope[level] = envelope_level_volume(level);
    return v;
}();

// A drum's channel volume change that may strike it again while it sounds:
// a fixed level strikes again when it rises, an envelope started over always
// does, an envelope's own steps never do.
enum class DrumLevel : std::uint8_t { fixed, restart, envelope };

class VoiceLayer {
public:
    // Every channel looks its pitch keys up in `table` until told otherwise.
    VoiceLayer(const PitchEntry* table, bool wheel) : wheel_(wheel) { table_.fill(table); }

    // The MIDI file's writer.
    MidiWriter& writer() { return settled_ ? *settled_ : writer_; }
    const MidiWriter& writer() const { return settled_ ? *settled_ : writer_; }

    // The table the pitch keys of `channel` are looked up in from now on.
    void use_pitch_table(std::uint8_t channel, const PitchEntry* table) { table_[channel] = table; }

    // Time passes: the next event comes `ticks` ticks after the last.
    REGTUNE_HOT void pass_ticks(std::uint64_t ticks) {
        if (settled_ != nullptr) [[unlikely]] {
            settle_ticks(ticks);
            return;
        }
        writer_.pending_ticks += ticks;
    }

    // From now on the melodic channels are written once a tick, as they
    // stand at its end (see the top of this file). The file's writer moves
    // out of the layer, which keeps writing its events as before, into a
    // writer of its own that only gathers the tick's events and lets them go;
    // at the end of each tick the layer writes into the file how its cache
    // differs from what stood at the end of the tick before.
    void start_settling() {
        settled_ = std::make_unique<MidiWriter>(writer_);
        writer_.sink = &discard_;
        writer_.tracks = nullptr;
        writer_.pending_ticks = 0;
        writer_.running_status = 0;
        writer_.failed = writer_.too_long = false;
        writer_.flushed = writer_.used = 0;
        shown_note_ = note_;
        shown_bend_ = bend_;
        shown_volume_ = volume_;
        shown_program_ = program_;
        keyed_off_ = 0;
    }

    // The tick's outcome, written now: at the end of the music.
    void write_settled() {
        if (settled_ != nullptr) settle_ticks(0);
    }

    // The last key given to the channel, gate open or not.
    std::uint16_t pitch_key(std::uint8_t channel) const { return pitch_key_[channel]; }
    std::uint8_t note(std::uint8_t channel) const { return note_[channel]; }
    std::uint16_t bend(std::uint8_t channel) const { return bend_[channel]; }
    std::uint8_t volume(std::uint8_t channel) const { return volume_[channel]; }
    std::uint8_t program(std::uint8_t channel) const { return program_[channel]; }
    bool gate_open(std::uint8_t channel) const { return gate_[channel]; }

    // The notes struck so far in the file: note-ons of velocity above 0,
    // drums included, in all and as a set of the channels that had one (bit
    // n: channel n). Settling, those of the ticks' outcomes, which leave out
    // a note that starts and ends within one tick.
    std::uint64_t notes_struck() const {
        std::uint64_t notes = 0;
        for (const std::uint64_t n : file_struck()) notes += n;
        return notes;
    }
    std::uint16_t channels_struck() const {
        const auto& struck = file_struck();
        unsigned channels = 0;
        for (std::size_t c = 0; c < struck.size(); ++c) channels |= struck[c] != 0 ? 1u << c : 0u;
        return static_cast<std::uint16_t>(channels);
    }
    // The same for the tracks of a format 1 file after the first: bit n
    // for channel n, whose drum voices strike on a track of their own, bit
    // 16 (see midi/tracks.h).
    std::uint32_t tracks_struck() const {
        const std::uint32_t channels = channels_struck();
        const std::uint32_t drums = (channels & drum_voices_) != 0 ? std::uint32_t{1} << midi_channels : 0;
        return (channels & ~std::uint32_t{drum_voices_}) | drums;
    }

    // The channel's pitch: sounds at once while the gate is open, else when it opens.
    REGTUNE_HOT void set_pitch_key(std::uint8_t channel, std::uint16_t key) {
        pitch_key_[channel] = key;
        if (!gate_[channel]) return;
        if (key < lowest_sounding_key) {
            pitch_off(channel);
            return;
        }
        const PitchEntry& entry = table_[channel][key];
        set_note(channel, static_cast<std::uint8_t>(entry.note));
        set_bend(channel, entry.bend);
    }

    // An open gate lets the channel's pitch sound (tone enabled, key on).
    REGTUNE_HOT void set_gate(std::uint8_t channel, bool open) {
        if (gate_[channel] == open) return;
        gate_[channel] = open;
        if (open) {
            set_pitch_key(channel, pitch_key_[channel]);
        } else {
            note_off(channel);
        }
    }

    // A chip's level, 0-15, or an envelope's, 0-30, as the channel volume
    // that the chip's table gives it (by default the rule above). Each chip
    // holds the table its levels are written by, read as the constant rule
    // was.
    void set_level(std::uint8_t channel, int level, const LevelVolumes& volumes = default_level_volumes) {
        set_volume(channel, volumes.level[level]);
    }
    void set_envelope_level(std::uint8_t channel, int level, const LevelVolumes& volumes = default_level_volumes) {
        set_volume(channel, volumes.envelope[level]);
    }

    // The same level on two channels, as the tone and the noise of a PSG
    // channel always have.
    void set_levels(std::uint8_t first, std::uint8_t second, int level,
                    const LevelVolumes& volumes = default_level_volumes) {
        set_volumes(first, second, volumes.level[level]);
    }
    void set_envelope_levels(std::uint8_t first, std::uint8_t second, int level,
                             const LevelVolumes& volumes = default_level_volumes) {
        set_volumes(first, second, volumes.envelope[level]);
    }

    // Drum voices: channels whose pitch key is a percussion key, struck on
    // the percussion channel `drums` in place of notes of their own, through
    // set_drum_key, set_drum_gate and set_drum_level only. A drum voice's
    // gate and volume are kept as any channel's but never written: its drum
    // is struck, with the volume as the velocity, once the gate is open and
    // the volume above 0, and released when either goes; `note` holds the
    // key struck. In a format 1 file the drums of these voices have a track
    // of their own (see midi/tracks.h), so they are written with the status
    // that marks them there.
    // `voices`: the drum voices (bit n: channel n).
    void play_as_drums(std::uint8_t drums, std::uint16_t voices) {
        drum_status_ = writer_.tracks != nullptr ? channel_status(status_track_drums, drums)
                                                 : channel_status(status_note_on, drums);
        drum_voices_ = voices;
    }
    // The percussion channel's volume at the start, in the drums' track.
    void write_drums_start_volume(std::uint8_t drums, std::uint8_t value) {
        const std::uint8_t kind = writer_.tracks != nullptr ? status_track_drums_control : status_control_change;
        write_event(writer(), channel_status(kind, drums), controller_volume, value);
    }
    void set_drum_key(std::uint8_t channel, std::uint8_t key) { pitch_key_[channel] = key; }
    void set_drum_gate(std::uint8_t channel, bool open) {
        if (gate_[channel] == open) return;
        gate_[channel] = open;
        sound_drum(channel);
    }
    void set_drum_level(std::uint8_t channel, int level, DrumLevel kind, const LevelVolumes& volumes) {
        const std::uint8_t value = kind == DrumLevel::envelope ? volumes.envelope[level] : volumes.level[level];
        const std::uint8_t before = volume_[channel];
        volume_[channel] = value;
        const bool again = kind == DrumLevel::restart || (kind == DrumLevel::fixed && value > before);
        if (again && value != 0) release_drum(channel);
        sound_drum(channel);
    }

    // Ends the sounding note, if any, leaving the gate as it is: a key-off.
    REGTUNE_HOT void note_off(std::uint8_t channel) {
        const std::uint8_t note = note_[channel];
        if (note == 0) return;
        write_event(writer_, channel_status(status_note_on, channel), note, 0);
        note_[channel] = 0;
        keyed_off_ |= std::uint32_t{1} << channel;
    }

    void set_program(std::uint8_t channel, std::uint8_t program) {
        if (program_[channel] == program) return;
        write_event(writer_, channel_status(status_program_change, channel), program);
        program_[channel] = program;
    }

    // A percussion sound struck (velocity 1-127) or released (velocity 0) on
    // `key`; drums keep no cache.
    void set_drum(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
        write_event(writer(), channel_status(status_note_on, channel), key, velocity);
        if (velocity != 0) {
            ++struck_[channel];
            ++outcome_struck_[channel];
        }
    }

    // The set-up at the start of a file: a bank select, and the volume a
    // channel starts at, written whatever the cache holds and left out of it.
    void select_bank(std::uint8_t channel, std::uint8_t bank) {
        write_event(writer_, channel_status(status_control_change, channel), controller_bank_select, bank);
    }
    void write_start_volume(std::uint8_t channel, std::uint8_t value) {
        write_event(writer_, channel_status(status_control_change, channel), controller_volume, value);
    }
    // The pitch-bend range, registered parameter 0: `semitones` and 0 cents,
    // then no parameter selected, so that no later data entry can change it.
    // Nothing where no bends are written.
    void set_bend_range(std::uint8_t channel, std::uint8_t semitones) {
        if (!wheel_) return;
        const std::uint8_t status = channel_status(status_control_change, channel);
        write_event(writer_, status, controller_parameter, parameter_bend_range);
        write_event(writer_, status, controller_parameter_fine, parameter_bend_range);
        write_event(writer_, status, controller_data_entry, semitones);
        write_event(writer_, status, controller_data_entry_fine, 0);
        write_event(writer_, status, controller_parameter, parameter_none);
        write_event(writer_, status, controller_parameter_fine, parameter_none);
    }

private:
    // A drum voice struck or released as its gate and volume now stand.
    void sound_drum(std::uint8_t channel) {
        const bool sounds = gate_[channel] && volume_[channel] != 0;
        if (sounds && note_[channel] == 0) {
            const auto key = static_cast<std::uint8_t>(pitch_key_[channel]);
            // Drums are written as they come, settling too.
            write_event(writer(), drum_status_, key, volume_[channel]);
            note_[channel] = key;
            ++struck_[channel];
            ++outcome_struck_[channel];
        } else if (!sounds) {
            release_drum(channel);
        }
    }
    void release_drum(std::uint8_t channel) {
        if (note_[channel] == 0) return;
        write_event(writer(), drum_status_, note_[channel], 0);
        note_[channel] = 0;
    }

    REGTUNE_HOT void set_volume(std::uint8_t channel, std::uint8_t value) {
        if (volume_[channel] == value) return;
        write_event(writer_, channel_status(status_control_change, channel), controller_volume, value);
        volume_[channel] = value;
    }

    // Both events in one step when both change.
    REGTUNE_HOT void set_volumes(std::uint8_t first, std::uint8_t second, std::uint8_t value) {
        if (volume_[first] != value && volume_[second] != value) {
            write_event_pair(writer_, channel_status(status_control_change, first), controller_volume, value,
                             channel_status(status_control_change, second), controller_volume, value);
            volume_[first] = value;
            volume_[second] = value;
            return;
        }
        set_volume(first, value);
        set_volume(second, value);
    }

    REGTUNE_HOT void set_note(std::uint8_t channel, std::uint8_t note) {
        // Note 0 is how the cache records silence, so it cannot sound: a pitch
        // too low for MIDI ends the channel's note instead.
        if (note == 0) {
            pitch_off(channel);
            return;
        }
        if (note_[channel] == note) return;
        pitch_off(channel);
        write_event(writer_, channel_status(status_note_on, channel), note, note_velocity);
        note_[channel] = note;
        ++struck_[channel];
    }

    // Ends the sounding note, if any, for a new pitch or one that cannot
    // sound: no key-off.
    REGTUNE_HOT void pitch_off(std::uint8_t channel) {
        const std::uint8_t note = note_[channel];
        if (note == 0) return;
        write_event(writer_, channel_status(status_note_on, channel), note, 0);
        note_[channel] = 0;
    }

    // A tick ends after `ticks` more (none at the end of the music).
    [[gnu::noinline]] void settle_ticks(std::uint64_t ticks) {
        MidiWriter& out = *settled_;
        if (writer_.used != 0 || writer_.flushed != 0) {
            writer_.used = 0;
            writer_.flushed = 0;
            writer_.running_status = 0;
            // At most five events a channel, each of at most four bytes.
            constexpr std::size_t most = 5 * midi_channels * 4;
            if (out.pending_ticks < 0x80 && out.buffer.size() - out.used >= most) [[likely]] {
                EventRun run(out);
                write_outcome(run);
                run.close(out);
            } else {
                EventCalls calls{out};
                write_outcome(calls);
            }
            shown_note_ = note_;
            shown_bend_ = bend_;
            shown_volume_ = volume_;
            shown_program_ = program_;
        }
        keyed_off_ = 0;
        out.pending_ticks += ticks;
    }

    // A tick's outcome through write_event, for a long delta time or a
    // buffer nearly full.
    struct EventCalls {
        MidiWriter& w;
        void event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
            write_event(w, status, data1, data2);
        }
        void program(std::uint8_t status, std::uint8_t program) { write_event(w, status, program); }
    };

    // A tick's outcome stored straight into a buffer with room for all of
    // it: the first event at the pending ticks (a one-byte delta time), the
    // others at 0, with running status as write_event keeps it.
    class EventRun {
    public:
        explicit EventRun(MidiWriter& w)
            : p_(w.buffer.data() + w.used),
              start_(p_),
              running_(w.running_status),
              delta_(static_cast<std::uint8_t>(w.pending_ticks)) {}
        void event(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
            p_[0] = delta_;
            p_[1] = status;
            p_ += status != running_ ? 2 : 1;
            p_[0] = data1;
            p_[1] = data2;
            p_ += 2;
            delta_ = 0;
            running_ = status;
        }
        // A program change always carries its status and ends running status.
        void program(std::uint8_t status, std::uint8_t program) {
            p_[0] = delta_;
            p_[1] = status;
            p_[2] = program;
            p_ += 3;
            delta_ = 0;
            running_ = 0;
        }
        void close(MidiWriter& w) const {
            if (p_ == start_) return;
            w.used += static_cast<std::size_t>(p_ - start_);
            w.pending_ticks = 0;
            w.running_status = running_;
        }

    private:
        std::uint8_t* p_;
        std::uint8_t* const start_;
        std::uint8_t running_;
        std::uint8_t delta_;
    };

    // How the channels at the end of the tick differ from the end of the
    // tick before: the notes that ended, then the programs, the volumes and
    // the bends, then the notes struck, so that each note starts with what it
    // plays with.
    template <typename Out>
    REGTUNE_HOT void write_outcome(Out& out) {
        std::uint32_t struck = 0;
        // A drum voice's note and volume are its drum's, written as they come.
        const std::uint32_t melodic = ~std::uint32_t{drum_voices_};
        for (std::uint32_t m = (changed_channels(note_, shown_note_) | keyed_off_) & melodic; m != 0; m &= m - 1) {
            const auto channel = static_cast<std::uint8_t>(__builtin_ctz(m));
            const std::uint8_t note = note_[channel];
            const std::uint8_t shown = shown_note_[channel];
            const bool strike = note != 0 && (note != shown || (keyed_off_ >> channel & 1) != 0);
            if (shown != 0 && (note == 0 || strike)) out.event(channel_status(status_note_on, channel), shown, 0);
            struck |= strike ? std::uint32_t{1} << channel : 0;
        }
        for (std::uint32_t m = changed_channels(program_, shown_program_); m != 0; m &= m - 1) {
            const auto channel = static_cast<std::uint8_t>(__builtin_ctz(m));
            out.program(channel_status(status_program_change, channel), program_[channel]);
        }
        for (std::uint32_t m = changed_channels(volume_, shown_volume_) & melodic; m != 0; m &= m - 1) {
            const auto channel = static_cast<std::uint8_t>(__builtin_ctz(m));
            out.event(channel_status(status_control_change, channel), controller_volume, volume_[channel]);
        }
        for (std::uint32_t m = changed_channels(bend_, shown_bend_); m != 0; m &= m - 1) {
            const auto channel = static_cast<std::uint8_t>(__builtin_ctz(m));
            const std::uint16_t bend = bend_[channel];
            out.event(channel_status(status_pitch_bend, channel), static_cast<std::uint8_t>(bend & 0x7F),
                      static_cast<std::uint8_t>(bend >> 7 & 0x7F));
        }
        for (; struck != 0; struck &= struck - 1) {
            const auto channel = static_cast<std::uint8_t>(__builtin_ctz(struck));
            out.event(channel_status(status_note_on, channel), note_[channel], note_velocity);
            ++outcome_struck_[channel];
        }
    }

    const std::array<std::uint64_t, midi_channels>& file_struck() const {
        return settled_ != nullptr ? outcome_struck_ : struck_;
    }

    // Bit c set where channel c's entries differ: sixteen at once where
    // the processor compares vectors, eight bytes at a time otherwise.
    static std::uint32_t changed_channels(const std::array<std::uint8_t, midi_channels>& a,
                                          const std::array<std::uint8_t, midi_channels>& b) {
#if defined(__SSE2__)
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data()));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data()));
        return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
#else
        std::uint32_t mask = 0;
        for (std::size_t half = 0; half < 2; ++half) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            std::memcpy(&x, a.data() + 8 * half, 8);
            std::memcpy(&y, b.data() + 8 * half, 8);
            std::uint64_t t = x ^ y;
            t |= t >> 4;
            t |= t >> 2;
            t |= t >> 1;
            t &= 0x0101010101010101;  // bit 8i: byte i differs
            // Gathers bit 8i at bit 56 + i.
            mask |= static_cast<std::uint32_t>((t * 0x0102040810204080) >> 56) << (8 * half);
        }
        return mask;
#endif
    }
    static std::uint32_t changed_channels(const std::array<std::uint16_t, midi_channels>& a,
                                          const std::array<std::uint16_t, midi_channels>& b) {
#if defined(__SSE2__)
        const auto* pa = reinterpret_cast<const __m128i*>(a.data());
        const auto* pb = reinterpret_cast<const __m128i*>(b.data());
        const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(pa), _mm_loadu_si128(pb));
        const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
        return ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) & 0xFFFF;
#else
        std::uint32_t mask = 0;
        for (std::size_t quarter = 0; quarter < 4; ++quarter) {
            std::uint64_t x = 0;
            std::uint64_t y = 0;
            std::memcpy(&x, a.data() + 4 * quarter, 8);
            std::memcpy(&y, b.data() + 4 * quarter, 8);
            std::uint64_t t = x ^ y;
            t |= t >> 8;
            t |= t >> 4;
            t |= t >> 2;
            t |= t >> 1;  // bit 16i: entry i differs
            const auto bits = static_cast<std::uint32_t>((t & 1) | (t >> 15 & 2) | (t >> 30 & 4) | (t >> 45 & 8));
            mask |= bits << (4 * quarter);
        }
        return mask;
#endif
    }

    REGTUNE_HOT void set_bend(std::uint8_t channel, std::uint16_t bend) {
        if (bend_[channel] == bend || !wheel_) return;
        write_event(writer_, channel_status(status_pitch_bend, channel), static_cast<std::uint8_t>(bend & 0x7F),
                    static_cast<std::uint8_t>(bend >> 7 & 0x7F));
        bend_[channel] = bend;
    }

    static constexpr std::array<std::uint16_t, midi_channels> centred() {
        std::array<std::uint16_t, midi_channels> bends{};
        bends.fill(bend_centre);
        return bends;
    }

    MidiWriter writer_;  // the file's, or, settling, the tick's (see start_settling)
    bool wheel_;         // pitch bends are written
    std::array<const PitchEntry*, midi_channels> table_{};
    std::uint8_t drum_status_ = 0;   // a drum voice's strikes, on the percussion channel
    std::uint16_t drum_voices_ = 0;  // the channels that are drum voices (bit n: channel n)
    std::array<std::uint16_t, midi_channels> pitch_key_{};
    std::array<std::uint8_t, midi_channels> note_{};  // sounding note, 0 for none
    std::array<std::uint16_t, midi_channels> bend_ = centred();
    std::array<std::uint8_t, midi_channels> volume_{};   // last channel volume written
    std::array<bool, midi_channels> gate_{};             // open while tone enabled or key on
    std::array<std::uint8_t, midi_channels> program_{};  // last program written
    std::array<std::uint64_t, midi_channels> struck_{};  // note-ons of velocity above 0
    std::uint32_t keyed_off_ = 0;                        // channels a key-off ended a note of
    // Settling: the file's writer; writer_ then gathers a tick's events and
    // lets them go to discard_. What stood at the end of the last tick.
    std::unique_ptr<MidiWriter> settled_;
    DiscardSink discard_;
    std::array<std::uint8_t, midi_channels> shown_note_{};
    std::array<std::uint16_t, midi_channels> shown_bend_{};
    std::array<std::uint8_t, midi_channels> shown_volume_{};
    std::array<std::uint8_t, midi_channels> shown_program_{};
    // Settling: the note-ons of velocity above 0 of the file, drums included.
    std::array<std::uint64_t, midi_channels> outcome_struck_{};
};

}  // namespace regtune
