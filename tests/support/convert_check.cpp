#include "convert_check.h"

#include <algorithm>
#include <array>

#include "input/input_kind.h"
#include "support/command_words.h"
#include "support/midi_check.h"
#include "support/sound_log_builder.h"
#include "support/trickle_source.h"

namespace regtune::fuzz {

namespace {

// Three bits of the first input byte index this table, so it must keep eight entries. The last
// value doesn't fit in 16 bits.
constexpr std::int32_t frequencies[8] = {0, 2, 9, 50, 60, 255, 1000, 65537};
constexpr std::uint8_t made_up_header = 0x80;
// Longer outputs come from envelopes that move on nearly every tick, where the
// fast path has little to skip: they are validated but not converted twice
// more, which would only slow the fuzzer down.
constexpr std::size_t compared_output_limit = 1 << 20;

using test::TrickleSource;

// Where one file is the beginning of the other, the offset given is the size of the shorter one:
// 10 and 12 bytes that agree as far as they go differ "at byte 10". Equal files, reported because
// only the status differs, give their common size.
std::string first_difference(const test::Bytes& a, const test::Bytes& b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "first difference at byte " + std::to_string(at.first - a.begin()) + " (sizes " + std::to_string(a.size()) +
           " and " + std::to_string(b.size()) + ")";
}

bool is_vgm(const test::Bytes& bytes) {
    const InputKind kind = input_kind(bytes.data(), bytes.size());
    return kind == InputKind::vgm || kind == InputKind::vgz;
}

// What must hold for a VGM's MIDI file: well formed, every note ended at
// the end and none ended twice, notes only on the channels of the chips
// converted, no bends without the wheel.
void check_vgm_midi(const test::Bytes& midi, unsigned converted, bool wheel, const char* how,
                    std::vector<std::string>& faults) {
    const test::ParsedMidi m = test::parse_midi(midi);
    if (!m.ok) {
        faults.push_back(std::string(how) + ": not a well-formed MIDI file: " + m.error);
        return;
    }
    std::array<int, 16> sounding{};
    for (const test::MidiEvent& e : m.events) {
        const int kind = e.status >> 4;
        const int channel = e.status & 0x0F;
        if (kind == 0x9) {
            const bool on = e.data.size() == 2 && e.data[1] != 0;
            // An SN76489 plays on the PSG's tone channels and its first noise channel.
            const bool sn76489 = channel <= 13 && (converted & chip_sn76489) != 0;
            const bool allowed = channel >= 10  ? (converted & chip_psg) != 0 || sn76489
                                 : channel == 9 ? (converted & chip_opll) != 0
                                 : channel >= 5 ? (converted & chip_opll) != 0
                                                : (converted & (chip_scc | chip_opll)) != 0;
            if (!allowed) faults.push_back(std::string(how) + ": a note on channel " + std::to_string(channel));
            if (on && channel != 9 && sounding[channel] != 0) {
                faults.push_back(std::string(how) + ": a second note on channel " + std::to_string(channel));
            }
            if (!on && channel != 9 && sounding[channel] == 0) {
                faults.push_back(std::string(how) + ": a note ended twice on channel " + std::to_string(channel));
            }
            if (channel != 9) sounding[channel] = on ? 1 : 0;
        } else if (kind == 0xE && !wheel) {
            faults.push_back(std::string(how) + ": a pitch bend without the wheel");
        }
    }
    for (int channel = 0; channel < 16; ++channel) {
        if (sounding[channel] != 0)
            faults.push_back(std::string(how) + ": a note left on channel " + std::to_string(channel));
    }
}

// A VGM input: a valid file or a refusal; the same file when the envelope is
// stepped tick by tick and when the input comes a few bytes at a time; a
// valid file too when it can be read only once.
std::vector<std::string> check_vgm(const FuzzCase& c) {
    std::vector<std::string> faults;
    Report report;
    test::Bytes fast;
    MemorySource memory(c.log.data(), c.log.size());
    BufferSink fast_sink(fast);
    const Status status = convert(memory, fast_sink, c.options, &report);
    // A bad command still leaves a MIDI file, which has to be as well formed as that of a complete
    // conversion.
    const bool converted = status == Status::ok || status == Status::bad_command;
    if (converted) {
        check_vgm_midi(fast, report.chips_converted, c.options.wheel, "two passes", faults);
    } else if (status != Status::not_a_sound_log && status != Status::read_failed && status != Status::chips_conflict) {
        faults.push_back("unexpected status " + std::to_string(static_cast<int>(status)));
    }
    if (fast.size() > compared_output_limit) return faults;

    const test::Converted reference = test::convert_run(c.log, c.options, true);
    // After a refusal only the status has to match; bytes already written to the output aren't
    // compared.
    if (reference.status != status || (converted && reference.midi != fast)) {
        faults.push_back("stepping the envelope tick by tick gives another file: " +
                         first_difference(fast, reference.midi));
    }
    test::Bytes trickled;
    TrickleSource trickle(c.log);
    BufferSink trickle_sink(trickled);
    if (convert(trickle, trickle_sink, c.options) != status || (converted && trickled != fast)) {
        faults.push_back("reading the VGM a few bytes at a time gives another file: " +
                         first_difference(fast, trickled));
    }
    test::Bytes once;
    TrickleSource pipe(c.log, false);
    BufferSink once_sink(once);
    Report once_report;
    // This run is judged on its own: its file is checked against the chips in its own report and
    // isn't compared with the first one, and a refusal is no fault.
    const Status once_status = convert(pipe, once_sink, c.options, &once_report);
    if (once_status == Status::ok || once_status == Status::bad_command) {
        check_vgm_midi(once, once_report.chips_converted, c.options.wheel, "one pass", faults);
    }
    return faults;
}

// A sound log: the validator's checks, and the very same file when the
// envelope is stepped tick by tick and when the log comes a few bytes at a
// time.
std::vector<std::string> check_sound_log(const FuzzCase& c) {
    const test::Converted fast = test::convert_bytes(c.log, c.options);
    std::vector<std::string> faults = test::check_conversion(c.log, c.options, fast.status, fast.midi);
    if (fast.status != Status::ok || fast.midi.size() > compared_output_limit) return faults;

    const test::Converted reference = test::convert_run(c.log, c.options, true);
    if (reference.status != fast.status || reference.midi != fast.midi) {
        faults.push_back("stepping the envelope tick by tick gives another file: " +
                         first_difference(fast.midi, reference.midi));
    }
    test::Bytes trickled;
    TrickleSource source(c.log);
    BufferSink sink(trickled);
    const Status status = convert(source, sink, c.options);
    if (status != fast.status || trickled != fast.midi) {
        faults.push_back("reading the log a few bytes at a time gives another file: " +
                         first_difference(fast.midi, trickled));
    }
    // The chips' own levels and the noise as drums take paths of their own
    // through the envelope, which the tick by tick reference checks too.
    Options sounding = c.options;
    sounding.chiplevel = true;
    sounding.drums = true;
    const test::Converted fast_sounding = test::convert_bytes(c.log, sounding);
    for (const std::string& fault : test::check_conversion(c.log, sounding, fast_sounding.status, fast_sounding.midi)) {
        faults.push_back("with -chiplevel -drums: " + fault);
    }
    const test::Converted reference_sounding = test::convert_run(c.log, sounding, true);
    if (fast_sounding.status != fast.status || reference_sounding.midi != fast_sounding.midi) {
        faults.push_back("with -chiplevel -drums, stepping the envelope tick by tick gives another file: " +
                         first_difference(fast_sounding.midi, reference_sounding.midi));
    }
    return faults;
}

struct Conversion {
    Status status = Status::ok;
    test::Bytes midi;
    Report report;
};

Conversion convert_in_memory(const test::Bytes& log, const Options& options) {
    Conversion c;
    MemorySource source(log.data(), log.size());
    BufferSink sink(c.midi);
    c.status = convert(source, sink, options, &c.report);
    return c;
}

bool converted(Status status) { return status == Status::ok || status == Status::bad_command; }

std::string status_name(Status status) { return std::to_string(static_cast<int>(status)); }

// The channel messages of parsed events with their ticks, in order: of one
// channel, or of all with -1.
using ChannelEvents = std::vector<std::pair<std::uint64_t, test::Bytes>>;

ChannelEvents channel_events(const std::vector<test::MidiEvent>& events, int channel) {
    ChannelEvents found;
    for (const test::MidiEvent& e : events) {
        if (e.status < 0x80 || e.status >= 0xF0) continue;
        if (channel >= 0 && (e.status & 0x0F) != channel) continue;
        test::Bytes message{e.status};
        message.insert(message.end(), e.data.begin(), e.data.end());
        found.emplace_back(e.tick, std::move(message));
    }
    return found;
}

// The tracks of a format 1 file, each read as the one track of a format 0
// file; empty, with `error`, when the chunks do not make up the file.
std::vector<test::ParsedMidi> read_tracks(const test::Bytes& file, std::string& error) {
    std::vector<test::ParsedMidi> tracks;
    if (file.size() < 14 || file[8] != 0 || file[9] != 1) {
        error = "not a format 1 file";
        return {};
    }
    const std::size_t count = std::size_t{file[10]} << 8 | file[11];
    std::size_t at = 14;
    while (file.size() - at >= 8) {
        const std::size_t length = std::size_t{file[at + 4]} << 24 | std::size_t{file[at + 5]} << 16 |
                                   std::size_t{file[at + 6]} << 8 | file[at + 7];
        if (length > file.size() - at - 8) break;
        const std::uint8_t head[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, file[12], file[13]};
        test::Bytes single(14 + 8 + length);
        std::copy(head, head + 14, single.begin());
        std::copy(file.begin() + static_cast<std::ptrdiff_t>(at),
                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length), single.begin() + 14);
        tracks.push_back(test::parse_midi(single));
        at += 8 + length;
    }
    if (at != file.size() || tracks.size() != count) {
        error = "its track chunks do not make up the file";
        return {};
    }
    return tracks;
}

// A note-on of velocity above 0 among a channel's messages.
bool holds_a_note(const ChannelEvents& events) {
    return std::any_of(events.begin(), events.end(), [](const auto& e) {
        return e.second.size() == 3 && (e.second[0] & 0xF0) == 0x90 && e.second[2] != 0;
    });
}

// -tracks: the status of the format 0 file, and where it converts, a first
// track without channel messages, then one track for each channel that
// plays a note, which holds that channel's messages of the format 0 file at
// their ticks, and none for a channel without a note; every track ends
// where the format 0 file does. Read a few bytes at a time, the
// same file.
void check_tracks(const FuzzCase& plain, const Conversion& one, std::vector<std::string>& faults) {
    Options options = plain.options;
    options.tracks = true;
    const Conversion many = convert_in_memory(plain.log, options);
    if (many.status != one.status) {
        faults.push_back("-tracks: status " + status_name(many.status) + " where format 0 has " +
                         status_name(one.status));
        return;
    }
    if (!converted(one.status)) return;
    const test::ParsedMidi format_0 = test::parse_midi(one.midi);
    std::string error;
    const std::vector<test::ParsedMidi> tracks = read_tracks(many.midi, error);
    if (!format_0.ok || tracks.empty()) {
        faults.push_back("-tracks: " + (tracks.empty() ? error : std::string("the format 0 file is not well formed")));
        return;
    }
    const std::uint64_t end = format_0.events.empty() ? 0 : format_0.events.back().tick;
    std::array<bool, 16> seen{};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const test::ParsedMidi& t = tracks[i];
        const std::string which = "-tracks: track " + std::to_string(i);
        if (!t.ok) {
            faults.push_back(which + " is not well formed: " + t.error);
            continue;
        }
        if (t.events.empty() || t.events.back().tick != end) faults.push_back(which + " does not end with the music");
        const ChannelEvents own = channel_events(t.events, -1);
        if (i == 0) {
            if (!own.empty()) faults.push_back(which + " holds channel messages");
            continue;
        }
        if (own.empty()) {
            faults.push_back(which + " holds no channel message");
            continue;
        }
        const int channel = own.front().second[0] & 0x0F;
        if (seen[static_cast<std::size_t>(channel)]) faults.push_back(which + ": a second track of its channel");
        seen[static_cast<std::size_t>(channel)] = true;
        if (own != channel_events(format_0.events, channel)) {
            faults.push_back(which + " differs from the messages of channel " + std::to_string(channel) +
                             " in the format 0 file");
        }
    }
    for (int channel = 0; channel < 16; ++channel) {
        const bool plays = holds_a_note(channel_events(format_0.events, channel));
        if (!seen[static_cast<std::size_t>(channel)] && plays) {
            faults.push_back("-tracks: no track for channel " + std::to_string(channel));
        }
        if (seen[static_cast<std::size_t>(channel)] && !plays) {
            faults.push_back("-tracks: a track for channel " + std::to_string(channel) + ", which plays no note");
        }
    }
    if (many.midi.size() > compared_output_limit) return;
    test::Bytes trickled;
    TrickleSource trickle(plain.log);
    BufferSink sink(trickled);
    if (convert(trickle, sink, options) != many.status || trickled != many.midi) {
        faults.push_back("-tracks: reading the input a few bytes at a time gives another file: " +
                         first_difference(many.midi, trickled));
    }
}

