// Channel voice layer: turns channel-level requests from the chip translators
// (pitch key, gate, level, program, drum) into MIDI channel events, writing
// an event only when the channel's note, bend, volume or program actually
// changes. It owns the MIDI writer, its cache of every channel, the pitch-bend
// setting and the passing of time: the layers above move the clock only
// through pass_ticks. It knows the writer and the pitch entries, nothing of
// the chips; the requests are small and made for nearly every register
// write, so they are defined here, where the translators can take them in.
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
    return level == 0 ? 0 : static_cast<std::uint8_t>(127 - (16 * (highest_chip_level - level)) / 3);
}

// The same as a table, for the requests.
constexpr std::array<std::uint8_t, highest_chip_level + 1> chip_level_volumes = [] {
    std::array<std::uint8_t, highest_chip_level + 1> volumes{};
    for (int level = 0; level <= highest_chip_level; ++level) volumes[level] = chip_level_volume(level);
    return volumes;
}();

// The channel volume of an envelope level 0-30 (30 loudest): 7 + 4 level.
constexpr std::uint8_t envelope_level_volume(int level) { return static_cast<std::uint8_t>(7 + 4 * level); }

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

    MidiWriter& writer() { return writer_; }
    const MidiWriter& writer() const { return writer_; }

    // The table the pitch keys of `channel` are looked up in from now on.
    void use_pitch_table(std::uint8_t channel, const PitchEntry* table) { table_[channel] = table; }

    // Time passes: the next event comes `ticks` ticks after the last.
    void pass_ticks(std::uint64_t ticks) { writer_.pending_ticks += ticks; }

    // The last key given to the channel, gate open or not.
    std::uint16_t pitch_key(std::uint8_t channel) const { return pitch_key_[channel]; }
    std::uint8_t note(std::uint8_t channel) const { return note_[channel]; }
    std::uint16_t bend(std::uint8_t channel) const { return bend_[channel]; }
    std::uint8_t volume(std::uint8_t channel) const { return volume_[channel]; }
    std::uint8_t program(std::uint8_t channel) const { return program_[channel]; }
    bool gate_open(std::uint8_t channel) const { return gate_[channel]; }

    // The channel's pitch: sounds at once while the gate is open, else when it opens.
    REGTUNE_HOT void set_pitch_key(std::uint8_t channel, std::uint16_t key) {
        pitch_key_[channel] = key;
        if (!gate_[channel]) return;
        if (key < lowest_sounding_key) {
            note_off(channel);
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
    void play_as_drums(std::uint8_t drums) {
        drum_status_ = writer_.tracks != nullptr ? channel_status(status_track_drums, drums)
                                                 : channel_status(status_note_on, drums);
    }
    // The percussion channel's volume at the start, in the drums' track.
    void write_drums_start_volume(std::uint8_t drums, std::uint8_t value) {
        const std::uint8_t kind = writer_.tracks != nullptr ? status_track_drums_control : status_control_change;
        write_event(writer_, channel_status(kind, drums), controller_volume, value);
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

    // Ends the sounding note, if any, leaving the gate as it is.
    REGTUNE_HOT void note_off(std::uint8_t channel) {
        const std::uint8_t note = note_[channel];
        if (note == 0) return;
        write_event(writer_, channel_status(status_note_on, channel), note, 0);
        note_[channel] = 0;
    }

    void set_program(std::uint8_t channel, std::uint8_t program) {
        if (program_[channel] == program) return;
        write_event(writer_, channel_status(status_program_change, channel), program);
        program_[channel] = program;
    }

    // A percussion sound struck (velocity 1-127) or released (velocity 0) on
    // `key`; drums keep no cache.
    void set_drum(std::uint8_t channel, std::uint8_t key, std::uint8_t velocity) {
        write_event(writer_, channel_status(status_note_on, channel), key, velocity);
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
            write_event(writer_, drum_status_, key, volume_[channel]);
            note_[channel] = key;
        } else if (!sounds) {
            release_drum(channel);
        }
    }
    void release_drum(std::uint8_t channel) {
        if (note_[channel] == 0) return;
        write_event(writer_, drum_status_, note_[channel], 0);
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
            note_off(channel);
            return;
        }
        if (note_[channel] == note) return;
        note_off(channel);
        write_event(writer_, channel_status(status_note_on, channel), note, note_velocity);
        note_[channel] = note;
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

    MidiWriter writer_;
    bool wheel_;  // pitch bends are written
    std::array<const PitchEntry*, midi_channels> table_{};
    std::uint8_t drum_status_ = 0;  // a drum voice's strikes, on the percussion channel
    std::array<std::uint16_t, midi_channels> pitch_key_{};
    std::array<std::uint8_t, midi_channels> note_{};  // sounding note, 0 for none
    std::array<std::uint16_t, midi_channels> bend_ = centred();
    std::array<std::uint8_t, midi_channels> volume_{};   // last channel volume written
    std::array<bool, midi_channels> gate_{};             // open while tone enabled or key on
    std::array<std::uint8_t, midi_channels> program_{};  // last program written
};

}  // namespace regtune
