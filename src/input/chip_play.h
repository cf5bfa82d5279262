// Which chips play. A chip plays when its conversion alone holds at least one
// note: a note-on of velocity above 0 on its MIDI channels, drums included.
// Many player routines set up every chip they know before the music starts
// (levels of 0, waveforms, instruments, a key-on register with nothing to
// sound), the chips the song does not use too: such a chip is written to,
// but it does not play.
//
// A first pass finds it by converting each chip on its own, into MIDI that
// is thrown away, and looking at the notes its voices strike. A chip is
// converted only until it strikes its first note, so once every chip has
// played the pass costs little more than reading the input. Counting every
// note is for the refusal of the SCC with the OPLL, which names both counts.
//
// The chips are those of chip_bits, one conversion each; a chip that joins
// them takes a bit and a write of its own here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "chips/chips.h"
#include "regtune/regtune.h"

namespace regtune {

class ChipPlay {
public:
    // The chips a first pass can find playing, in the order of their conversions.
    static constexpr std::array<unsigned, 4> chip_bits = {chip_psg, chip_scc, chip_opll, chip_sn76489};

    // Converts each chip of `chips` (chip_* bits) on its own, with the
    // choices of `settings` that decide notes (the pitch tables); with
    // `every_note`, to the end of the input, counting every note.
    ChipPlay(const ChipSettings& settings, unsigned chips, bool every_note);

    // The chips' face, as the record decoder and the VGM's walker hand
    // writes on.
    REGTUNE_HOT void psg_write(std::uint8_t reg, std::uint8_t value) {
        if ((open_ & chip_psg) == 0) return;
        Chips& chips = lane(psg_lane).chips;
        chips.psg_write(reg, value);
        look_at(psg_lane);
    }
    REGTUNE_HOT void scc_write(std::uint8_t reg, std::uint8_t value) {
        if ((open_ & chip_scc) == 0) return;
        Chips& chips = lane(scc_lane).chips;
        chips.scc_write(reg, value);
        look_at(scc_lane);
    }
    REGTUNE_HOT void opll_write(std::uint8_t reg, std::uint8_t value) {
        if ((open_ & chip_opll) == 0) return;
        Chips& chips = lane(opll_lane).chips;
        chips.opll_write(reg, value);
        look_at(opll_lane);
    }
    REGTUNE_HOT void sn76489_write(std::uint8_t value) {
        if ((open_ & chip_sn76489) == 0) return;
        Chips& chips = lane(sn76489_lane).chips;
        chips.sn76489_write(value);
        look_at(sn76489_lane);
    }
    // Time is not followed: it strikes no note of the SCC or the OPLL, and
    // the PSG's envelope only ends notes, so the first note of every chip
    // and the notes of the SCC and the OPLL are the same without it.
    static void pass_interrupts(std::uint64_t /*count*/) {}
    static constexpr bool output_failed() { return false; }

    // The chips that struck a note (chip_* bits).
    unsigned played() const { return played_; }
    // The notes the conversion of `chip` struck: all of them with
    // `every_note`, else 0 or 1; 0 for a chip not converted here.
    std::uint64_t notes(unsigned chip) const;

    // Each chip's conversion with a pitch table of its own, for a clock
    // other than an MSX's: `f`(Chips&, PitchTable&, chip bit).
    template <class F>
    void each_chip(F&& f) {
        for (std::size_t i = 0; i < chip_bits.size(); ++i) {
            if (lanes_[i] != nullptr) f(lanes_[i]->chips, lanes_[i]->table, chip_bits[i]);
        }
    }

private:
    static constexpr std::size_t psg_lane = 0;
    static constexpr std::size_t scc_lane = 1;
    static constexpr std::size_t opll_lane = 2;
    static constexpr std::size_t sn76489_lane = 3;

    // One chip's conversion on its own.
    struct Lane {
        explicit Lane(const ChipSettings& s);
        DiscardSink discard;
        Chips chips;
        PitchTable table{};
    };

    Lane& lane(std::size_t i) { return *lanes_[i]; }

    REGTUNE_HOT void look_at(std::size_t i) {
        if (lanes_[i]->chips.voices.notes_struck() == 0) return;
        played_ |= chip_bits[i];
        if (!every_note_) open_ &= ~chip_bits[i];
    }

    std::array<std::unique_ptr<Lane>, chip_bits.size()> lanes_;
    unsigned open_ = 0;  // the chips still converted
    unsigned played_ = 0;
    bool every_note_ = false;
};

}  // namespace regtune
