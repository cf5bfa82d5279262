// The VGM input. When the source can rewind, a first pass reads the whole
// data stream without converting anything: which chips it writes to, the
// frame of its batches of writes, and a GD3 tag after the data. The second
// pass converts. Without a rewind the data is read once: the chips are those
// the header gives a clock for and the frame is that of the interrupt
// frequency.
#include "input/vgm.h"

#include <algorithm>

namespace regtune {

namespace {

// The clocks of an MSX, which the built-in pitch table is made for.
constexpr std::uint32_t msx_psg_clock_low = 1789772;
constexpr std::uint32_t msx_psg_clock_high = 1789773;
constexpr std::uint32_t msx_opll_clock = 3579545;
constexpr double msx_rule_clock = 1789772.5;
constexpr double msx_opll_rate = 50000.0;

constexpr std::uint32_t lowest_header_rate = 10;
constexpr std::uint32_t highest_header_rate = 1000;
constexpr std::uint32_t data_block_size_mask = 0x7FFFFFFF;

enum class DataEnd { end_command, end_of_file, bad_command, failed };

// The conversion's door to the chips: each write first passes the
// interrupts counted before it, then notes its chip and goes to the chip's
// translator when that chip is converted, as a sound log's record does.
// `scc` gets the sound log's SCC register, or -1 for a port that has none.
struct ConvertPass {
    Chips& chips;
    InterruptClock& clock;
    unsigned& written;

