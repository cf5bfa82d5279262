// The VGM input. When the source can rewind, a first pass reads the whole
// data stream without converting anything into the MIDI file: which chips it
// writes to and which of them play, the frame of its batches of writes, and
// a GD3 tag after the data. The second pass converts. Without a rewind the data is read once: the chips are those
// the header gives a clock for and the frame is that of the interrupt
// frequency.
#include "input/vgm.h"

#include <algorithm>
#include <memory>
#include <string>

#include "input/chip_choice.h"

namespace regtune {

namespace {

// The clocks of an MSX, which the built-in pitch table is made for.
constexpr std::uint32_t msx_psg_clock_low = 1789772;
constexpr std::uint32_t msx_psg_clock_high = 1789773;
constexpr std::uint32_t msx_opll_clock = 3579545;
constexpr double msx_rule_clock = 1789772.5;
constexpr double msx_opll_rate = 50000.0;

constexpr std::uint32_t data_block_size_mask = 0x7FFFFFFF;

// How a walk over the commands ended; `cut_short` is the end of the file
// (or of what the reader hands out) inside a command or a data block.
enum class DataEnd { end_command, end_of_file, cut_short, bad_command, failed };

constexpr VgmChipSet second_psg = VgmChipSet{1} << vgm_second_psg;
constexpr VgmChipSet second_scc = VgmChipSet{1} << vgm_second_scc;

// A0: a write of the PSG, or a command of a second PSG.
template <class Visitor>
[[gnu::always_inline]] inline void psg_command(Visitor& visitor, const std::uint8_t* c, std::uint64_t time) {
    if (c[1] < vgm_second_chip) {
        visitor.psg(c[1], c[2], time);
    } else {
        visitor.other(second_psg);
    }
}

// One command of a fixed length that is no end and no data block, handed to
// the visitor: a write of the PSG, the OPLL, the SN76489 or the SCC (the sound log's SCC
// register, or -1 for a port that has none) at the sample time, or the
// other chips a command is for; a wait moves the time on. It is taken into
// the command loop whole, with the visitor's calls.
template <class Visitor>
[[gnu::always_inline]] inline void dispatch(Visitor& visitor, VgmCommand command, const std::uint8_t* c,
                                            std::uint64_t& time) {
    switch (command) {
    case VgmCommand::psg: psg_command(visitor, c, time); return;
    case VgmCommand::opll: visitor.opll(c[1], c[2], time); return;
    case VgmCommand::scc:
        if (c[1] < vgm_second_chip) {
            visitor.scc(scc_register_for(c[1], c[2]), c[3], time);
        } else {
            visitor.other(second_scc);
        }
        return;
    case VgmCommand::wait_n: time += static_cast<unsigned>(c[1] | c[2] << 8); return;
    case VgmCommand::wait_735: time += vgm_frame_60hz; return;
    case VgmCommand::wait_882: time += vgm_frame_50hz; return;
    case VgmCommand::wait_short: time += (c[0] & 0x0Fu) + 1; return;
    case VgmCommand::wait_8n:
        time += c[0] & 0x0Fu;
        visitor.other(vgm_command_chips[c[0]]);
        return;
    case VgmCommand::skip: visitor.other(vgm_command_chips[c[0]]); return;
    case VgmCommand::sn76489: visitor.sn76489(c[1], time); return;
    default: return;
    }
}

// The command walker of both passes. Reads commands from the reader's
// position to the end command, the end of the file, a byte that is no
// command (its offset in `bad_offset`), a failure, or the visitor's stop,
// and hands each to `visitor` (see dispatch). `time` counts the samples
// waited; it is kept in a local of the loop, out of reach of the visitor's
// stores.
template <class Visitor>
[[gnu::flatten]] DataEnd walk_commands(VgmBytes& bytes, Visitor& visitor, std::uint64_t& time_out,
                                       std::uint64_t& bad_offset) {
    std::array<std::uint8_t, vgm_longest_command> gathered{};
    std::uint64_t time = time_out;
    const auto done = [&](DataEnd end) {
        time_out = time;
        return end;
    };
    const auto ended = [&] { return done(bytes.failed() ? DataEnd::failed : DataEnd::end_of_file); };
    const auto cut = [&] { return done(bytes.failed() ? DataEnd::failed : DataEnd::cut_short); };
    for (;;) {
        if (visitor.stopped()) return done(DataEnd::end_of_file);
        // Every command that lies whole in the block, straight from it.
        const std::uint8_t* const data = bytes.data();
        const std::size_t available = bytes.available();
        std::size_t at = 0;
        while (available - at >= vgm_longest_command) {
            const std::uint8_t* const c = data + at;
            // PSG writes and the waits first, each with its own length, so
            // that the next command's place does not wait for a table.
            if (c[0] == 0xA0) {
                at += 3;
                psg_command(visitor, c, time);
                continue;
            }
            if (c[0] == 0x63 || c[0] == 0x62) {
                at += 1;
                time += c[0] == 0x63 ? vgm_frame_50hz : vgm_frame_60hz;
                continue;
            }
            if (c[0] == 0x61) {
                at += 3;
                time += static_cast<unsigned>(c[1] | c[2] << 8);
                continue;
            }
            const VgmCommandInfo info = vgm_commands[c[0]];
            if (info.command == VgmCommand::not_a_command || info.command == VgmCommand::end ||
                info.command == VgmCommand::data_block) {
                break;
            }
            at += info.length;
            dispatch(visitor, info.command, c, time);
        }
        bytes.take(at);

        // One command near the end of the block, or one the loop leaves.
        if (bytes.available() == 0 && !bytes.refill()) return ended();
        const VgmCommandInfo info = vgm_commands[bytes.data()[0]];
        if (info.command == VgmCommand::not_a_command) {
            bad_offset = bytes.offset();
            return done(DataEnd::bad_command);
        }
        std::size_t have = std::min<std::size_t>(bytes.available(), info.length);
        std::copy_n(bytes.data(), have, gathered.begin());
        bytes.take(have);
        for (; have < info.length; ++have) {
            const int value = bytes.next();
            if (value < 0) return cut();  // a command cut short by the end is dropped
            gathered[have] = static_cast<std::uint8_t>(value);
        }
        if (info.command == VgmCommand::end) return done(DataEnd::end_command);
        if (info.command == VgmCommand::data_block) {
            if (!bytes.skip(le32(gathered.data() + 3) & data_block_size_mask)) return cut();
            continue;
        }
        dispatch(visitor, info.command, gathered.data(), time);
    }
}

// The first pass's visitor: the chips written (by the writes each chip
// counts) and those that play, the other chips written to, and the time of
// every write of the three chips for the frame finder, once for each sample
// time. The writes of an SN76489 are timed apart, as they count only when it
// is converted: from the first of them on, a second finder takes the writes
// of all four chips.
struct ScanVisitor {
    FrameFinder& finder;
    FrameFinder& with_sn76489;
    unsigned& written;
    VgmChipSet& others;
    ChipPlay& play;
    bool t6w28 = false;  // the SN76489's writes are a T6W28's, not converted
    bool sn76489_seen = false;
    std::uint64_t last_write = UINT64_MAX;