// -loops: a sound log converts as without it. A VGM's loop is played, or
// refused as a damaged header for where it points; played once, it holds
// the very channel messages of the plain conversion, and any number of
// times a well-formed file, the same when read a few bytes at a time.
void check_loops(const FuzzCase& plain, const Conversion& one, int loops, bool vgm, std::vector<std::string>& faults) {
    Options options = plain.options;
    options.loops = loops;
    const Conversion looped = convert_in_memory(plain.log, options);
    const std::string how = "-loops " + std::to_string(loops);
    if (!vgm) {
        if (looped.status != one.status || looped.midi != one.midi) faults.push_back(how + ": a sound log changed");
        return;
    }
    const Fault fault = looped.report.fault;
    if (looped.status == Status::not_a_sound_log &&
        (fault == Fault::loop_outside_data || fault == Fault::loop_in_command)) {
        if (!looped.midi.empty()) faults.push_back(how + ": a refused loop wrote a file");
        return;
    }
    if (looped.status != one.status) {
        faults.push_back(how + ": status " + status_name(looped.status) + " where the plain conversion has " +
                         status_name(one.status));
        return;
    }
    if (!converted(looped.status)) return;
    check_vgm_midi(looped.midi, looped.report.chips_converted, options.wheel, how.c_str(), faults);
    if (loops == 1) {
        const test::ParsedMidi a = test::parse_midi(one.midi);
        const test::ParsedMidi b = test::parse_midi(looped.midi);
        if (a.ok && b.ok && channel_events(a.events, -1) != channel_events(b.events, -1)) {
            faults.push_back(how + ": the channel messages differ from the plain conversion's");
        }
    }
    if (looped.midi.size() > compared_output_limit) return;
    test::Bytes trickled;
    TrickleSource trickle(plain.log);
    BufferSink sink(trickled);
    if (convert(trickle, sink, options) != looped.status || trickled != looped.midi) {
        faults.push_back(how + ": reading the VGM a few bytes at a time gives another file: " +
                         first_difference(looped.midi, trickled));
    }
}