    bool stopped() const { return chips.output_failed(); }
    void at(std::uint64_t time) {
        const std::uint64_t passed = clock.write_at(time);
        if (passed != 0) chips.pass_interrupts(passed);
    }
    void psg(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        at(time);
        if (reg < psg_registers) written |= chip_psg;
        chips.psg_write(reg, value);
    }
    void opll(std::uint8_t reg, std::uint8_t value, std::uint64_t time) {
        at(time);
        if (reg < opll_registers) written |= chip_opll;
        chips.opll_write(reg, value);
    }
    void scc(int reg, std::uint8_t value, std::uint64_t time) {
        at(time);
        if (reg < scc_first_register) return;
        written |= chip_scc;
        chips.scc_write(static_cast<std::uint8_t>(reg), value);
    }
};

// One command of a fixed length that is no end and no data block. It is
// taken into the command loop whole, with the translators it calls.
template <class Pass>
[[gnu::always_inline]] inline void dispatch(Pass& pass, VgmCommand command, const std::uint8_t* c,
                                            std::uint64_t& time) {
    switch (command) {
    case VgmCommand::psg:
        if (c[1] < vgm_second_chip) pass.psg(c[1], c[2], time);
        return;
    case VgmCommand::opll: pass.opll(c[1], c[2], time); return;
    case VgmCommand::scc:
        if (c[1] < vgm_second_chip) pass.scc(scc_register_for(c[1], c[2]), c[3], time);
        return;
    case VgmCommand::wait_n: time += static_cast<unsigned>(c[1] | c[2] << 8); return;
    case VgmCommand::wait_735: time += vgm_frame_60hz; return;
    case VgmCommand::wait_882: time += vgm_frame_50hz; return;
    case VgmCommand::wait_short: time += (c[0] & 0x0Fu) + 1; return;
    case VgmCommand::wait_8n: time += c[0] & 0x0Fu; return;
    default: return;
    }
}

// Reads commands from the reader's position to the end command, the end of
// the file, a byte that is no command (its offset in `bad_offset`) or a
// failure. `time` counts the samples waited.
template <class Pass>
[[gnu::flatten]] DataEnd read_commands(VgmBytes& bytes, Pass& pass, std::uint64_t& time, std::uint64_t& bad_offset) {
    std::array<std::uint8_t, vgm_longest_command> gathered{};
    const auto ended = [&bytes] { return bytes.failed() ? DataEnd::failed : DataEnd::end_of_file; };
    for (;;) {
        if (pass.stopped()) return DataEnd::end_of_file;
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
                if (c[1] < vgm_second_chip) pass.psg(c[1], c[2], time);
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
            dispatch(pass, info.command, c, time);
        }
        bytes.take(at);

        // One command near the end of the block, or one the loop leaves.
        if (bytes.available() == 0 && !bytes.refill()) return ended();
        const VgmCommandInfo info = vgm_commands[bytes.data()[0]];
        if (info.command == VgmCommand::not_a_command) {
            bad_offset = bytes.offset();
            return DataEnd::bad_command;
        }
        std::size_t have = std::min<std::size_t>(bytes.available(), info.length);
        std::copy_n(bytes.data(), have, gathered.begin());
        bytes.take(have);
        for (; have < info.length; ++have) {
            const int value = bytes.next();
            if (value < 0) return ended();  // a command cut short by the end is dropped
            gathered[have] = static_cast<std::uint8_t>(value);
        }
        if (info.command == VgmCommand::end) return DataEnd::end_command;
        if (info.command == VgmCommand::data_block) {
            if (!bytes.skip(le32(gathered.data() + 3) & data_block_size_mask)) return ended();
            continue;
        }
        dispatch(pass, info.command, gathered.data(), time);
    }
}

// For the first pass, what each command byte adds, so that its loop needs
// no branch per command: the samples it waits (a 61 adds its count), the
// chip it writes to when its second byte minus `base` lies below `limit`,
// and whether it is a write of one of the three chips (second byte below
// 0x80 for the PSG and the SCC) whose time counts for the frame.
struct ScanEntry {
    std::uint16_t wait = 0;
    std::uint8_t chip = 0;
    std::uint8_t base = 0;
    std::uint16_t limit = 0;
    std::uint16_t timed_limit = 0;  // a write when the second byte is below it
};

constexpr std::array<ScanEntry, 256> scan_entries = [] {
    std::array<ScanEntry, 256> t{};
    t[0x62].wait = vgm_frame_60hz;
    t[0x63].wait = vgm_frame_50hz;
    for (int c = 0x70; c <= 0x7F; ++c) t[static_cast<std::size_t>(c)].wait = static_cast<std::uint16_t>((c & 0x0F) + 1);
    for (int c = 0x80; c <= 0x8F; ++c) t[static_cast<std::size_t>(c)].wait = static_cast<std::uint16_t>(c & 0x0F);
    t[0xA0] = {0, chip_psg, 0, psg_registers, vgm_second_chip};
    t[0x51] = {0, chip_opll, 0, opll_registers, 0x100};
    t[0xD2] = {0, chip_scc, 1, 3, vgm_second_chip};  // ports 1-3
    return t;
}();

// The first pass over the commands: the chips written, the other chips
// written to, and the time of every write for the frame finder. Stops where
// read_commands would.
DataEnd scan_commands(VgmBytes& bytes, FrameFinder& finder, unsigned& written, VgmChipSet& others) {
    std::uint64_t time = 0;
    std::uint64_t last_write = UINT64_MAX;
    std::array<std::uint8_t, vgm_longest_command> gathered{};
    const auto ended = [&bytes] { return bytes.failed() ? DataEnd::failed : DataEnd::end_of_file; };
    const auto command = [&](const std::uint8_t* c) {
        const ScanEntry& e = scan_entries[c[0]];
        const unsigned wait16 = c[0] == 0x61 ? static_cast<unsigned>(c[1] | c[2] << 8) : 0u;
        time += e.wait + wait16;
        const unsigned second = c[1];
        written |= static_cast<std::uint8_t>(second - e.base) < e.limit ? e.chip : 0u;
        others |= vgm_command_chips[c[0]];
        if (c[0] == 0xD2 && second >= vgm_second_chip) others |= VgmChipSet{1} << vgm_second_scc;
        if (second < e.timed_limit && time != last_write) {
            finder.write_at(time);
            last_write = time;
        }
    };
    for (;;) {
        const std::uint8_t* const data = bytes.data();
        const std::size_t available = bytes.available();
        std::size_t at = 0;
        while (available - at >= vgm_longest_command) {
            const std::uint8_t* const c = data + at;
            // PSG writes and whole-frame waits with their own lengths, as in
            // read_commands.
            if (c[0] == 0xA0) {
                at += 3;
                written |= c[1] < psg_registers ? chip_psg : 0u;
                others |= c[1] >= vgm_second_chip ? VgmChipSet{1} << vgm_second_psg : 0;
                if (c[1] < vgm_second_chip && time != last_write) {
                    finder.write_at(time);
                    last_write = time;
                }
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
            command(c);
            at += info.length;
        }
        bytes.take(at);

        if (bytes.available() == 0 && !bytes.refill()) return ended();
        const VgmCommandInfo info = vgm_commands[bytes.data()[0]];
        if (info.command == VgmCommand::not_a_command) return DataEnd::bad_command;
        std::size_t have = std::min<std::size_t>(bytes.available(), info.length);
        std::copy_n(bytes.data(), have, gathered.begin());
        bytes.take(have);
        for (; have < info.length; ++have) {
            const int value = bytes.next();
            if (value < 0) return ended();
            gathered[have] = static_cast<std::uint8_t>(value);
        }
        if (info.command == VgmCommand::end) return DataEnd::end_command;
        if (info.command == VgmCommand::data_block) {
            if (!bytes.skip(le32(gathered.data() + 3) & data_block_size_mask)) return ended();
            continue;
        }
        if (info.length < 3) gathered[1] = gathered[2] = 0;
        command(gathered.data());
    }
}

// The status for a header that could not be read whole: the source failed,
// the gzip stream failed, or the file is too short.
Status short_header(const VgmBytes& bytes) {
    if (bytes.read_error()) return Status::cannot_open_input;
    return bytes.failed() ? Status::read_failed : Status::not_a_sound_log;
}

Status skip_to(VgmBytes& bytes, std::uint64_t offset) {
    if (offset < bytes.offset()) return Status::ok;
    if (bytes.skip(offset - bytes.offset())) return Status::ok;
    return bytes.failed() ? Status::read_failed : Status::not_a_sound_log;
}

// The header, and a GD3 tag that stands between it and the data; leaves the
// reader at the start of the data.
Status read_header(VgmInput& vgm) {
    VgmHeaderBytes raw{};
    for (std::size_t i = 0; i < vgm_oldest_header_size; ++i) {
        const int value = vgm.bytes.next();
        if (value < 0) {
            if (i < 4 && !vgm.bytes.read_error()) return Status::not_a_sound_log;
            return short_header(vgm.bytes);
        }
        raw[i] = static_cast<std::uint8_t>(value);
        if (i == 3 && !has_vgm_signature(raw.data())) return Status::not_a_sound_log;
    }
    const std::uint64_t data_start = vgm_data_start(raw);
    const std::uint64_t header_end = std::min<std::uint64_t>(data_start, vgm_header_size);
    for (std::size_t i = vgm_oldest_header_size; i < header_end; ++i) {
        const int value = vgm.bytes.next();
        if (value < 0) return short_header(vgm.bytes);
        raw[i] = static_cast<std::uint8_t>(value);
    }
    if (!parse_vgm_header(raw, vgm.header)) return Status::not_a_sound_log;
    vgm.plan.other_named = vgm_header_chips(raw);
    const std::uint64_t gd3 = vgm.header.gd3_start;
    if (gd3 >= header_end && gd3 < data_start) {
        const Status status = skip_to(vgm.bytes, gd3);
        if (status != Status::ok) return status;
        vgm.plan.has_tag = read_gd3_tag(vgm.bytes, data_start - gd3, vgm.plan.tag);
    }
    return skip_to(vgm.bytes, data_start);
}

// The first pass, from the start of the data: the chips written, the writes'
// batches, and a GD3 tag after the data, which must lie inside the file.
Status scan(VgmInput& vgm) {
    if (scan_commands(vgm.bytes, vgm.finder, vgm.plan.chips_written, vgm.plan.other_written) == DataEnd::failed) {
        return Status::read_failed;
    }
    const std::uint64_t gd3 = vgm.header.gd3_start;
    if (gd3 == 0 || vgm.plan.has_tag || gd3 < vgm.bytes.offset()) return Status::ok;
    const Status status = skip_to(vgm.bytes, gd3);
    if (status != Status::ok) return status;
    vgm.plan.has_tag = read_gd3_tag(vgm.bytes, UINT64_MAX, vgm.plan.tag);
    return vgm.bytes.failed() ? Status::read_failed : Status::ok;
}

unsigned chips_with_clocks(const VgmHeader& h) {
    return (h.psg_clock != 0 ? chip_psg : 0u) | (h.scc_clock != 0 ? chip_scc : 0u) |
           (h.opll_clock != 0 ? chip_opll : 0u);
}

bool decide(const Options& options, unsigned chip, bool chosen_value, unsigned found) {
    if ((options.chosen & chip) != 0) return chosen_value;
    return (found & chip) != 0;
}

// True for no clock, and for the clocks of an MSX's PSG and SCC (and the
// 1789772.5 Hz the built-in table is made for).
bool msx_psg_clock(double clock) {
    return clock == 0.0 || clock == msx_psg_clock_low || clock == msx_psg_clock_high || clock == msx_rule_clock;
}

// Pitch tables for chips at other clocks than an MSX's, each made once.
void set_pitch_tables(Chips& chips, VgmInput& vgm) {
    const VgmHeader& h = vgm.header;
    const double psg_clock = h.psg_divider ? h.psg_clock / 2.0 : h.psg_clock;
    const PitchEntry* psg_table = nullptr;
    const PitchEntry* scc_table = nullptr;
    const PitchEntry* opll_table = nullptr;
    if (chips.on.psg && !msx_psg_clock(psg_clock)) {
        make_pitch_table(vgm.psg_table, psg_clock, msx_opll_rate);
        psg_table = vgm.psg_table.data();
    }
    if (chips.on.scc && !msx_psg_clock(static_cast<double>(h.scc_clock))) {
        make_pitch_table(vgm.fm_table, h.scc_clock, msx_opll_rate);
        scc_table = vgm.fm_table.data();
    }
    if (chips.on.opll && h.opll_clock != 0 && h.opll_clock != msx_opll_clock) {
        make_pitch_table(vgm.fm_table, msx_rule_clock, msx_opll_rate * h.opll_clock / msx_opll_clock);
        opll_table = vgm.fm_table.data();
    }
    chips.use_pitch_tables(psg_table, scc_table, opll_table);
}

}  // namespace

Status prepare_vgm(VgmInput& vgm, Source& input, bool gzip, const Options& options) {
    vgm.scanned = input.rewind();
    if (!vgm.bytes.start(input, gzip)) return Status::read_failed;
    Status status = read_header(vgm);
    if (status != Status::ok) return status;
    if (vgm.scanned) {
        status = scan(vgm);
        if (status != Status::ok) return status;
        if (!input.rewind() || !vgm.bytes.restart() || !vgm.bytes.skip(vgm.header.data_start)) {
            return Status::read_failed;
        }
    }
    VgmPlan& plan = vgm.plan;
    const unsigned found = vgm.scanned ? plan.chips_written : chips_with_clocks(vgm.header);
    plan.psg = decide(options, chip_psg, options.psg, found);
    plan.scc = decide(options, chip_scc, options.scc, found);
    plan.opll = decide(options, chip_opll, options.opll, found);
    const std::uint32_t header_rate =
        vgm.header.rate >= lowest_header_rate && vgm.header.rate <= highest_header_rate ? vgm.header.rate : 0;
    plan.timing = settle_vgm_timing(vgm.scanned ? &vgm.finder : nullptr, options.ifreq, header_rate);
    plan.ifreq = plan.timing.ifreq;
    plan.tempo = plan.timing.tempo;
    plan.frame = plan.timing.frame;
    return Status::ok;
}

VgmBody convert_vgm_body(VgmInput& vgm, Chips& chips) {
    set_pitch_tables(chips, vgm);
    InterruptClock clock =
        vgm.plan.timing.on_grid ? InterruptClock(vgm.plan.timing.grid) : InterruptClock(vgm.plan.frame);
    VgmBody body;
    ConvertPass pass{chips, clock, body.chips_written};
    std::uint64_t time = 0;
    const DataEnd end = read_commands(vgm.bytes, pass, time, body.bad_command_offset);
    if (end == DataEnd::failed) {
        body.end = VgmEnd::failed;
        return body;
    }
    const std::uint64_t last = clock.end_at(time);
    if (last != 0) chips.pass_interrupts(last);
    body.end = end == DataEnd::bad_command ? VgmEnd::bad_command : VgmEnd::end;
    if (end != DataEnd::bad_command) body.bad_command_offset = 0;
    return body;
}

}  // namespace regtune
