// Channel voice layer: turns channel-level requests from the chip translators
// (pitch key, gate, level, program) into MIDI channel events, writing an event
// only when the channel's note, bend, volume or program actually changes.
//
// Events, channel n = 0-15 (9 is the percussion channel):
//   B0+n 07 v     channel volume          B0+n 00 01   bank select (set-up only)
//   90+n k 64     note on, velocity 100   90+n k 00    note off
//   E0+n lo hi    pitch bend, 14 bits     C0+n p       program change
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace regtune {

struct Run;

constexpr int midi_channels = 16;
constexpr std::uint16_t bend_centre = 8192;
constexpr std::uint8_t note_velocity = 100;
constexpr std::uint16_t lowest_sounding_key = 10;  // keys 0-9 silence a channel

// The layer's cache, one entry per MIDI channel.
struct ChannelState {
    std::array<std::uint16_t, midi_channels> pitch_key{};  // last key given, gate open or not
    std::array<std::uint8_t, midi_channels> note{};        // sounding note, 0 for none
    std::array<std::uint16_t, midi_channels> bend = make_centred();
    std::array<std::uint8_t, midi_channels> volume{};      // last channel volume written
    std::array<std::uint8_t, midi_channels> gate{};        // 1 while tone enabled or key on
    std::array<std::uint8_t, midi_channels> program{};     // last program written

    static constexpr std::array<std::uint16_t, midi_channels> make_centred() {
        std::array<std::uint16_t, midi_channels> bends{};
        bends.fill(bend_centre);
        return bends;
    }
};

void set_volume(Run& run, std::uint8_t channel, std::uint8_t value);
void note_off(Run& run, std::uint8_t channel);
void set_note(Run& run, std::uint8_t channel, std::uint8_t note);
void set_bend(Run& run, std::uint8_t channel, std::uint16_t bend);
void set_program(Run& run, std::uint8_t channel, std::uint8_t program);
void set_period(Run& run, std::uint8_t channel, std::uint16_t key);
// A chip level 0-15 (15 loudest), or an envelope level L of 0-30 given as -(L + 1).
void set_level(Run& run, std::uint8_t channel, int level);
void set_gate(Run& run, std::uint8_t channel, std::uint8_t off);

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

// Bank select, programs and zero volumes for the enabled chips, at time 0.
void write_channel_setup(Run& run);

}  // namespace regtune
