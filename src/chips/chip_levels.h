// The chips' own loudness (-chiplevel): the channel volume of each level is
// the one whose loudness through the General MIDI volume curve, 40 log10(v /
// 127) dB, is the level's on the chip.
//
//   PSG   level 1-15    3.01 dB a level (each a factor of the square root of 2
//                       in amplitude), level 15 loudest
//         envelope 0-30 in proportion, 1.505 dB a step, envelope level 30 as
//                       loud as level 15
//   SCC   volume 1-15   linear in amplitude: 20 log10(volume / 15) dB
//   OPLL  attenuation   3 dB a step, 0 loudest (the voice layer's level is
//                       15 - attenuation)
//   SN76489 attenuation 2 dB a step, 0 loudest, 15 silent (level 15 -
//                       attenuation); it plays on the PSG's channels, where
//                       a VGM has no PSG, and is taken as loud as the PSG
// Level 0, and envelope level 0, stay silent, channel volume 0. A channel
// volume reaches 84 dB below 127, deeper than any chip's softest level.
//
// Between the chips, an MSX mixes them so that the PSG's square at level 15
// is the loudest: the SCC's sine at volume 15 is 2.8 dB below it and the
// OPLL's carrier at attenuation 0 (its loudest sine) 4.9 dB below, as
// measured on openMSX (tests/chip_level). The loudest chip converted keeps
// 127 at its loudest level; the others are set down by their distance to it.
#pragma once

#include <cstdint>

#include "midi/channel_voice.h"

namespace regtune {

constexpr double psg_level_step_db = 3.0103;  // 20 log10 of the square root of 2
constexpr double opll_level_step_db = 3.0;
constexpr double sn76489_level_step_db = 2.0;
constexpr double psg_loudest_db = 0.0;
constexpr double scc_loudest_db = -2.8;
constexpr double opll_loudest_db = -4.9;

// The channel volume, 1-127, whose loudness through the volume curve is
// nearest to `db` (0 dB or less): the one of the two around it that is
// nearer in decibels.
std::uint8_t volume_for_db(double db);

// The loudness of a channel volume, 1-127: 40 log10(v / 127) dB.
double db_of_volume(int volume);

struct ChipLevelVolumes {
    LevelVolumes psg;
    LevelVolumes scc;
    LevelVolumes opll;
    LevelVolumes sn76489;
};

// The volumes of each chip's levels, balanced among the chips converted;
// `psg` for the chip on the PSG's channels, the PSG or the SN76489.
ChipLevelVolumes chip_level_volumes_for(bool psg, bool scc, bool opll);

}  // namespace regtune
