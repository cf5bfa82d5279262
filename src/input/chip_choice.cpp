#include "input/chip_choice.h"

#include <utility>

namespace regtune {

namespace {

// What a sound log converts of the chips left open.
constexpr unsigned sound_log_default = chip_psg;

// The PSG's choice is that of the chip on its MIDI channels, whichever it is.
unsigned chips_picked(const Options& o, Options::Pick pick) {
    return (o.psg == pick ? psg_channel_chips : 0u) | (o.scc == pick ? chip_scc : 0u) |
           (o.opll == pick ? chip_opll : 0u);
}

// One chip on the PSG's MIDI channels: the PSG, unless the input writes to
// an SN76489 and to no PSG.
unsigned one_on_psg_channels(unsigned chips, unsigned written) {
    if ((chips & psg_channel_chips) == 0) return chips;
    const bool sn76489 = (written & chip_sn76489) != 0 && (written & chip_psg) == 0;
    return (chips & ~psg_channel_chips) | (sn76489 ? chip_sn76489 : chip_psg);
}

}  // namespace

ChipChoice chosen_chips(const Options& options) {
    ChipChoice choice;
    choice.on = chips_picked(options, Options::Pick::on);
    choice.off = chips_picked(options, Options::Pick::off);
    // An explicit pick is never overridden: with both chips on, neither enters `off`, so the
    // conflict survives settling for chip_choice_valid() to find.
    if (options.scc == Options::Pick::on && options.opll == Options::Pick::unset) choice.off |= chip_opll;
    if (options.opll == Options::Pick::on && options.scc == Options::Pick::unset) choice.off |= chip_scc;
    return choice;
}

void settle_chip_choice(Options& options) {
    const unsigned off = chosen_chips(options).off;
    for (auto [chip, pick] : {std::pair{chip_psg, &Options::psg}, std::pair{chip_scc, &Options::scc},
                              std::pair{chip_opll, &Options::opll}}) {
        // Chips that are on or still open keep their pick, so calling this again changes nothing.
        if ((off & chip) != 0) options.*pick = Options::Pick::off;
    }
}

bool chip_choice_valid(const Options& options) {
    return !(options.scc == Options::Pick::on && options.opll == Options::Pick::on);
}

unsigned chips_left_to_input(const Options& options, InputFormat format) {
    if (format == InputFormat::sound_log && !options.follow_input) return 0;
    const ChipChoice choice = chosen_chips(options);
    return all_chips & ~choice.on & ~choice.off;
}

unsigned resolve_chips(const Options& options, InputFormat format, unsigned found, unsigned written) {
    const ChipChoice choice = chosen_chips(options);
    const unsigned open = all_chips & ~choice.on & ~choice.off;
    const bool follows = format == InputFormat::vgm || options.follow_input;
    // Where neither chip of the PSG's channels plays, the one written takes
    // them for an option that asks for them.
    const unsigned psg_side = (found & psg_channel_chips) != 0 ? found : written;
    return one_on_psg_channels(choice.on | (open & (follows ? found : sound_log_default)), psg_side);
}

}  // namespace regtune