    static constexpr bool stopped() { return false; }
    void at(std::uint64_t time) {
        if (time == last_write) return;
        finder.write_at(time);
        if (sn76489_seen) with_sn76489.write_at(time);
        last_write = time;
    }
    void sn76489(std::uint8_t value, std::uint64_t time) {
        if (t6w28) {
            others |= VgmChipSet{1} << vgm_t6w28;
            return;
        }
        written |= chip_sn76489;
        play.sn76489_write(value);
        if (!sn76489_seen) {
            with_sn76489 = finder;
            sn76489_seen = true;
        }
        with_sn76489.write_at(time);
    }
    void psg(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        written |= Psg::counts(reg) ? unsigned{chip_psg} : 0u;
        play.psg_write(reg, value);
        at(time);
    }
    void opll(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        written |= Opll::counts(reg) ? unsigned{chip_opll} : 0u;
        play.opll_write(reg, value);
        at(time);
    }
    void scc(int reg, std::uint8_t value, std::uint64_t time) {
        written |= Scc::counts(reg) ? unsigned{chip_scc} : 0u;
        if (reg >= 0) play.scc_write(static_cast<std::uint8_t>(reg), value);
        at(time);
    }
    void other(VgmChipSet chips) { others |= chips; }
};

// A pass that only counts the notes of the chips' conversions.
struct NoteCountVisitor {
    ChipPlay& play;

