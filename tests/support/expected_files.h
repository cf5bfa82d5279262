// The bytes that whole conversions begin with, for the tests that compare
// files: the tempo of a 50 Hz file, the set-up of the PSG's channels with the
// default options and with -nopsg, the two files of an empty body, and a
// file made around the events of its track. Events are given in hex, each
// with its delta time; from_hex takes the digits in pairs, so that the texts
// of whole events join with a space between them or without one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/midi_dump.h"

namespace regtune::test {

// 600,000 microseconds a quarter note of 120 ticks: 20 ms an interrupt of 4 ticks.
inline const std::string tempo_50hz = "00 FF 51 03 09 27 C0";

// The PSG's channels after the tempo: bank 1 on 10 to 15, program 80 on the
// tone channels 10 to 12 and 81 on the noise channels 13 to 15, volume 0.
inline const std::string psg_setup =
    "00 BA 00 01 00 BB 00 01 00 BC 00 01 00 BD 00 01 00 BE 00 01 00 BF 00 01 "
    "00 CA 50 00 CB 50 00 CC 50 00 CD 51 00 CE 51 00 CF 51 "
    "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00";

// Without the PSG its channels are only silenced.
inline const std::string silent_setup = "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00";

// An empty body at 50 Hz: the 99-byte file of the default options and the
// 57-byte file of -nopsg.
inline const std::string empty_default_file =
    "4D 54 68 64 00 00 00 06 00 00 00 01 00 78 4D 54 72 6B 00 00 00 4D 00 FF 51 03 09 27 C0 "
    "00 BA 00 01 00 BB 00 01 00 BC 00 01 00 BD 00 01 00 BE 00 01 00 BF 00 01 "
    "00 CA 50 00 CB 50 00 CC 50 00 CD 51 00 CE 51 00 CF 51 "
    "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00 00 FF 2F 00";
inline const std::string empty_nopsg_file =
    "4D 54 68 64 00 00 00 06 00 00 00 01 00 78 4D 54 72 6B 00 00 00 23 00 FF 51 03 09 27 C0 "
    "00 BA 07 00 00 BB 07 00 00 BC 07 00 00 BD 07 00 00 BE 07 00 00 BF 07 00 00 FF 2F 00";

// A whole format 0 file of 120 ticks a quarter note around the given track
// events, the end of track included.
inline Bytes midi_file(const Bytes& track) {
    Bytes file = from_hex("4D 54 68 64 00 00 00 06 00 00 00 01 00 78 4D 54 72 6B");
    const std::size_t n = track.size();
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(n >> shift));
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

}  // namespace regtune::test
