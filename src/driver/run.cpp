#include "driver/run.h"

#include <memory>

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

int exit_status(Status status) { return status == Status::output_is_input ? 3 : static_cast<int>(status); }

RunSettings settings_from(const Options& options) {
    RunSettings s;
    s.chips.psg = options.psg;
    s.chips.scc = options.scc;
    s.chips.opll = options.opll;
    s.chips.wheel = options.wheel;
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

Status convert(Source& input, Sink& output, const Options& options) {
    if (!options_valid(options)) return Status::bad_options;
    auto run = std::make_unique<Run>(settings_from(options));
    return run_conversion(*run, input, output);
}

}  // namespace regtune