// -auto: the chips it chose, named on their own, give the very same file;
// a sound log read once, without a rewind, is refused for it.
void check_follow_input(const FuzzCase& plain, std::vector<std::string>& faults) {
    Options options = plain.options;
    options.follow_input = true;
    const Conversion chosen = convert_in_memory(plain.log, options);
    if (!converted(chosen.status)) {
        const Status s = chosen.status;
        if (s != Status::chips_conflict && s != Status::not_a_sound_log && s != Status::unsupported_version &&
            s != Status::read_failed && s != Status::cannot_open_input) {
            faults.push_back("-auto: unexpected status " + status_name(s));
        }
        return;
    }
    Options named = plain.options;
    const auto pick = [&](unsigned chip) {
        return (chosen.report.chips_converted & chip) != 0 ? Options::Pick::on : Options::Pick::off;
    };
    // The PSG's option decides the chip on its channels, the PSG or an SN76489.
    named.psg = pick(psg_channel_chips);
    named.scc = pick(chip_scc);
    named.opll = pick(chip_opll);
    const Conversion again = convert_in_memory(plain.log, named);
    if (again.status != chosen.status || again.midi != chosen.midi) {
        faults.push_back("-auto: naming the chips it chose gives another file: " +
                         first_difference(chosen.midi, again.midi));
    }
    if (is_vgm(plain.log)) return;
    test::Bytes once;
    TrickleSource pipe(plain.log, false);
    BufferSink sink(once);
    if (convert(pipe, sink, options) != Status::bad_options) {
        faults.push_back("-auto: a sound log read once was not refused");
    }
}

}  // namespace

