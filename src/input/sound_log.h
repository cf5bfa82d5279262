// The PSG sound log: a 16-byte header and a body of records to the end.
//
// Header: 0-2 "PSG", 3 any, 4 version (0-16), 5 interrupts per second (used
// by version 16 only), 6-15 any.
//
// Body, by the first byte of each record:
//   0-15     2 bytes  PSG register write (register = code)
//   16-159   2 bytes  SCC register write (register = code - 16, 0x00-0x8F)
//   160-223  2 bytes  OPLL register write (register = code - 160, 0x00-0x3F)
//   224-253  2 bytes  nothing; the second byte is skipped
//   254      2 bytes  n interrupts have passed (n = 0-255)
//   255      1 byte   one interrupt has passed
//
// The records reach the chips through their door (chips/chips.h) only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "chips/chips.h"
#include "input/chip_play.h"
#include "regtune/regtune.h"

namespace regtune {

constexpr std::size_t sound_log_header_size = 16;
// The newest version read, and the only one whose header gives the
// interrupt frequency.
constexpr int newest_sound_log_version = 16;

struct SoundLogHeader {
    std::array<std::uint8_t, sound_log_header_size> bytes{};
};

constexpr bool has_signature(const SoundLogHeader& h) {
    return h.bytes[0] == 'P' && h.bytes[1] == 'S' && h.bytes[2] == 'G';
}
constexpr int header_version(const SoundLogHeader& h) { return h.bytes[4]; }
constexpr int header_frequency(const SoundLogHeader& h) { return h.bytes[5]; }

// Reads the input a block at a time.
struct SoundLogReader {
    Source* source = nullptr;
    std::size_t position = 0;
    std::size_t end = 0;
    bool at_end = false;  // no more bytes: the end of the input, an error, or a failed output
    bool failed = false;  // the input reported a read error
    std::array<std::uint8_t, 1 << 16> buffer;
};

enum class HeaderRead { ok, short_file, failed };

// Reads the first 16 bytes of the input.
HeaderRead read_header(SoundLogReader& reader, SoundLogHeader& header);

// Converts every record of the body, from just after the header to the end,
// stopping early when the output fails.
void convert_sound_log(SoundLogReader& reader, Chips& chips);

// Reads every record of the body as convert_sound_log does, converting
// nothing but into `play` (which chips play): the chips (chip_* bits) that
// its complete records write to, by the writes each chip counts (see
// Chips::written).
unsigned scan_sound_log(SoundLogReader& reader, ChipPlay& play);

}  // namespace regtune
