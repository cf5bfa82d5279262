// The VGM file format as far as the three chips need it: the header, the
// commands of the data stream and the GD3 tag. Every number is unsigned
// little-endian; each offset field counts from its own position.
//
// Header (the fields read):
//   0x00  "Vgm "                 0x04  end-of-file offset
//   0x08  version, BCD (0x161 = 1.61; below 1.00 refused)
//   0x0C  SN76489 clock; bit 31: a T6W28 (a stereo pair, not converted)
//   0x10  OPLL (YM2413) clock    0x14  GD3 tag offset (0: none)
//   0x1C  loop offset (0: none): where a player goes on after the end command
//   0x24  rate: 50 or 60 Hz, 0 = not given (1.01 and later)
//   0x28  SN76489 noise feedback pattern, 16 bits, and 0x2A its shift
//         register width (1.10 and later; before, and 0: 0x0009 and 16)
//   0x2B  SN76489 flags (1.51 and later): bit 0, a period of 0 is 1024;
//         bit 3, the chip lacks the divider by 8 of its clock (runs 8 times
//         as fast)
//   0x34  data offset (1.50 and later; 0, or an older file: the data at 0x40)
//   0x74  PSG (AY-3-8910 family) clock (1.51 and later)
//   0x79  PSG flags: bit 4, the YM2149's clock divider (the chip runs at half)
//   0x9C  SCC (K051649) clock (1.61 and later); bit 31: an SCC+
// In each clock, bit 30 marks a second chip and bit 31 is a flag: the clock
// is what is left. Header bytes at or past the start of the data read as 0.
//
// Commands (first byte, then what follows):
//   A0 aa dd     PSG register aa = dd (aa bit 7: a second PSG)
//   50 dd        SN76489 byte dd (4F dd: Game Gear stereo, ignored)
//   51 aa dd     OPLL register aa = dd
//   D2 pp aa dd  SCC port pp, register aa = dd (pp bit 7: a second SCC)
//   61 nn nn     wait n samples of 1/44100 s; 62 wait 735; 63 wait 882
//   7n           wait n + 1; 8n another chip's sample write, then wait n
//   66           end of the sound data
//   67 66 tt ssssssss  a data block of s bytes (bit 31 of s: a second chip)
//   everything else of a known length: other chips, skipped
//   00-2F, 60, 64, 65, 69-6F, 96-9F: not commands
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "input/input_kind.h"
#include "regtune/regtune.h"

