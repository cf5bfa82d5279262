#include "input/vgm_chips.h"

#include "regtune/regtune.h"

namespace regtune {

namespace {

struct OtherChip {
    const char* article;                   // "a" or "an", as the name is said
    const char* name;                      // "second PSG", "YM2612"
    std::uint8_t clock;                    // header offset of its clock, 0 for none of its own
    std::array<std::uint8_t, 5> commands;  // 0 ends the list
};

// The chips of the format, their clocks and their commands. The SN76489's
// own commands (50, and 4F, its Game Gear stereo, which is not its sound)
// are none of these; the YM2612's
// include 8n (its sample output) and E0 (a seek in its sample data).
constexpr std::array<OtherChip, vgm_other_chip_count> chips = {{
    {"a", "second PSG", 0, {}},
    {"a", "second SCC", 0, {}},
    {"a", "second OPLL", 0, {0xA1}},
    {"an", "SN76489", 0x0C, {}},
    {"a", "second SN76489", 0, {0x30, 0x3F}},
    {"a", "T6W28", 0, {}},
    {"a", "YM2612", 0x2C, {0x52, 0x53, 0xA2, 0xA3, 0xE0}},
    {"a", "YM2151", 0x30, {0x54, 0xA4}},
    {"a", "SegaPCM", 0x38, {0xC0}},
    {"an", "RF5C68", 0x40, {0xB0, 0xC1}},
    {"a", "YM2203", 0x44, {0x55, 0xA5}},
    {"a", "YM2608", 0x48, {0x56, 0x57, 0xA6, 0xA7}},
    {"a", "YM2610", 0x4C, {0x58, 0x59, 0xA8, 0xA9}},
    {"a", "YM3812", 0x50, {0x5A, 0xAA}},
    {"a", "YM3526", 0x54, {0x5B, 0xAB}},
    {"a", "Y8950", 0x58, {0x5C, 0xAC}},
    {"a", "YMF262", 0x5C, {0x5E, 0x5F, 0xAE, 0xAF}},
    {"a", "YMF278B", 0x60, {0xD0}},
    {"a", "YMF271", 0x64, {0xD1}},
    {"a", "YMZ280B", 0x68, {0x5D, 0xAD}},
    {"an", "RF5C164", 0x6C, {0xB1, 0xC2}},
    {"a", "PWM", 0x70, {0xB2}},
    {"a", "DMG", 0x80, {0xB3}},
    {"an", "NES APU", 0x84, {0xB4}},
    {"a", "MultiPCM", 0x88, {0xB5, 0xC3}},
    {"a", "uPD7759", 0x8C, {0xB6}},
    {"an", "OKIM6258", 0x90, {0xB7}},
    {"an", "OKIM6295", 0x98, {0xB8}},
    {"a", "K054539", 0xA0, {0xD3}},
    {"a", "HuC6280", 0xA4, {0xB9}},
    {"a", "C140", 0xA8, {0xD4}},
    {"a", "K053260", 0xAC, {0xBA}},
    {"a", "Pokey", 0xB0, {0xBB}},
    {"a", "QSound", 0xB4, {0xC4}},
    {"an", "SCSP", 0xB8, {0xC5}},
    {"a", "WonderSwan", 0xC0, {0xBC, 0xC6}},
    {"a", "VSU", 0xC4, {0xC7}},
    {"an", "SAA1099", 0xC8, {0xBD}},
    {"an", "ES5503", 0xCC, {0xD5}},
    {"an", "ES5506", 0xD0, {0xBE, 0xD6}},
    {"an", "X1-010", 0xD8, {0xC8}},
    {"a", "C352", 0xDC, {0xE1}},
    {"a", "GA20", 0xE0, {0xBF}},
}};

constexpr std::uint32_t clock_bits = 0x3FFFFFFF;
constexpr std::uint32_t second_chip_bit = 0x40000000;
constexpr std::uint32_t t6w28_bit = 0x80000000;
constexpr int ym2612 = 6;

}  // namespace

const char* vgm_other_chip_article(int chip) { return chips[static_cast<std::size_t>(chip)].article; }
const char* vgm_other_chip_name(int chip) { return chips[static_cast<std::size_t>(chip)].name; }

static_assert(vgm_chip_count == vgm_other_chip_count && chips.size() == vgm_other_chip_count);

const char* vgm_chip_name(unsigned bit) { return bit < chips.size() ? chips[bit].name : nullptr; }

const std::array<VgmChipSet, 256> vgm_command_chips = [] {
    std::array<VgmChipSet, 256> t{};
    for (std::size_t i = 0; i < chips.size(); ++i) {
        for (const std::uint8_t c : chips[i].commands) {
            // Assigning loses nothing, as no command byte stands in two rows: 0x54, in row 5,
            // gives 0x20. The one is 64 bits wide because the rows go past 32.
            if (c != 0) t[c] = VgmChipSet{1} << i;
        }
    }
    // Sixteen commands are too many for a row's five slots, so they are added here.
    for (int c = 0x80; c <= 0x8F; ++c) t[static_cast<std::size_t>(c)] = VgmChipSet{1} << ym2612;
    return t;
}();

VgmChipSet vgm_header_chips(const VgmHeaderBytes& header) {
    VgmChipSet set = 0;
    for (std::size_t i = 0; i < chips.size(); ++i) {
        if (chips[i].clock != 0 && (le32(header.data() + chips[i].clock) & clock_bits) != 0) set |= VgmChipSet{1} << i;
    }
    // Second chips of the four, where the header says so. A T6W28 is a
    // stereo pair of SN76489s that share their periods: the header names it
    // with bit 31, as one chip.
    const std::uint32_t sn76489 = le32(header.data() + 0x0C);
    if ((sn76489 & clock_bits) != 0 && (sn76489 & t6w28_bit) != 0) {
        set = (set & ~(VgmChipSet{1} << vgm_sn76489)) | VgmChipSet{1} << vgm_t6w28;
    } else if ((sn76489 & second_chip_bit) != 0) {
        set |= VgmChipSet{1} << vgm_second_sn76489;
    }
    if ((le32(header.data() + 0x74) & second_chip_bit) != 0) set |= VgmChipSet{1} << vgm_second_psg;
    if ((le32(header.data() + 0x9C) & second_chip_bit) != 0) set |= VgmChipSet{1} << vgm_second_scc;
    if ((le32(header.data() + 0x10) & second_chip_bit) != 0) set |= VgmChipSet{1} << vgm_second_opll;
    return set;
}

}  // namespace regtune
