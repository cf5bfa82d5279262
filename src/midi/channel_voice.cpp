#include "midi/channel_voice.h"

#include "chips/opll.h"
#include "chips/pitch_table.h"
#include "driver/run.h"

namespace regtune {

namespace {

constexpr std::uint8_t control_change = 0xB0;
constexpr std::uint8_t note_on = 0x90;
constexpr std::uint8_t pitch_bend = 0xE0;
constexpr std::uint8_t program_change = 0xC0;
constexpr std::uint8_t controller_bank_select = 0;
constexpr std::uint8_t controller_volume = 7;
constexpr std::uint8_t no_data = 0xFF;

constexpr std::uint8_t psg_tone_program = 80;   // Lead 1 (square)
constexpr std::uint8_t psg_noise_program = 81;  // Lead 2 (sawtooth)
constexpr std::uint8_t scc_program = 87;        // Lead 8 (bass + lead)
constexpr std::uint8_t drum_channel = 9;

std::uint8_t status(std::uint8_t kind, std::uint8_t channel) {
    return static_cast<std::uint8_t>(kind + channel);
}

void write_volume(Run& run, std::uint8_t channel, std::uint8_t value) {
    write_event(run.writer, status(control_change, channel), controller_volume, value);
}

}  // namespace

void set_volume(Run& run, std::uint8_t channel, std::uint8_t value) {
    if (run.channels.volume[channel] == value) return;
    write_volume(run, channel, value);
    run.channels.volume[channel] = value;
}

void note_off(Run& run, std::uint8_t channel) {
    const std::uint8_t note = run.channels.note[channel];
    if (note == 0) return;
    write_event(run.writer, status(note_on, channel), note, 0);
    run.channels.note[channel] = 0;
}

void set_note(Run& run, std::uint8_t channel, std::uint8_t note) {
    // Note 0 is how the cache records silence, so it cannot sound: a pitch
    // too low for MIDI ends the channel's note instead.
    if (note == 0) {
        note_off(run, channel);
        return;
    }
    if (run.channels.note[channel] == note) return;
    note_off(run, channel);
    write_event(run.writer, status(note_on, channel), note, note_velocity);
    run.channels.note[channel] = note;
}

void set_bend(Run& run, std::uint8_t channel, std::uint16_t bend) {
    if (run.channels.bend[channel] == bend || !run.settings.wheel_enabled) return;
    write_event(run.writer, status(pitch_bend, channel), static_cast<std::uint8_t>(bend & 0x7F),
                static_cast<std::uint8_t>(bend >> 7 & 0x7F));
    run.channels.bend[channel] = bend;
}

void set_program(Run& run, std::uint8_t channel, std::uint8_t program) {
    if (run.channels.program[channel] == program) return;
    write_event(run.writer, status(program_change, channel), program, no_data);
    run.channels.program[channel] = program;
}

void set_period(Run& run, std::uint8_t channel, std::uint16_t key) {
    run.channels.pitch_key[channel] = key;
    if (!run.channels.gate[channel]) return;
    if (key < lowest_sounding_key) {
        note_off(run, channel);
        return;
    }
    const PitchEntry& entry = pitch_table[key];
    set_note(run, channel, static_cast<std::uint8_t>(entry.note));
    set_bend(run, channel, entry.bend);
}

void set_level(Run& run, std::uint8_t channel, int level) {
    set_volume(run, channel, volume_for_level(level));
}

void set_gate(Run& run, std::uint8_t channel, std::uint8_t off) {
    const std::uint8_t open = off == 0 ? 1 : 0;
    if (run.channels.gate[channel] == open) return;
    run.channels.gate[channel] = open;
    if (open) {
        set_period(run, channel, run.channels.pitch_key[channel]);
    } else {
        note_off(run, channel);
    }
}

void write_channel_setup(Run& run) {
    const RunSettings& s = run.settings;
    if (s.psg_enabled) {
        for (std::uint8_t ch = 10; ch <= 15; ++ch) {
            write_event(run.writer, status(control_change, ch), controller_bank_select, 1);
        }
        for (std::uint8_t ch = 10; ch <= 12; ++ch) set_program(run, ch, psg_tone_program);
        for (std::uint8_t ch = 13; ch <= 15; ++ch) set_program(run, ch, psg_noise_program);
    }
    if (s.scc_enabled) {
        for (std::uint8_t ch = 0; ch <= 4; ++ch) set_program(run, ch, scc_program);
    }
    if (s.opll_enabled) {
        for (std::uint8_t ch = 0; ch <= 8; ++ch) set_program(run, ch, opll_program_map[0]);
    }
    for (std::uint8_t ch = 10; ch <= 15; ++ch) write_volume(run, ch, 0);
    if (s.scc_enabled) {
        for (std::uint8_t ch = 0; ch <= 4; ++ch) write_volume(run, ch, 0);
    }
    if (s.opll_enabled) {
        for (std::uint8_t ch = 0; ch <= 8; ++ch) write_volume(run, ch, 0);
        write_volume(run, drum_channel, 127);
    }
}

}  // namespace regtune
