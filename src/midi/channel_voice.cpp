/*
 * Writes the MIDI events that prepare the channels of a run: programs for each enabled chip first,
 * then starting volumes. Melodic channels start at volume 0, so their notes stay silent until a
 * later volume event.
 */
#include "midi/channel_voice.h"

#include "chips/opll.h"

namespace regtune {

namespace {

constexpr std::uint8_t psg_tone_program = 80;   // Lead 1 (square)
constexpr std::uint8_t psg_noise_program = 81;  // Lead 2 (sawtooth)
constexpr std::uint8_t scc_program = 87;        // Lead 8 (bass + lead)
constexpr std::uint8_t drum_channel = 9;

// Compares with no earlier volume, so a repeated value is written again.
void write_volume(Run& run, std::uint8_t channel, std::uint8_t value) {
    write_event(run.writer, channel_status(status_control_change, channel), controller_volume, value);
}

}  // namespace

void write_channel_setup(Run& run) {
    const RunSettings& s = run.settings;
    if (s.psg_enabled) {
        // A bank select takes effect at the next program change, so it precedes the programs.
        for (std::uint8_t ch = 10; ch <= 15; ++ch) {
            write_event(run.writer, channel_status(status_control_change, ch), controller_bank_select, 1);
        }
        for (std::uint8_t ch = 10; ch <= 12; ++ch) set_program(run, ch, psg_tone_program);
        for (std::uint8_t ch = 13; ch <= 15; ++ch) set_program(run, ch, psg_noise_program);
    }
    if (s.scc_enabled) {
        for (std::uint8_t ch = 0; ch <= 4; ++ch) set_program(run, ch, scc_program);
    }
    // With the SCC also enabled, channels 0-4 are requested twice, this program last.
    if (s.opll_enabled) {
        for (std::uint8_t ch = 0; ch <= 8; ++ch) set_program(run, ch, opll_program_map[0]);
    }
    // Written even when the PSG is disabled.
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
