// Channel voice layer: turns channel-level requests from the chip translators
// (pitch key, gate, level, program) into MIDI channel events, writing an event
// only when the channel's note, bend, volume or program actually changes. Its
// cache, ChannelState, lives in the run. The requests are small and made for
// nearly every register write, so they are defined here, where the
// translators can take them in.
//
// Events, channel n = 0-15 (9 is the percussion channel):
//   B0+n 07 v     channel volume          B0+n 00 01   bank select (set-up only)
//   90+n k 64     note on, velocity 100   90+n k 00    note off
//   E0+n lo hi    pitch bend, 14 bits     C0+n p       program change
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chips/pitch_table.h"
#include "driver/run.h"
#include "midi/midi_writer.h"

namespace regtune {

constexpr std::uint8_t note_velocity = 100;
constexpr std::uint16_t lowest_sounding_key = 10;  // keys 0-9 silence a channel

constexpr std::uint8_t status_control_change = 0xB0;
constexpr std::uint8_t status_note_on = 0x90;
constexpr std::uint8_t status_pitch_bend = 0xE0;
constexpr std::uint8_t status_program_change = 0xC0;
constexpr std::uint8_t controller_bank_select = 0;
constexpr std::uint8_t controller_volume = 7;

constexpr std::uint8_t channel_status(std::uint8_t kind, std::uint8_t channel) {
    return static_cast<std::uint8_t>(kind + channel);
}

// The channel volume a level gives: a chip level 1-15 gives
// 127 - 16 (15 - level) / 3, an envelope level L (passed as -(L + 1)) gives
// 7 + 4 L, and level 0 gives 0.
constexpr std::uint8_t level_volume(int level) {
    if (level == 0) return 0;
    if (level > 0) return static_cast<std::uint8_t>(127 - (16 * (15 - level)) / 3);
    return static_cast<std::uint8_t>(127 - 4 * (level + 31));
}

constexpr int lowest_level = -31;
constexpr int highest_level = 15;

// The same, as a table indexed by level - lowest_level.
constexpr std::array<std::uint8_t, highest_level - lowest_level + 1> level_volumes = [] {
    std::array<std::uint8_t, highest_level - lowest_level + 1> volumes{};
    for (int level = lowest_level; level <= highest_level; ++level) {
        volumes[static_cast<std::size_t>(level - lowest_level)] = level_volume(level);
    }
    return volumes;
}();

constexpr std::uint8_t volume_for_level(int level) {
    return level_volumes[static_cast<std::size_t>(level - lowest_level)];
}

inline void set_volume(Run& run, std::uint8_t channel, std::uint8_t value) {
    if (run.channels.volume[channel] == value) return;
    write_event(run.writer, channel_status(status_control_change, channel), controller_volume, value);
    run.channels.volume[channel] = value;
}

// The same volume on two channels, as the tone and the noise of a PSG
// channel always have: both events in one step when both change.
inline void set_volumes(Run& run, std::uint8_t first, std::uint8_t second, std::uint8_t value) {
    ChannelState& c = run.channels;
    if (c.volume[first] != value && c.volume[second] != value) {
        write_event_pair(run.writer, channel_status(status_control_change, first), controller_volume, value,
                         channel_status(status_control_change, second), controller_volume, value);
        c.volume[first] = value;
        c.volume[second] = value;
        return;
    }
    set_volume(run, first, value);
    set_volume(run, second, value);
}

inline void note_off(Run& run, std::uint8_t channel) {
    const std::uint8_t note = run.channels.note[channel];
    if (note == 0) return;
    write_event(run.writer, channel_status(status_note_on, channel), note, 0);
    run.channels.note[channel] = 0;
}

inline void set_note(Run& run, std::uint8_t channel, std::uint8_t note) {
    // Note 0 is how the cache records silence, so it cannot sound: a pitch
    // too low for MIDI ends the channel's note instead.
    if (note == 0) {
        note_off(run, channel);
        return;
    }
    if (run.channels.note[channel] == note) return;
    note_off(run, channel);
    write_event(run.writer, channel_status(status_note_on, channel), note, note_velocity);
    run.channels.note[channel] = note;
}

inline void set_bend(Run& run, std::uint8_t channel, std::uint16_t bend) {
    if (run.channels.bend[channel] == bend || !run.settings.wheel_enabled) return;
    write_event(run.writer, channel_status(status_pitch_bend, channel), static_cast<std::uint8_t>(bend & 0x7F),
                static_cast<std::uint8_t>(bend >> 7 & 0x7F));
    run.channels.bend[channel] = bend;
}

inline void set_program(Run& run, std::uint8_t channel, std::uint8_t program) {
    constexpr std::uint8_t no_data = 0xFF;  // a program change has one data byte
    if (run.channels.program[channel] == program) return;
    write_event(run.writer, channel_status(status_program_change, channel), program, no_data);
    run.channels.program[channel] = program;
}

inline void set_period(Run& run, std::uint8_t channel, std::uint16_t key) {
    run.channels.pitch_key[channel] = key;
    if (!run.channels.gate[channel]) return;
    if (key < lowest_sounding_key) {
        note_off(run, channel);
        return;
    }
    const PitchEntry& entry = run.channels.pitch_tables[channel][key];
    set_note(run, channel, static_cast<std::uint8_t>(entry.note));
    set_bend(run, channel, entry.bend);
}

// A chip level 0-15 (15 loudest), or an envelope level L of 0-30 given as -(L + 1).
inline void set_level(Run& run, std::uint8_t channel, int level) { set_volume(run, channel, volume_for_level(level)); }

inline void set_gate(Run& run, std::uint8_t channel, std::uint8_t off) {
    const std::uint8_t open = off == 0 ? 1 : 0;
    if (run.channels.gate[channel] == open) return;
    run.channels.gate[channel] = open;
    if (open) {
        set_period(run, channel, run.channels.pitch_key[channel]);
    } else {
        note_off(run, channel);
    }
}

// Bank select, programs and zero volumes for the enabled chips, at time 0.
void write_channel_setup(Run& run);

}  // namespace regtune
