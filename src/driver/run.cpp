#include "driver/run.h"

#include <memory>

#include "input/chip_scan.h"

namespace regtune {

namespace {

constexpr std::int32_t default_ifreq = 50;
constexpr std::int32_t lowest_header_ifreq = 10;
constexpr std::int32_t highest_header_ifreq = 1000;

// A frequency given by the user stands as it is; otherwise a version 16 log
// gives its own, and anything unusable becomes 50 Hz.
std::int32_t settle_ifreq(std::int32_t given, const SoundLogHeader& header) {
    if (given != 0) return given;
    std::int32_t ifreq = header_version(header) == 16 ? header_frequency(header) : 0;
    if (ifreq < lowest_header_ifreq || ifreq > highest_header_ifreq) ifreq = default_ifreq;
    return ifreq;
}

Status fail_after_open(Sink& output, Status status) {
    output.close();
    return status;
}

}  // namespace

bool options_valid(const Options& options) {
    if (options.scc && options.opll) return false;
    return options.ifreq == 0 || (options.ifreq >= lowest_ifreq && options.ifreq <= highest_ifreq);
}

int exit_status(Status status) {
    switch (status) {
    case Status::output_is_input: return 3;
    case Status::chips_conflict: return 1;
    default: return static_cast<int>(status);
    }
}

RunSettings settings_from(const Options& options) {
    RunSettings s;
    s.chips.psg = options.psg;
    s.chips.scc = options.scc;
    s.chips.opll = options.opll;
    s.chips.wheel = options.wheel;
    s.chips.bendrange = options.bendrange;
    s.ifreq = options.ifreq;
    return s;
}

Status run_conversion(Run& run, Source& input, Sink& output) {
    run.reader.source = &input;
    MidiWriter& writer = run.chips.voices.writer();
    writer.sink = &output;

    SoundLogHeader header;
    const HeaderRead read = read_header(run.reader, header);
    if (read == HeaderRead::failed) return Status::cannot_open_input;
    if (read == HeaderRead::short_file || !has_signature(header)) return Status::not_a_sound_log;
    if (header_version(header) > 16) return Status::unsupported_version;
    run.settings.ifreq = settle_ifreq(run.settings.ifreq, header);

    if (!output.open()) return Status::cannot_create_output;
    write_midi_prologue(writer, run.settings.ifreq);
    run.chips.start(run.settings.ifreq);
    convert_sound_log(run.reader, run.chips);
    if (run.reader.failed) return fail_after_open(output, Status::read_failed);
    run.chips.silence();
    write_end_of_track(writer);
    patch_track_length(writer);
    const bool closed = output.close();
    return writer.failed || !closed ? Status::write_failed : Status::ok;
}

namespace {

unsigned chips_of(const Options& o) {
    return (o.psg ? unsigned{chip_psg} : 0u) | (o.scc ? unsigned{chip_scc} : 0u) | (o.opll ? unsigned{chip_opll} : 0u);
}

// -auto: the chips that no option chose follow what the input writes to, as
// a first pass over it finds. Returns false when the input cannot be read a
// second time.
bool detect_chips(Source& input, Options& o) {
    // At the start, a source that can go back to it says so without reading.
    if (!input.rewind()) return false;
    unsigned found = 0;
    const bool readable = find_sound_log_chips(input, found);
    if (!input.rewind()) return false;
    // An input that is no sound log, or cannot be read, is left to the
    // conversion to report.
    if (!readable) return true;
    if ((o.chosen & chip_psg) == 0) o.psg = (found & chip_psg) != 0;
    if ((o.chosen & chip_scc) == 0) o.scc = (found & chip_scc) != 0;
    if ((o.chosen & chip_opll) == 0) o.opll = (found & chip_opll) != 0;
    return true;
}

}  // namespace

Status convert(Source& input, Sink& output, const Options& options, Report* report) {
    if (!options_valid(options)) return Status::bad_options;
    Options o = options;
    constexpr unsigned all_chips = chip_psg | chip_scc | chip_opll;
    if (o.detect && (o.chosen & all_chips) != all_chips) {
        if (!detect_chips(input, o)) return Status::bad_options;
        if (o.scc && o.opll) return Status::chips_conflict;
    }
    auto run = std::make_unique<Run>(settings_from(o));
    const Status status = run_conversion(*run, input, output);
    if (report != nullptr) {
        report->chips_written = run->chips.written;
        report->chips_converted = chips_of(o);
    }
    return status;
}

}  // namespace regtune