FuzzCase decode_fuzz_input(const std::uint8_t* data, std::size_t size) {
    FuzzCase c;
    if (size == 0) return c;
    const std::uint8_t choice = data[0];
    const std::uint8_t more = size > 1 ? data[1] : 0;
    // The options as the command line's words give them.
    std::string words;
    if ((choice & 0x01) != 0) words += " -nopsg";
    if ((choice >> 1 & 0x03) == 1) words += " -scc";
    if ((choice >> 1 & 0x03) >= 2) words += " -opll";
    if ((choice & 0x08) != 0) words += " -nowheel";
    if ((more & 0x01) != 0) words += " -tracks";
    constexpr const char* loops[4] = {"", " -loops 1", " -loops 2", " -loops 7"};
    words += loops[more >> 1 & 0x03];
    if ((more & 0x08) != 0) words += " -chippitch";
    if ((more & 0x10) != 0) words += " -auto";
    if ((more & 0x20) != 0) words += " -bendrange";
    c.options = test::options_from(words);
    c.options.ifreq = frequencies[choice >> 4 & 0x07];
    if ((choice & made_up_header) == 0) {
        if (size > 2) c.log.assign(data + 2, data + size);
        return c;
    }
    const std::size_t body = std::min<std::size_t>(size, 4);
    c.log.assign(16 + size - body, 0);
    const std::uint8_t header[6] = {'P',
                                    'S',
                                    'G',
                                    0x1A,
                                    static_cast<std::uint8_t>(size > 2 ? data[2] % 18 : 16),
                                    size > 3 ? data[3] : std::uint8_t{50}};
    std::copy(header, header + 6, c.log.begin());
    std::copy(data + body, data + size, c.log.begin() + 16);
    return c;
}

std::vector<std::string> check_fuzz_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const FuzzCase c = decode_fuzz_input(data, size);
    // The checks of a format 0 file, without the options that each have
    // their own check against it.
    FuzzCase plain = c;
    plain.options.tracks = false;
    plain.options.loops = 0;
    plain.options.follow_input = false;
    const bool vgm = is_vgm(c.log);
    std::vector<std::string> faults = vgm ? check_vgm(plain) : check_sound_log(plain);
    const bool more = c.options.tracks || c.options.loops != 0 || c.options.follow_input;
    if (!more) return faults;
    // As for the reference runs, longer outputs are not converted again.
    const Conversion one = convert_in_memory(plain.log, plain.options);
    if (one.midi.size() > compared_output_limit) return faults;
    if (c.options.tracks) check_tracks(plain, one, faults);
    if (c.options.loops != 0) check_loops(plain, one, c.options.loops, vgm, faults);
    if (c.options.follow_input) check_follow_input(plain, faults);
    return faults;
}

}  // namespace regtune::fuzz
