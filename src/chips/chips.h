// The one door from the input formats into the chips: the chip units, the
// voice layer they play through, and which chips are converted. An input
// format hands over register writes and the passing of interrupts; nothing
// else of the chips or the MIDI file is its concern.
#pragma once

#include <cstdint>

#include "chips/chip_levels.h"
#include "chips/opll.h"
#include "chips/pitch_table.h"
#include "chips/psg.h"
#include "chips/scc.h"
#include "chips/sn76489.h"
#include "midi/channel_voice.h"

namespace regtune {

// One interrupt of the source machine is 4 MIDI ticks.
constexpr int ticks_per_interrupt = 4;

struct ChipSettings {
    bool psg = true;
    bool scc = false;
    bool opll = false;
    bool sn76489 = false;    // on the PSG's channels, never with the PSG
    bool wheel = true;       // pitch bends are written
    bool bendrange = false;  // the pitch-bend range is set at the start
    // Notes and bends from the pitch each chip really plays (the SCC's
    // period + 1, the OPLL's clock / 72) in place of the default tables.
    bool chippitch = false;
    // Each tick's outcome only: the melodic channels as they stand when time
    // passes (VoiceLayer::start_settling).
    bool settle = false;
    // Volumes in each chip's own decibel steps (chips/chip_levels.h).
    bool chiplevel = false;
    // The PSG's noise struck as drums on the percussion channel.
    bool drums = false;
    // Step the envelope tick by tick instead of skipping idle ticks, and
    // translate every register write, repeated ones too: the reference the
    // fast paths are checked against.
    bool reference_conversion = false;
};

struct Chips {
    explicit Chips(const ChipSettings& s) : on(s), voices(pitch_table, s.wheel) {
        if (s.reference_conversion) psg.translate_every_write();
    }

    ChipSettings on;
    // chip_* bits: the chips written to, converted or not, by the writes
    // each chip counts (Psg::counts, Scc::counts, Opll::counts).
    unsigned written = 0;
    VoiceLayer voices;
    Psg psg;
    Scc scc;
    Opll opll;
    Sn76489 sn76489;

    // The set-up at time 0: the programs of every chip converted, then the
    // volumes. The PSG's MIDI channels start at volume 0 whether or not the
    // PSG is converted; an SN76489 takes the PSG's set-up. With the PSG's noise as drums, its noise channels
    // have no set-up, and the percussion channel's volume is set as the
    // OPLL's rhythm sets it.
    void start(std::int32_t ifreq) {
        psg.start(ifreq);
        if (on.chiplevel) use_chip_levels();
        const bool drums = on.psg && on.drums;
        if (drums) psg.play_noise_as_drums(voices);
        if (on.psg || on.sn76489) drums ? Psg::write_drum_programs(voices) : Psg::write_programs(voices);
        if (on.scc) Scc::write_programs(voices);
        if (on.opll) Opll::write_programs(voices);
        drums ? Psg::write_drum_start_volumes(voices) : Psg::write_start_volumes(voices);
        if (on.scc) Scc::write_start_volumes(voices);
        if (on.opll) Opll::write_start_volumes(voices);
        if (drums && !on.opll) {
            voices.write_drums_start_volume(channel_map.psg_drum_channel, channel_map.opll_drum_volume);
        }
        if (on.bendrange) write_bend_ranges();
        if (on.settle) voices.start_settling();
    }

    // Each chip's levels at the volumes of its own decibel steps.
    void use_chip_levels() {
        const ChipLevelVolumes levels = chip_level_volumes_for(on.psg || on.sn76489, on.scc, on.opll);
        psg.use_level_volumes(levels.psg);
        scc.use_level_volumes(levels.scc);
        opll.use_level_volumes(levels.opll);
        sn76489.use_level_volumes(levels.sn76489);
    }

