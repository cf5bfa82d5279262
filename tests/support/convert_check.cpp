#include "convert_check.h"

#include <algorithm>
#include <array>

#include "support/command_words.h"
#include "support/midi_check.h"
#include "support/sound_log_builder.h"
#include "support/trickle_source.h"

namespace regtune::fuzz {

namespace {

constexpr std::int32_t frequencies[8] = {0, 2, 9, 50, 60, 255, 1000, 65537};
constexpr std::uint8_t made_up_header = 0x80;
// Longer outputs come from envelopes that move on nearly every tick, where the
// fast path has little to skip: they are validated but not converted twice
// more, which would only slow the fuzzer down.
constexpr std::size_t compared_output_limit = 1 << 20;

using test::TrickleSource;

std::string first_difference(const test::Bytes& a, const test::Bytes& b) {
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "first difference at byte " + std::to_string(at.first - a.begin()) + " (sizes " + std::to_string(a.size()) +
           " and " + std::to_string(b.size()) + ")";
}

bool is_vgm(const test::Bytes& bytes) {
    const bool plain = bytes.size() >= 4 && bytes[0] == 'V' && bytes[1] == 'g' && bytes[2] == 'm' && bytes[3] == ' ';
    return plain || (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B);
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
            const bool allowed = channel >= 10  ? (converted & chip_psg) != 0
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
    const bool converted = status == Status::ok || status == Status::bad_command;
    if (converted) {
        check_vgm_midi(fast, report.chips_converted, c.options.wheel, "two passes", faults);
    } else if (status != Status::not_a_sound_log && status != Status::read_failed && status != Status::chips_conflict) {
        faults.push_back("unexpected status " + std::to_string(static_cast<int>(status)));
    }
    if (fast.size() > compared_output_limit) return faults;

    const test::Converted reference = test::convert_run(c.log, c.options, true);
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
    const Status once_status = convert(pipe, once_sink, c.options, &once_report);
    if (once_status == Status::ok || once_status == Status::bad_command) {
        check_vgm_midi(once, once_report.chips_converted, c.options.wheel, "one pass", faults);
    }
    return faults;
}

}  // namespace

FuzzCase decode_fuzz_input(const std::uint8_t* data, std::size_t size) {
    FuzzCase c;
    if (size == 0) return c;
    const std::uint8_t choice = data[0];
    // The chips and the pitch bends as the command line's words give them.
    std::string words;
    if ((choice & 0x01) != 0) words += " -nopsg";
    if ((choice >> 1 & 0x03) == 1) words += " -scc";
    if ((choice >> 1 & 0x03) >= 2) words += " -opll";
    if ((choice & 0x08) != 0) words += " -nowheel";
    c.options = test::options_from(words);
    c.options.ifreq = frequencies[choice >> 4 & 0x07];
    if ((choice & made_up_header) == 0) {
        c.log.assign(data + 1, data + size);
        return c;
    }
    const std::size_t body = std::min<std::size_t>(size, 3);
    c.log.assign(16 + size - body, 0);
    const std::uint8_t header[6] = {'P',
                                    'S',
                                    'G',
                                    0x1A,
                                    static_cast<std::uint8_t>(size > 1 ? data[1] % 18 : 16),
                                    size > 2 ? data[2] : std::uint8_t{50}};
    std::copy(header, header + 6, c.log.begin());
    std::copy(data + body, data + size, c.log.begin() + 16);
    return c;
}

std::vector<std::string> check_fuzz_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const FuzzCase c = decode_fuzz_input(data, size);
    if (is_vgm(c.log)) return check_vgm(c);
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

}  // namespace regtune::fuzz
