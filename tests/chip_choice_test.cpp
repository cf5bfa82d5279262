// The one rule that turns each chip's choice, the input's format and the
// chips the input writes to into the chips converted.
#include "input/chip_choice.h"

#include <gtest/gtest.h>

namespace regtune {
namespace {

using Pick = Options::Pick;
// The SN76489 is not part of this mask, so a row that wants it as well spells it out as all | sn.
constexpr unsigned all = chip_psg | chip_scc | chip_opll;
constexpr unsigned sn = chip_sn76489;

// Each row feeds two functions: resolve_chips sees the options, the format and the writes,
// chips_left_to_input only the options and the format.
struct ResolveCase {
    const char* name;
    Options options;
    InputFormat format;
    // A sound log pays no heed to this mask unless follow_input is set: the first row writes to
    // all three chips and converts the PSG alone.
    unsigned written;
    unsigned converted;
    // A chip stays in this mask while neither its own pick nor another chip's has decided it,
    // whether or not the input writes to it.
    unsigned left;  // chips_left_to_input
};

TEST(ChipChoice, ResolvesEachChipFromItsPickTheFormatAndTheWrites) {
    const InputFormat log = InputFormat::sound_log;
    const InputFormat vgm = InputFormat::vgm;
    // A pick of on converts a chip even where the input has no writes for it, and turns its rival
    // off: with the OPLL on and only the SCC written to, the result is chip_opll, and the PSG and
    // the SN76489 stay open.
    const ResolveCase cases[] = {
        {"a sound log: the PSG alone", {}, log, all, chip_psg, 0},
        {"a sound log without the PSG", {.psg = Pick::off}, log, all, 0, 0},
        {"a sound log with the SCC", {.scc = Pick::on}, log, all, chip_psg | chip_scc, 0},
        {"a VGM: what it writes to", {}, vgm, chip_psg | chip_scc, chip_psg | chip_scc, all | sn},
        {"a VGM writing both: the caller refuses", {}, vgm, all, all, all | sn},
        {"a VGM, the SCC on turns the OPLL off", {.scc = Pick::on}, vgm, all, chip_psg | chip_scc, chip_psg | sn},
        {"a VGM, the OPLL on turns the SCC off", {.opll = Pick::on}, vgm, all, chip_psg | chip_opll, chip_psg | sn},
        {"a VGM, the PSG off", {.psg = Pick::off}, vgm, chip_psg | chip_scc, chip_scc, chip_scc | chip_opll},
        {"a VGM, a chip on that it does not write to", {.opll = Pick::on}, vgm, chip_scc, chip_opll, chip_psg | sn},
        {"a VGM, the SCC off leaves the OPLL open",
         {.scc = Pick::off},
         vgm,
         all,
         chip_psg | chip_opll,
         chip_psg | chip_opll | sn},
        // One chip on the PSG's channels: the PSG where it is written to,
        // else an SN76489 written to; the PSG's choice decides for both.
        {"a VGM of an SN76489 and an OPLL", {}, vgm, sn | chip_opll, sn | chip_opll, all | sn},
        {"a VGM of a PSG and an SN76489: the PSG", {}, vgm, chip_psg | sn, chip_psg, all | sn},
        {"a VGM of an SN76489, the PSG on", {.psg = Pick::on}, vgm, sn, sn, chip_scc | chip_opll},
        {"a VGM of both, the PSG on", {.psg = Pick::on}, vgm, chip_psg | sn, chip_psg, chip_scc | chip_opll},
        {"a VGM of neither, the PSG on", {.psg = Pick::on}, vgm, chip_scc, chip_psg | chip_scc, chip_scc | chip_opll},
        {"a VGM of an SN76489, the PSG off", {.psg = Pick::off}, vgm, sn | chip_scc, chip_scc, chip_scc | chip_opll},
        {"follow_input on a sound log", {.follow_input = true}, log, chip_scc, chip_scc, all | sn},
        {"follow_input with the PSG on",
         {.psg = Pick::on, .follow_input = true},
         log,
         chip_scc,
         chip_psg | chip_scc,
         chip_scc | chip_opll},
        {"follow_input with every chip decided",
         {.psg = Pick::on, .scc = Pick::off, .opll = Pick::on, .follow_input = true},
         log,
         chip_scc,
         chip_psg | chip_opll,
         0},
    };
    for (const ResolveCase& c : cases) {
        EXPECT_EQ(resolve_chips(c.options, c.format, c.written), c.converted) << c.name;
        EXPECT_EQ(chips_left_to_input(c.options, c.format), c.left) << c.name;
    }
}

TEST(ChipChoice, TheSccAndTheOpllBothOnAreRefusedAndSettlingKeepsAChoice) {
    EXPECT_FALSE(chip_choice_valid({.scc = Pick::on, .opll = Pick::on}));
    EXPECT_TRUE(chip_choice_valid({.scc = Pick::on, .opll = Pick::off}));
    EXPECT_TRUE(chip_choice_valid({.scc = Pick::on}));
    // Settled, the OPLL stays off when the SCC is turned off again.
    Options o{.scc = Pick::on};
    // Settling writes the implied off into the options themselves, where resolve_chips would work
    // it out afresh on each call.
    settle_chip_choice(o);
    EXPECT_EQ(o.opll, Pick::off);
    EXPECT_EQ(o.psg, Pick::unset);
    o.scc = Pick::off;
    // Both rivals are now off, so only the PSG is left of the three written to. Unsettled, the
    // same picks would give the PSG and the OPLL, as the table's row with the SCC off shows.
    EXPECT_EQ(resolve_chips(o, InputFormat::vgm, all), unsigned{chip_psg});
}

}  // namespace
}  // namespace regtune