    // The pitch-bend range for bends of 4096 units an octave, on every
    // channel that carries bends, from the lowest channel up: the SCC's or
    // the OPLL's melodic channels, then the PSG's.
    void write_bend_ranges() {
        constexpr std::uint8_t semitones = 24;
        if (on.scc) {
            for (const ChipVoice& v : channel_map.scc) voices.set_bend_range(v.channel, semitones);
        }
        if (on.opll) {
            for (const ChipVoice& v : channel_map.opll) voices.set_bend_range(v.channel, semitones);
        }
        if (on.psg || on.sn76489) {
            for (const ChipVoice& v : channel_map.psg_tone) voices.set_bend_range(v.channel, semitones);
            for (const ChipVoice& v : channel_map.psg_noise) {
                if (!on.drums) voices.set_bend_range(v.channel, semitones);
            }
        }
    }

    // A write that its chip does not count (Psg::counts ...) is not noted
    // in `written`; the chip ignores it too, so it is translated into
    // nothing. The note is taken without a branch of its own, which keeps
    // the record loop of a sound log in as many registers as before.
    // A PSG write that repeats the register needs no note: the first write
    // of a register is never a repeat, and the PSG finds repeats only in
    // registers written to it, so a PSG not converted finds none but
    // those of the I/O ports, which it does not count.
    REGTUNE_HOT void psg_write(std::uint8_t reg, std::uint8_t value) {
        if (psg.write_is_repeat(reg, value)) return;
        written |= Psg::counts(reg) ? unsigned{chip_psg} : 0u;
        if (on.psg) psg.write(voices, reg, value);
    }
    REGTUNE_HOT void scc_write(std::uint8_t reg, std::uint8_t value) {
        written |= Scc::counts(reg) ? unsigned{chip_scc} : 0u;
        if (on.scc) scc.write(voices, reg, value);
    }
    REGTUNE_HOT void opll_write(std::uint8_t reg, std::uint8_t value) {
        written |= Opll::counts(reg) ? unsigned{chip_opll} : 0u;
        if (on.opll) opll.write(voices, reg, value);
    }
    // Every byte written to an SN76489 is one to its sound.
    REGTUNE_HOT void sn76489_write(std::uint8_t value) {
        written |= chip_sn76489;
        if (on.sn76489) sn76489.write(voices, value);
    }

    // `count` interrupts have passed.
    REGTUNE_HOT void pass_interrupts(std::uint64_t count) {
        const std::uint64_t ticks = ticks_per_interrupt * count;
        if (on.psg) {
            psg.pass_ticks(voices, ticks, on.reference_conversion);
        } else {
            voices.pass_ticks(ticks);
        }
    }

    // Every chip converted switched off through its registers, ending every
    // note, at the tick the music ends on.
    void silence() {
        if (on.psg) psg.silence(voices);
        if (on.sn76489) sn76489.silence(voices);
        if (on.scc) scc.silence(voices);
        if (on.opll) opll.silence(voices);
        voices.write_settled();
    }

    // The pitch tables of chips at other clocks than an MSX's: each table
    // given (not null) serves every MIDI channel of its chip from now on (the
    // PSG's, those of the PSG's channels, whichever chip plays there).
    void use_pitch_tables(const PitchEntry* psg_table, const PitchEntry* scc_table, const PitchEntry* opll_table) {
        for (int ch = 0; ch < psg_channels && psg_table != nullptr; ++ch) {
            voices.use_pitch_table(psg_tone_channel(ch), psg_table);
            voices.use_pitch_table(psg_noise_channel(ch), psg_table);
        }
        for (int ch = 0; ch < scc_channels && scc_table != nullptr; ++ch) {
            voices.use_pitch_table(scc_channel(ch), scc_table);
        }
        for (int ch = 0; ch < opll_channels && opll_table != nullptr; ++ch) {
            voices.use_pitch_table(opll_channel(ch), opll_table);
        }
    }

    // The output has failed: no more input is wanted.
    bool output_failed() const { return voices.writer().failed; }
};

}  // namespace regtune
