/*
 * Turns one SCC register write into period, level or gate calls, chosen by the register's low four
 * bits, then mirrors the value.
 */
#include "chips/scc.h"

#include "driver/run.h"
#include "midi/channel_voice.h"

namespace regtune {

namespace {

constexpr std::uint8_t nibble_mask = 0x0F;
constexpr int first_volume = 10;
constexpr int enable_index = 15;

void set_channel_period(Run& run, int ch, std::uint8_t high, std::uint8_t low) {
    set_period(run, static_cast<std::uint8_t>(ch), static_cast<std::uint16_t>(high << 8 | low));
}

void write_enable(Run& run, std::uint8_t value) {
    for (int ch = 0; ch < scc_channels; ++ch) {
        // The argument is the enable bit inverted: value 0x01 passes 0 for channel 0 and 1 for the
        // others.
        set_gate(run, static_cast<std::uint8_t>(ch), value & (1 << ch) ? 0 : 1);
    }
}

}  // namespace

void scc_write(Run& run, std::uint8_t reg, std::uint16_t value_in) {
    if (reg < scc_first_register || reg > scc_last_register) return;
    SccMirror& m = run.register_mirror.scc;
    const int r = reg & 0x0F;
    auto value = static_cast<std::uint8_t>(value_in);
    if (r < first_volume) {
        if (r % 2 == 0) {
            set_channel_period(run, r / 2, m.reg[r + 1], value);
        } else {
            value &= nibble_mask;
            // The other half of the period comes from the mirror: 0xF2 written to 0x83 gives
            // channel 1 the period 0x200 | reg[2].
            set_channel_period(run, r / 2, value, m.reg[r - 1]);
        }
    } else if (r < enable_index) {
        value &= nibble_mask;
        set_level(run, static_cast<std::uint8_t>(r - first_volume), value);
    } else {
        write_enable(run, value);
    }
    m.reg[r] = value;
}

}  // namespace regtune
