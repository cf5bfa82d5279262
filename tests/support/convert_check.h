// One fuzz input, checked: its first two bytes choose the options, the rest
// is the sound log. The log is converted in memory and the output must pass
// the validator of the tests; stepping the envelope tick by tick and reading
// the log a few bytes at a time must give the very same file. The options of
// byte 1 are each checked against the conversion without them: -tracks must
// hold the very channel events of the format 0 file, -auto must give the
// file of the chips it chose named on their own, -loops 1 the channel events
// of the plain conversion (or refuse the loop as a damaged header), and
// -chippitch a file that passes the same checks.
//
// Byte 0, the options:
//   bit 0      PSG off
//   bits 1-2   0 no other chip, 1 SCC, 2 or 3 OPLL
//   bit 3      no pitch-bend events
//   bits 4-6   the interrupt frequency option: 0 (not given), 2, 9, 50, 60,
//              255, 1000 or 65537
//   bit 7      a header is made up: byte 2 gives the version (modulo 18, so
//              17 is refused), byte 3 the frequency byte, the body follows;
//              otherwise the bytes after byte 1 are the whole sound log,
//              header included, or a VGM (plain or gzipped): for it bits
//              0-2 act as -nopsg, -scc and -opll on the command line, and
//              the chips they leave alone follow the data
//
// Byte 1, more options:
//   bit 0      -tracks
//   bits 1-2   -loops: 0 not given, 1, 2 or 7 (more passes would only make
//              longer files of the same checks)
//   bit 3      -chippitch
//   bit 4      -auto
//   bit 5      -bendrange
//   bits 6-7   unused
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "regtune/regtune.h"
#include "support/midi_dump.h"

namespace regtune::fuzz {

struct FuzzCase {
    Options options;
    test::Bytes log;
};

FuzzCase decode_fuzz_input(const std::uint8_t* data, std::size_t size);

// Every fault the input shows, one line each; empty when all is well.
std::vector<std::string> check_fuzz_input(const std::uint8_t* data, std::size_t size);

}  // namespace regtune::fuzz
