/*
 * Builds one lane for each requested chip and reads back its note count; a chip not requested
 * keeps a null lane.
 */
#include "input/chip_play.h"

namespace regtune {

namespace {

// The envelope needs an interrupt frequency for its speed, which decides no
// first note.
constexpr std::int32_t counting_ifreq = 50;

}  // namespace

ChipPlay::Lane::Lane(const ChipSettings& s) : chips(s) {
    // The sink pointer leads into this Lane itself, so a Lane must stay at one address; lanes_
    // holds it by unique_ptr.
    chips.voices.writer().sink = &discard;
    chips.psg.start(counting_ifreq);
}

ChipPlay::ChipPlay(const ChipSettings& settings, unsigned chips, bool every_note) : every_note_(every_note) {
    for (std::size_t i = 0; i < chip_bits.size(); ++i) {
        if ((chips & chip_bits[i]) == 0) continue;
        ChipSettings alone = settings;
        alone.psg = chip_bits[i] == chip_psg;
        alone.scc = chip_bits[i] == chip_scc;
        alone.opll = chip_bits[i] == chip_opll;
        alone.sn76489 = chip_bits[i] == chip_sn76489;
        lanes_[i] = std::make_unique<Lane>(alone);
        // The write functions test this bit and then dereference the lane with no null check.
        open_ |= chip_bits[i];
    }
}

std::uint64_t ChipPlay::notes(unsigned chip) const {
    for (std::size_t i = 0; i < chip_bits.size(); ++i) {
        if (chip_bits[i] == chip && lanes_[i] != nullptr) return lanes_[i]->chips.voices.notes_struck();
    }
    return 0;
}

}  // namespace regtune
