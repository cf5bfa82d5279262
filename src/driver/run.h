// Everything one conversion owns: its settings, the MIDI writer, the channel
// voice layer's cache, the register mirrors of the three chips, the envelope
// and the input reader. A fresh Run is a fresh conversion; nothing outlives it.
#pragma once

#include <array>
#include <cstdint>

#include "chips/envelope.h"
#include "driver/sound_log.h"
#include "midi/midi_writer.h"
#include "regtune/regtune.h"

namespace regtune {

struct RunSettings {
    int psg_enabled = 1;
    int scc_enabled = 0;
    int opll_enabled = 0;
    int wheel_enabled = 1;
    std::int32_t ifreq = 0;  // interrupts per second; 0 until settled
    // Step the envelope tick by tick instead of skipping idle ticks, and
    // translate every register write, repeated ones too: the reference the
    // fast paths are checked against.
    bool reference_conversion = false;
};

// The channel voice layer's cache (midi/channel_voice.h), one entry per MIDI
// channel.
struct ChannelState {
    std::array<std::uint16_t, midi_channels> pitch_key{};  // last key given, gate open or not
    std::array<std::uint8_t, midi_channels> note{};        // sounding note, 0 for none
    std::array<std::uint16_t, midi_channels> bend = make_centred();
    std::array<std::uint8_t, midi_channels> volume{};   // last channel volume written
    std::array<std::uint8_t, midi_channels> gate{};     // 1 while tone enabled or key on
    std::array<std::uint8_t, midi_channels> program{};  // last program written

    static constexpr std::array<std::uint16_t, midi_channels> make_centred() {
        std::array<std::uint16_t, midi_channels> bends{};
        bends.fill(bend_centre);
        return bends;
    }
};

// The last value written to each register of each chip; the register maps
// are in chips/psg.h, chips/scc.h and chips/opll.h, whose translators read
// and write these mirrors.
constexpr int psg_registers = 14;
constexpr int opll_registers = 0x40;

struct PsgMirror {
    std::array<std::uint8_t, psg_registers> reg{};
    std::uint16_t written = 0;  // bit r: register r has been written
};

struct SccMirror {
    std::array<std::uint8_t, 16> reg{};  // registers 0x80-0x8F by their low four bits
};

struct OpllMirror {
    std::array<std::uint8_t, opll_registers> reg{};
};

struct RegisterMirror {
    PsgMirror psg;
    SccMirror scc;
    OpllMirror opll;
};

// The OPLL translator's rhythm section.
struct OpllState {
    std::uint8_t rhythm_mode = 0;      // 0x20 while rhythm mode is on
    std::uint8_t rhythm_state = 0x80;  // drum key bits last applied, 0x80 before the first
};

struct Run {
    RunSettings settings;
    MidiWriter writer;
    ChannelState channels;
    RegisterMirror register_mirror;
    EnvelopeState envelope;
    OpllState opll;
    SoundLogReader reader;
    unsigned chips_written = 0;  // chip_* bits: the chips the records wrote to
};

RunSettings settings_from(const Options& options);

// The whole conversion on a fresh run whose settings are filled in: header
// checks, the interrupt frequency, the MIDI prologue, the body, the silencing
// at its end, the end of track and the track length.
Status run_conversion(Run& run, Source& input, Sink& output);

}  // namespace regtune