    static constexpr bool stopped() { return false; }
    void psg(std::uint8_t reg, std::uint8_t value, std::uint64_t) { play.psg_write(reg, value); }
    void opll(std::uint8_t reg, std::uint8_t value, std::uint64_t) { play.opll_write(reg, value); }
    void scc(int reg, std::uint8_t value, std::uint64_t) {
        if (reg >= 0) play.scc_write(static_cast<std::uint8_t>(reg), value);
    }
    // Counted for the SCC and the OPLL only, which share channels.
    static void sn76489(std::uint8_t /*value*/, std::uint64_t /*time*/) {}
    static void other(VgmChipSet) {}
};

// The conversion's visitor, the door to the chips: each write first passes
// the interrupts counted before it, then goes to the chips, which note it
// and hand it to the chip's translator when that chip is converted, as a
// sound log's record does.
struct ConvertVisitor {
    Chips& chips;
    InterruptClock& clock;

    bool stopped() const { return chips.output_failed(); }
    void at(std::uint64_t time) {
        const std::uint64_t passed = clock.write_at(time);
        if (passed != 0) chips.pass_interrupts(passed);
    }
    void psg(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        at(time);
        chips.psg_write(reg, value);
    }
    void opll(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        at(time);
        chips.opll_write(reg, value);
    }
    void scc(int reg, std::uint8_t value, std::uint64_t time) {
        at(time);
        if (reg >= 0) chips.scc_write(static_cast<std::uint8_t>(reg), value);
    }
    // An SN76489 that is not converted (a PSG has its channels, or it is a
    // T6W28) times nothing, as the first pass left its writes out. Laid out
    // apart from the command loop's hot code, which then runs the other
    // chips' writes as fast as it did without it.
    [[gnu::cold]] void sn76489(std::uint8_t value, std::uint64_t time) {
        if (!chips.on.sn76489) return;
        at(time);
        chips.sn76489_write(value);
    }
    static void other(VgmChipSet) {}
};

// The status for a header that could not be read whole: the source failed,
// the gzip stream failed, or the file is too short.
Status short_header(VgmInput& vgm) {
    if (vgm.bytes.read_error()) return Status::cannot_open_input;
    if (vgm.bytes.failed()) return Status::read_failed;
    vgm.fault = Fault::vgm_short_header;
    return Status::not_a_sound_log;
}

// Moves on to the offset that a header field gives; `past_end` is the fault
// when the file ends first.
Status skip_to(VgmInput& vgm, std::uint64_t offset, Fault past_end) {
    VgmBytes& bytes = vgm.bytes;
    if (offset < bytes.offset()) return Status::ok;
    if (bytes.skip(offset - bytes.offset())) return Status::ok;
    if (bytes.failed()) return Status::read_failed;
    vgm.fault = past_end;
    return Status::not_a_sound_log;
}

// The header, and a GD3 tag that stands between it and the data; leaves the
// reader at the start of the data.
Status read_header(VgmInput& vgm) {
    VgmHeaderBytes raw{};
    for (std::size_t i = 0; i < vgm_oldest_header_size; ++i) {
        const int value = vgm.bytes.next();
        if (value < 0) {
            // Fewer than four bytes inflated: gzip data that holds no VGM,
            // unless the stream was cut short before it got that far.
            if (i < 4 && !vgm.bytes.read_error() && !vgm.bytes.cut_short()) {
                vgm.fault = Fault::gzip_not_vgm;
                return Status::not_a_sound_log;
            }
            return short_header(vgm);
        }
        raw[i] = static_cast<std::uint8_t>(value);
        if (i == 3 && !has_vgm_signature(raw.data())) {
            vgm.fault = Fault::gzip_not_vgm;
            return Status::not_a_sound_log;
        }
    }
    const std::uint64_t data_start = vgm_data_start(raw);
    const std::uint64_t header_end = std::min<std::uint64_t>(data_start, vgm_header_size);
    for (std::size_t i = vgm_oldest_header_size; i < header_end; ++i) {
        const int value = vgm.bytes.next();
        if (value < 0) return short_header(vgm);
        raw[i] = static_cast<std::uint8_t>(value);
    }
    vgm.fault = parse_vgm_header(raw, vgm.header);
    if (vgm.fault != Fault::none) return Status::not_a_sound_log;
    vgm.plan.other_named = vgm_header_chips(raw);
    const std::uint64_t gd3 = vgm.header.gd3_start;
    if (gd3 >= header_end && gd3 < data_start) {
        const Status status = skip_to(vgm, gd3, Fault::vgm_tag_past_end);
        if (status != Status::ok) return status;
        vgm.plan.has_tag = read_gd3_tag(vgm.bytes, data_start - gd3, vgm.plan.tag);
    }
    return skip_to(vgm, data_start, Fault::vgm_data_past_end);
}

// The first pass, from the start of the data: the chips written, the writes'
// batches, and a GD3 tag after the data, which must lie inside the file. A
// VGZ's gzip stream is read to its end here, so that a damaged or cut one is
// refused before anything is decided from its music. With `find_loop`, the
// walk stops once at the loop offset to see whether a command or a data
// block goes on across it (vgm.loop_cut), then goes on as it was.
Status scan(VgmInput& vgm, ChipPlay& play, bool find_loop) {
    ScanVisitor visitor{vgm.finder, vgm.finder_with_sn76489, vgm.plan.chips_written, vgm.plan.other_written,
                        play,       vgm.header.t6w28};
    std::uint64_t time = 0;
    std::uint64_t bad_offset = 0;
    DataEnd end = DataEnd::end_of_file;
    const std::uint64_t loop = vgm.header.loop_start;
    if (find_loop && loop >= vgm.bytes.offset()) {
        vgm.bytes.stop_at(loop);
        end = walk_commands(vgm.bytes, visitor, time, bad_offset);
        vgm.loop_cut = end == DataEnd::cut_short;
        vgm.bytes.go_on();
        // A walk cut at the loop goes on in the middle of that command; what
        // it finds counts for nothing, as the loop is refused.
        if (end == DataEnd::cut_short) end = DataEnd::end_of_file;
    }
    if (end == DataEnd::end_of_file) end = walk_commands(vgm.bytes, visitor, time, bad_offset);
    if (end == DataEnd::failed) return Status::read_failed;
    vgm.data_end = vgm.bytes.offset() - (end == DataEnd::end_command ? 1 : 0);
    const std::uint64_t gd3 = vgm.header.gd3_start;
    if (gd3 != 0 && !vgm.plan.has_tag && gd3 >= vgm.bytes.offset()) {
        const Status status = skip_to(vgm, gd3, Fault::vgm_tag_past_end);
        if (status != Status::ok) return status;
        vgm.plan.has_tag = read_gd3_tag(vgm.bytes, UINT64_MAX, vgm.plan.tag);
    }
    return vgm.bytes.finish() ? Status::ok : Status::read_failed;
}

unsigned chips_with_clocks(const VgmHeader& h) {
    return (h.psg_clock != 0 ? chip_psg : 0u) | (h.scc_clock != 0 ? chip_scc : 0u) |
           (h.opll_clock != 0 ? chip_opll : 0u) | (h.sn76489_clock != 0 && !h.t6w28 ? chip_sn76489 : 0u);
}

// True for no clock, and for the clocks of an MSX's PSG and SCC (and the
// 1789772.5 Hz the built-in table is made for).
bool msx_psg_clock(double clock) {
    return clock == 0.0 || clock == msx_psg_clock_low || clock == msx_psg_clock_high || clock == msx_rule_clock;
}

// Pitch tables for chips at other clocks than an MSX's, or for the pitches
// the chips play (-chippitch), each made once into `psg_room` and
// `fm_room` (the SCC's or the OPLL's); and the envelope's clock.
void set_pitch_tables(Chips& chips, const VgmHeader& h, PitchTable& psg_room, PitchTable& fm_room) {
    const double psg_clock = h.psg_divider ? h.psg_clock / 2.0 : h.psg_clock;
    // An SN76489 plays at clock / (32 N): the PSG's clock / (16 N) at half
    // its clock, which on a Master System (3,579,545 Hz) is an MSX's PSG.
    const double sn76489_clock = (h.sn76489_no_divider ? 8.0 : 1.0) * h.sn76489_clock / 2.0;
    const PitchEntry* psg_table = nullptr;
    const PitchEntry* scc_table = nullptr;
    const PitchEntry* opll_table = nullptr;
    if (chips.on.psg && !msx_psg_clock(psg_clock)) {
        make_pitch_table(psg_room, psg_clock, msx_opll_rate);
        psg_table = psg_room.data();
    }
    if (chips.on.sn76489) {
        if (!msx_psg_clock(sn76489_clock)) {
            make_pitch_table(psg_room, sn76489_clock, msx_opll_rate);
            psg_table = psg_room.data();
        }
        chips.sn76489.set_kind({h.sn76489_width, h.sn76489_zero_is_1024});
    }
    const bool msx_scc = msx_psg_clock(static_cast<double>(h.scc_clock));
    const bool msx_opll = h.opll_clock == 0 || h.opll_clock == msx_opll_clock;
    if (chips.on.scc && chips.on.chippitch) {
        make_scc_chip_pitch_table(fm_room, msx_scc ? msx_rule_clock : h.scc_clock);
        scc_table = fm_room.data();
    } else if (chips.on.scc && !msx_scc) {
        make_pitch_table(fm_room, h.scc_clock, msx_opll_rate);
        scc_table = fm_room.data();
    }
    if (chips.on.opll && chips.on.chippitch) {
        make_opll_chip_pitch_table(fm_room, msx_opll ? msx_opll_clock : h.opll_clock);
        opll_table = fm_room.data();
    } else if (chips.on.opll && !msx_opll) {
        make_pitch_table(fm_room, msx_rule_clock, msx_opll_rate * h.opll_clock / msx_opll_clock);
        opll_table = fm_room.data();
    }
    chips.use_pitch_tables(psg_table, scc_table, opll_table);
    // The envelope follows the clock as the tone does.
    if (chips.on.psg && !msx_psg_clock(psg_clock)) chips.psg.set_clock(h.psg_divider ? h.psg_clock : 2 * h.psg_clock);
}

// -loops: a loop that starts at a command of the data is played; one
// outside the data, or inside a command or a data block, is a damaged
// header.
Status plan_loop(VgmInput& vgm, const Options& options) {
    const std::uint64_t loop = vgm.header.loop_start;
    if (options.loops == 0) return Status::ok;
    if (loop == 0) {
        vgm.plan.loops_ignored = Report::LoopsIgnored::no_loop;
        return Status::ok;
    }
    if (loop >= vgm.header.data_start && vgm.loop_cut) {
        vgm.fault = Fault::loop_in_command;
        return Status::not_a_sound_log;
    }
    if (loop < vgm.header.data_start || (vgm.scanned && loop >= vgm.data_end)) {
        vgm.fault = Fault::loop_outside_data;
        return Status::not_a_sound_log;
    }
    if (!vgm.scanned) {
        vgm.plan.loops_ignored = Report::LoopsIgnored::not_rereadable;
        return Status::ok;
    }
    vgm.plan.loop_passes = options.loops;
    return Status::ok;
}

// The writes of a looped conversion: a marker armed here is written at the
// first write that follows, once the interrupts before it have passed, so
// that it stands at the tick of the loop's first events.
struct MarkingVisitor {
    ConvertVisitor& inner;
    const char* marker = nullptr;