namespace regtune {

class VgmBytes;

constexpr std::size_t vgm_oldest_header_size = 0x40;
constexpr std::size_t vgm_header_size = 0x100;  // bytes that can hold a field read here
constexpr std::uint32_t vgm_sample_rate = 44100;
constexpr std::uint32_t vgm_frame_60hz = 735;
constexpr std::uint32_t vgm_frame_50hz = 882;

using VgmHeaderBytes = std::array<std::uint8_t, vgm_header_size>;

constexpr std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr bool has_vgm_signature(const std::uint8_t* p) { return input_kind(p, 4) == InputKind::vgm; }

// Where the data starts, from the oldest header's 0x40 bytes.
std::uint64_t vgm_data_start(const VgmHeaderBytes& header);

struct VgmHeader {
    std::uint32_t version = 0;
    std::uint64_t data_start = vgm_oldest_header_size;
    std::uint64_t gd3_start = 0;   // 0: no tag
    std::uint64_t loop_start = 0;  // 0: no loop
    std::uint32_t rate = 0;        // 0: not given
    std::uint32_t psg_clock = 0;   // Hz, second-chip and flag bits cleared; 0: none
    std::uint32_t scc_clock = 0;
    std::uint32_t opll_clock = 0;
    bool psg_divider = false;  // the YM2149 runs at half the clock
    std::uint32_t sn76489_clock = 0;
    bool t6w28 = false;
    // The noise's feedback taps change only the white noise's sound, not its
    // rate, so they are read and not used.
    std::uint16_t sn76489_feedback = 0x0009;
    std::uint8_t sn76489_width = 16;
    bool sn76489_zero_is_1024 = false;
    bool sn76489_no_divider = false;
};

// The fields of a header whose bytes past the data start are zero.
// Fault::vgm_version for a version below 1.00, Fault::vgm_data_in_header for
// data that would start inside the oldest header, else Fault::none.
Fault parse_vgm_header(const VgmHeaderBytes& bytes, VgmHeader& header);

// What the command bytes are.
enum class VgmCommand : std::uint8_t {
    not_a_command,
    skip,  // another chip, stream control, PCM RAM: its length and nothing else
    psg,
    opll,
    scc,
    wait_n,      // 61 nn nn
    wait_735,    // 62
    wait_882,    // 63
    wait_short,  // 7n: n + 1
    wait_8n,     // 8n: n
    end,         // 66
    data_block,  // 67
    sn76489,     // 50
};

struct VgmCommandInfo {
    VgmCommand command;
    std::uint8_t length;  // bytes, the first included; for a data block its 7-byte head
};

constexpr std::size_t vgm_longest_command = 12;

constexpr std::array<VgmCommandInfo, 256> vgm_commands = [] {
    std::array<VgmCommandInfo, 256> table{};
    const auto set = [&table](int first, int last, VgmCommand command, int length) {
        for (int c = first; c <= last; ++c) {
            table[static_cast<std::size_t>(c)] = {command, static_cast<std::uint8_t>(length)};
        }
    };
    set(0x00, 0xFF, VgmCommand::not_a_command, 0);
    set(0x30, 0x3F, VgmCommand::skip, 2);
    set(0x40, 0x4E, VgmCommand::skip, 3);
    set(0x4F, 0x4F, VgmCommand::skip, 2);
    set(0x50, 0x50, VgmCommand::sn76489, 2);
    set(0x51, 0x5F, VgmCommand::skip, 3);
    set(0x51, 0x51, VgmCommand::opll, 3);
    set(0x61, 0x61, VgmCommand::wait_n, 3);
    set(0x62, 0x62, VgmCommand::wait_735, 1);
    set(0x63, 0x63, VgmCommand::wait_882, 1);
    set(0x66, 0x66, VgmCommand::end, 1);
    set(0x67, 0x67, VgmCommand::data_block, 7);
    set(0x68, 0x68, VgmCommand::skip, 12);
    set(0x70, 0x7F, VgmCommand::wait_short, 1);
    set(0x80, 0x8F, VgmCommand::wait_8n, 1);
    set(0x90, 0x91, VgmCommand::skip, 5);
    set(0x92, 0x92, VgmCommand::skip, 6);
    set(0x93, 0x93, VgmCommand::skip, 11);
    set(0x94, 0x94, VgmCommand::skip, 2);
    set(0x95, 0x95, VgmCommand::skip, 5);
    set(0xA0, 0xBF, VgmCommand::skip, 3);
    set(0xA0, 0xA0, VgmCommand::psg, 3);
    set(0xC0, 0xDF, VgmCommand::skip, 4);
    set(0xD2, 0xD2, VgmCommand::scc, 4);
    set(0xE0, 0xFF, VgmCommand::skip, 5);
    return table;
}();

constexpr std::uint8_t vgm_second_chip = 0x80;  // in a PSG register or an SCC port

// The register of the sound log's SCC (0x00-0x8F) that a D2 write stands
// for, or -1 for none: port 0 is the waveform (0x00-0x7F), port 1 the
// frequencies (0x80-0x89), port 2 the volumes (0x8A-0x8E), port 3 the key-on
// register 0x8F; the SCC+ waveform (port 4) and the test register (port 5)
// have none.
constexpr int scc_register_for(std::uint8_t port, std::uint8_t reg) {
    switch (port) {
    case 0: return reg < 0x80 ? reg : -1;
    case 1: return reg < 10 ? 0x80 + reg : -1;
    case 2: return reg < 5 ? 0x8A + reg : -1;
    case 3: return 0x8F;
    default: return -1;
    }
}

// The texts of a GD3 tag that the MIDI file takes: each in UTF-8, the
// English one, else the Japanese one; longer texts are cut at a character.
constexpr std::size_t vgm_text_limit = 1024;

struct VgmText {
    std::array<char, vgm_text_limit> bytes{};
    std::size_t size = 0;
};

struct VgmTag {
    VgmText track;
    VgmText game;
    VgmText author;
    VgmText date;
};

// Reads a GD3 tag at the reader's position, up to `limit` bytes of it; false
// when the bytes there are no tag. Strings cut short by `limit` or the end of
// the file are kept as far as they go.
bool read_gd3_tag(VgmBytes& bytes, std::uint64_t limit, VgmTag& tag);

}  // namespace regtune
