// Crafting VGM files for the tests: by hand, command by command, and from a
// sound log, as another tool or an emulator would have recorded the same
// music.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/midi_dump.h"

namespace regtune::test {

// A VGM put together command by command. The header is 0x100 bytes, version
// 1.61 unless set otherwise, the data right after it; bytes() fills in the
// end-of-file, data and tag offsets.
struct VgmFile {
    Bytes header = Bytes(0x100, 0);
    Bytes data;
    Bytes tag;  // a GD3 tag after the data, or none

    VgmFile();
    VgmFile& field(std::size_t offset, std::uint32_t value);
    VgmFile& version(std::uint32_t bcd) { return field(0x08, bcd); }
    VgmFile& rate(std::uint32_t hz) { return field(0x24, hz); }
    VgmFile& psg_clock(std::uint32_t hz) { return field(0x74, hz); }
    VgmFile& scc_clock(std::uint32_t hz) { return field(0x9C, hz); }
    VgmFile& opll_clock(std::uint32_t hz) { return field(0x10, hz); }

    VgmFile& psg(int reg, int value) { return raw({0xA0, reg, value}); }
    VgmFile& opll(int reg, int value) { return raw({0x51, reg, value}); }
    VgmFile& scc(int port, int reg, int value) { return raw({0xD2, port, reg, value}); }
    // Waits of `samples` samples, in 61 commands.
    VgmFile& wait(std::uint32_t samples);
    VgmFile& end() { return raw({0x66}); }
    VgmFile& raw(std::initializer_list<int> values);
    VgmFile& data_block(std::uint32_t size);
    // The eleven strings of a GD3 tag, UTF-8 here, UTF-16LE in the file.
    VgmFile& gd3(const std::vector<std::string>& strings);

    Bytes bytes() const;
};

// How a sound log is written as a VGM.
struct VgmStyle {
    double frame = 882.0;      // samples between interrupts (735 for 60 Hz, 44100 / 59.92 ...)
    bool frame_waits = false;  // 62 or 63 waits for whole frames of exactly 735 or 882
    std::uint32_t rate = 0;    // the header's rate field
    int jitter = 0;            // each batch up to this many samples off its interrupt
    int spacing = 0;           // writes in a batch 0 to this many samples apart
    bool foreign = false;      // other chips' commands, second chips and data blocks between the writes
    double offset = 0;         // samples from the start of the file to interrupt 0, below one frame
    // A driver that writes in phases: each interrupt's writes, in their order,
    // cut into up to `phases` runs (some empty), run n starting n * `delay`
    // samples after the interrupt.
    int phases = 1;
    int delay = 0;
    std::uint32_t seed = 1;
    // A driver that writes each interrupt at one of two places: at it, or
    // this share of a frame later (0: at it always), at random.
    double place = 0;
};

// The log's writes and interrupts as a VGM: the writes between two timing
// codes form one batch at the interrupt's time. Records the converter does
// not read (a record cut short at the end) are left out.
Bytes vgm_from_sound_log(const Bytes& log, const VgmStyle& style);

// A sound log of music with long notes: 3 PSG tones and, with `scc`, 3 SCC
// voices, each note held 6 to 16 interrupts and written only where it
// changes; `interrupts` long, at `rate` Hz in its header, after `silent`
// interrupts without a write. With `multiple`, every change falls on a
// multiple of that many interrupts.
Bytes long_note_log(int interrupts, int rate, std::uint32_t seed, bool scc = false, int multiple = 1, int silent = 0);

// The bytes gzip-compressed, as a VGZ.
Bytes gzip_bytes(const Bytes& bytes);

}  // namespace regtune::test