    void write_marker() {
        write_meta_text(inner.chips.voices.writer(), meta_marker, marker, std::char_traits<char>::length(marker));
        marker = nullptr;
    }
    // Arms `text`; one still armed is written first, at the tick it has.
    void arm(const char* text) {
        if (marker != nullptr) write_marker();
        marker = text;
    }
    void mark(std::uint64_t time) {
        inner.at(time);
        write_marker();
    }

    bool stopped() const { return inner.stopped(); }
    void psg(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        if (marker != nullptr) [[unlikely]]
            mark(time);
        inner.psg(reg, value, time);
    }
    void opll(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        if (marker != nullptr) [[unlikely]]
            mark(time);
        inner.opll(reg, value, time);
    }
    void scc(int reg, std::uint8_t value, std::uint64_t time) {
        if (marker != nullptr) [[unlikely]]
            mark(time);
        inner.scc(reg, value, time);
    }
    void sn76489(std::uint8_t value, std::uint64_t time) {
        if (marker != nullptr && inner.chips.on.sn76489) [[unlikely]]
            mark(time);
        inner.sn76489(value, time);
    }
    static void other(VgmChipSet) {}
};

// The conversions that find which of `chips` play, each with the pitch
// table of its chip's clock.
std::unique_ptr<ChipPlay> chip_play(const VgmHeader& header, const Options& options, unsigned chips, bool every_note) {
    ChipSettings settings;
    settings.chippitch = options.chippitch;
    auto play = std::make_unique<ChipPlay>(settings, chips, every_note);
    play->each_chip([&header](Chips& c, PitchTable& table, unsigned) { set_pitch_tables(c, header, table, table); });
    return play;
}

// The SCC and the OPLL both play: the notes each would give, from the data
// read once more.
Status count_notes(VgmInput& vgm, const Options& options) {
    if (!vgm.source->rewind() || !vgm.bytes.restart() || !vgm.bytes.skip(vgm.header.data_start)) {
        return Status::read_failed;
    }
    const std::unique_ptr<ChipPlay> play = chip_play(vgm.header, options, chip_scc | chip_opll, true);
    NoteCountVisitor visitor{*play};
    std::uint64_t time = 0;
    std::uint64_t bad_offset = 0;
    if (walk_commands(vgm.bytes, visitor, time, bad_offset) == DataEnd::failed) return Status::read_failed;
    vgm.plan.scc_notes = play->notes(chip_scc);
    vgm.plan.opll_notes = play->notes(chip_opll);
    return Status::ok;
}

constexpr char loop_start_marker[] = "loopStart";
constexpr char loop_end_marker[] = "loopEnd";

// The intro, then the loop `passes` times: the reader stops at the loop
// offset once to mark it, and goes back to it after each end command but
// the last: to the loop's inflated bytes, kept, of a VGZ, else reading the
// file again from its start.
DataEnd convert_looped(VgmInput& vgm, MarkingVisitor& pass, std::uint64_t& time, std::uint64_t& bad_offset) {
    const std::uint64_t loop = vgm.header.loop_start;
    VgmBytes& bytes = vgm.bytes;
    bytes.stop_at(loop);
    DataEnd end = walk_commands(bytes, pass, time, bad_offset);
    if (end != DataEnd::end_of_file || bytes.failed() || bytes.offset() != loop) return end;
    bytes.go_on();
    if (vgm.plan.loop_passes > 1) bytes.keep_from_here();
    pass.arm(loop_start_marker);
    end = walk_commands(bytes, pass, time, bad_offset);
    for (int n = 2; n <= vgm.plan.loop_passes; ++n) {
        if (end != DataEnd::end_command && end != DataEnd::end_of_file && end != DataEnd::cut_short) return end;
        if (n == 2) pass.arm(loop_end_marker);
        if (!bytes.replay_kept() && (!vgm.source->rewind() || !bytes.restart() || !bytes.skip(loop))) {
            return DataEnd::failed;
        }
        end = walk_commands(bytes, pass, time, bad_offset);
    }
    if (vgm.plan.loop_passes == 1) pass.arm(loop_end_marker);
    return end;
}

}  // namespace

Fault input_fault(const VgmInput& vgm) {
    if (vgm.fault != Fault::none) return vgm.fault;
    if (!vgm.bytes.failed() || vgm.bytes.read_error()) return Fault::none;
    return vgm.bytes.cut_short() ? Fault::gzip_cut_short : Fault::gzip_damaged;
}

Status prepare_vgm(VgmInput& vgm, Source& input, bool gzip, const Options& options) {
    vgm.source = &input;
    vgm.scanned = input.rewind();
    if (!vgm.bytes.start(input, gzip)) {
        if (gzip && !VgmBytes::inflates) vgm.fault = Fault::gzip_not_built;
        return Status::read_failed;
    }
    Status status = read_header(vgm);
    if (status != Status::ok) return status;
    VgmPlan& plan = vgm.plan;
    if (vgm.scanned) {
        // The chips the options leave open are converted when they play;
        // so is the chip on the PSG's channels that an option asks for, the
        // PSG or the SN76489, whichever plays.
        plan.chips_looked_at = chips_left_to_input(options, InputFormat::vgm);
        if ((chosen_chips(options).on & psg_channel_chips) != 0) plan.chips_looked_at |= psg_channel_chips;
        const std::unique_ptr<ChipPlay> play = chip_play(vgm.header, options, plan.chips_looked_at, false);
        status = scan(vgm, *play, options.loops != 0 && vgm.header.loop_start != 0);
        if (status != Status::ok) return status;
        plan.chips_played = play->played();
        if (!input.rewind() || !vgm.bytes.restart() || !vgm.bytes.skip(vgm.header.data_start)) {
            return Status::read_failed;
        }
    }
    const unsigned found = vgm.scanned ? plan.chips_played : chips_with_clocks(vgm.header);
    const unsigned chips = resolve_chips(options, InputFormat::vgm, found, plan.chips_written);
    plan.psg = (chips & chip_psg) != 0;
    plan.scc = (chips & chip_scc) != 0;
    plan.opll = (chips & chip_opll) != 0;
    plan.sn76489 = (chips & chip_sn76489) != 0;
    // An SN76489 that a PSG keeps off its channels is noted as the other
    // chips are; one that -nopsg turns off is not.
    const bool sn76489_left = (found & chip_sn76489) != 0 && !plan.sn76489;
    if (vgm.scanned && sn76489_left && (chosen_chips(options).off & chip_sn76489) == 0) {
        plan.other_written |= VgmChipSet{1} << vgm_sn76489;
    }
    // A T6W28's second half is the T6W28.
    constexpr VgmChipSet second_sn76489 = VgmChipSet{1} << vgm_second_sn76489;
    if (vgm.header.t6w28 && (plan.other_written & second_sn76489) != 0) {
        plan.other_written = (plan.other_written & ~second_sn76489) | VgmChipSet{1} << vgm_t6w28;
    }
    status = plan_loop(vgm, options);
    if (status != Status::ok) return status;
    const FrameFinder* finder =
        plan.sn76489 && (plan.chips_written & chip_sn76489) != 0 ? &vgm.finder_with_sn76489 : &vgm.finder;
    plan.timing = settle_vgm_timing(vgm.scanned ? finder : nullptr, options.ifreq, vgm.header.rate);
    plan.ifreq = plan.timing.ifreq;
    plan.tempo = plan.timing.tempo;
    plan.frame = plan.timing.frame;
    // Refused: the counts are for the message.
    if (plan.scc && plan.opll && vgm.scanned) return count_notes(vgm, options);
    return Status::ok;
}

VgmBody convert_vgm_body(VgmInput& vgm, Chips& chips) {
    set_pitch_tables(chips, vgm.header, vgm.psg_table, vgm.fm_table);
    InterruptClock clock =
        vgm.plan.timing.on_grid ? InterruptClock(vgm.plan.timing.grid) : InterruptClock(vgm.plan.frame);
    VgmBody body;
    ConvertVisitor pass{chips, clock};
    std::uint64_t time = 0;
    MarkingVisitor marking{pass};
    const DataEnd end = vgm.plan.loop_passes == 0 ? walk_commands(vgm.bytes, pass, time, body.bad_command_offset)
                                                  : convert_looped(vgm, marking, time, body.bad_command_offset);
    body.chips_written = chips.written;
    // A VGZ is whole only once its trailer has been checked, after the data.
    if (end == DataEnd::failed || (!chips.output_failed() && !vgm.bytes.finish())) {
        body.end = VgmEnd::failed;
        return body;
    }
    const std::uint64_t last = clock.end_at(time);
    if (last != 0) chips.pass_interrupts(last);
    if (marking.marker != nullptr) marking.write_marker();
    body.end = end == DataEnd::bad_command ? VgmEnd::bad_command : VgmEnd::end;
    if (end != DataEnd::bad_command) body.bad_command_offset = 0;
    return body;
}

}  // namespace regtune
