#include "driver/run.h"

#include <algorithm>
#include <memory>
#include <string>

#include "input/chip_scan.h"
#include "input/vgm.h"

namespace regtune {

namespace {

// A frequency given by the user stands as it is; otherwise a version 16 log
// gives its own, and anything unusable becomes 50 Hz.
std::int32_t settle_ifreq(std::int32_t given, const SoundLogHeader& header) {
    return interrupt_rate(given,
                          header_version(header) == 16 ? static_cast<std::uint32_t>(header_frequency(header)) : 0);
}

// -chippitch on a sound log: the SCC and the OPLL of an MSX as they play.
// The PSG's default table is already its own pitch.
void use_chip_pitch_tables(Run& run) {
    Chips& chips = run.chips;
    if (!chips.on.chippitch || (!chips.on.scc && !chips.on.opll)) return;
    run.chip_pitch_table = std::make_unique<PitchTable>();
    PitchTable& table = *run.chip_pitch_table;
    if (chips.on.scc) {
        make_scc_chip_pitch_table(table, msx_scc_pitch_clock);
        chips.use_pitch_tables(nullptr, table.data(), nullptr);
    } else {
        make_opll_chip_pitch_table(table, msx_opll_pitch_clock);
        chips.use_pitch_tables(nullptr, nullptr, table.data());
    }
}

// The channel tracks of a format 1 file are named after the chip channels
// that play on them.
void name_tracks(TrackSet& set, const ChipSettings& on) {
    for (int c = 0; c < midi_channels; ++c)
        set.names[static_cast<std::size_t>(c)] = "MIDI channel " + std::to_string(c);
    const char letters[] = "ABC";
    for (int i = 0; i < psg_channels; ++i) {
        set.names[psg_tone_channel(i)] = std::string("PSG tone ") + letters[i];
        set.names[psg_noise_channel(i)] = std::string("PSG noise ") + letters[i];
    }
    if (on.scc) {
        for (int i = 0; i < scc_channels; ++i) set.names[scc_channel(i)] = "SCC " + std::to_string(i);
    }
    if (on.opll) {
        for (int i = 0; i < opll_channels; ++i) set.names[opll_channel(i)] = "OPLL " + std::to_string(i);
        set.names[channel_map.opll_drum_channel] = "OPLL rhythm";
    }
}

Status fail_after_open(Sink& output, Status status) {
    output.close();
    return status;
}

// The input with its first block read ahead, whose first bytes tell the
// formats apart, and handed out again before the rest. The block is read as
// the sound log's reader reads it (up to 64 KiB at a time, again while fewer
// than four bytes came), so the source sees the same reads as without it.
// What the source answered after it (an end or an error) is answered again
// without asking it.
class PeekedSource final : public Source {
public:
    explicit PeekedSource(Source& source) : source_(source), block_(std::make_unique<Block>()) {}

    void peek() {
        while (size_ < signature_size) {
            const std::ptrdiff_t got = source_.read(block_->data() + size_, block_->size() - size_);
            if (got <= 0) {
                ended_ = true;
                end_result_ = got;
                return;
            }
            size_ += static_cast<std::size_t>(got);
        }
    }

    bool is_vgm() const {
        const Block& b = *block_;
        return size_ >= signature_size && b[0] == 'V' && b[1] == 'g' && b[2] == 'm' && b[3] == ' ';
    }
    bool is_gzip() const { return size_ >= 2 && (*block_)[0] == 0x1F && (*block_)[1] == 0x8B; }

    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        if (position_ < size_) {
            const std::size_t n = std::min(size, size_ - position_);
            std::copy_n(block_->data() + position_, n, data);
            position_ += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        if (ended_) return end_result_;
        return source_.read(data, size);
    }

    bool rewind() override {
        if (!source_.rewind()) return false;
        position_ = size_ = 0;
        ended_ = false;
        return true;
    }

private:
    using Block = std::array<std::uint8_t, 1 << 16>;
    static constexpr std::size_t signature_size = 4;

    Source& source_;
    std::unique_ptr<Block> block_;
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    bool ended_ = false;
    std::ptrdiff_t end_result_ = 0;
};

}  // namespace

bool options_valid(const Options& options) {
    if (options.scc && options.opll) return false;
    if (options.loops < 0 || options.loops > most_loops) return false;
    return options.ifreq == 0 || (options.ifreq >= lowest_ifreq && options.ifreq <= highest_ifreq);
}

const char* fault_text(Fault fault) {
    switch (fault) {
    case Fault::none: break;
    case Fault::no_signature:
        return "it starts with neither \"PSG\" (a sound log) nor \"Vgm \" (a VGM) nor the gzip bytes 1F 8B (a VGZ)";
    case Fault::short_sound_log: return "it ends inside the 16-byte header of a sound log";
    case Fault::sound_log_version: return "the version byte at offset 4 is above 16, the newest sound log version";
    case Fault::vgm_short_header:
        return "damaged VGM header: the file ends inside the header (0x40 bytes, or up to the data offset at 0x34)";
    case Fault::vgm_version: return "damaged VGM header: the version at offset 0x08 is below 1.00";
    case Fault::vgm_data_in_header:
        return "damaged VGM header: the data offset at 0x34 points inside the 0x40 bytes of the header";
    case Fault::vgm_data_past_end: return "damaged VGM header: the data offset at 0x34 points past the end of the file";
    case Fault::vgm_tag_past_end: return "damaged VGM header: the GD3 offset at 0x14 points past the end of the file";
    case Fault::gzip_not_vgm: return "its gzip data does not start with \"Vgm \", so it holds no VGM";
    case Fault::gzip_damaged: return "its gzip data is damaged";
    case Fault::gzip_cut_short: return "its gzip data is cut short";
    case Fault::gzip_not_built: return "this build reads no gzip data; the page or the program inflates it";
    case Fault::pipe_full: return "a pipe takes a MIDI file of at most 16 MiB";
    case Fault::terminal: return "it is a terminal; send the MIDI file to a file or a pipe";
    case Fault::track_too_long: return "the MIDI track would be longer than 4 GiB";
    }
    return "";
}

int exit_status(Status status) {
    if (status == Status::output_is_input) return 3;
    if (status == Status::chips_conflict) return 1;
    return static_cast<int>(status);
}

RunSettings settings_from(const Options& options) {
    RunSettings s;
    s.chips.psg = options.psg;
    s.chips.scc = options.scc;
    s.chips.opll = options.opll;
    s.chips.wheel = options.wheel;
    s.chips.bendrange = options.bendrange;
    s.chips.chippitch = options.chippitch;
    s.ifreq = options.ifreq;
    return s;
}

Status run_conversion(Run& run, Source& input, Sink& output) {
    run.reader.source = &input;
    MidiWriter& writer = run.chips.voices.writer();
    writer.sink = &output;

    SoundLogHeader header{};
    const HeaderRead read = read_header(run.reader, header);
    if (read == HeaderRead::failed) return Status::cannot_open_input;
    if (read == HeaderRead::short_file || !has_signature(header)) {
        run.fault = has_signature(header) ? Fault::short_sound_log : Fault::no_signature;
        return Status::not_a_sound_log;
    }
    if (header_version(header) > 16) {
        run.fault = Fault::sound_log_version;
        return Status::unsupported_version;
    }
    run.settings.ifreq = settle_ifreq(run.settings.ifreq, header);

    use_chip_pitch_tables(run);
    if (!output.open()) return Status::cannot_create_output;
    if (run.tracks != nullptr) name_tracks(*run.tracks, run.chips.on);
    write_midi_prologue(writer, run.settings.ifreq);
    run.chips.start(run.settings.ifreq);
    convert_sound_log(run.reader, run.chips);
    if (run.reader.failed) return fail_after_open(output, Status::read_failed);
    run.chips.silence();
    write_end_of_track(writer);
    patch_track_length(writer);
    const bool closed = output.close();
    if (writer.too_long) run.fault = Fault::track_too_long;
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

// The GD3 tag's texts at tick 0: the track name, then the game, the author
// and the release date as text events.
void write_tag(MidiWriter& w, const VgmTag& tag) {
    if (tag.track.size != 0) write_meta_text(w, meta_track_name, tag.track.bytes.data(), tag.track.size);
    for (const VgmText* text : {&tag.game, &tag.author, &tag.date}) {
        if (text->size != 0) write_meta_text(w, meta_text, text->bytes.data(), text->size);
    }
}

// A VGM: its header and first pass, then the MIDI file around its data.
Status run_vgm(Run& run, Source& input, bool gzip, Sink& output, const Options& options, Report* report) {
    auto vgm = std::make_unique<VgmInput>();
    const Status status = prepare_vgm(*vgm, input, gzip, options);
    if (status != Status::ok) {
        run.fault = input_fault(*vgm);
        return status;
    }
    const VgmPlan& plan = vgm->plan;
    Chips& chips = run.chips;
    chips.on.psg = plan.psg;
    chips.on.scc = plan.scc;
    chips.on.opll = plan.opll;
    run.settings.chips = chips.on;
    run.settings.ifreq = plan.ifreq;
    if (report != nullptr) {
        report->chips_written = plan.chips_written;
        report->chips_converted =
            (plan.psg ? chip_psg : 0u) | (plan.scc ? chip_scc : 0u) | (plan.opll ? chip_opll : 0u);
        report->vgm_scanned = vgm->scanned;
        report->vgm_chips_named = plan.other_named;
        report->vgm_chips_written = plan.other_written;
        report->vgm_no_frame = plan.timing.no_frame;
        report->counted_rate = plan.ifreq;
    }
    if (plan.scc && plan.opll) return Status::chips_conflict;

    MidiWriter& writer = chips.voices.writer();
    writer.sink = &output;
    if (!output.open()) return Status::cannot_create_output;
    if (run.tracks != nullptr) name_tracks(*run.tracks, chips.on);
    write_midi_prologue_with_tempo(writer, plan.tempo);
    if (plan.has_tag) write_tag(writer, plan.tag);
    chips.start(plan.ifreq);
    const VgmBody body = convert_vgm_body(*vgm, chips);
    if (report != nullptr) {
        report->chips_written |= body.chips_written;
        report->bad_command_offset = body.bad_command_offset;
        if (plan.loops_ignored != Report::LoopsIgnored::no) report->loops_ignored = plan.loops_ignored;
    }
    if (body.end == VgmEnd::failed) {
        run.fault = input_fault(*vgm);
        return fail_after_open(output, Status::read_failed);
    }
    chips.silence();
    write_end_of_track(writer);
    patch_track_length(writer);
    const bool closed = output.close();
    if (writer.too_long) run.fault = Fault::track_too_long;
    if (writer.failed || !closed) return Status::write_failed;
    return body.end == VgmEnd::bad_command ? Status::bad_command : Status::ok;
}

}  // namespace

Status run_input(Run& run, Source& input, Sink& output, const Options& options, Report* report) {
    PeekedSource peeked(input);
    peeked.peek();
    if (peeked.is_vgm() || peeked.is_gzip()) {
        const Status status = run_vgm(run, peeked, peeked.is_gzip(), output, options, report);
        if (report != nullptr) report->fault = run.fault;
        return status;
    }
    // A sound log: with -auto, the chips no option chose follow a first pass.
    Options o = options;
    constexpr unsigned all_chips = chip_psg | chip_scc | chip_opll;
    if (o.detect && (o.chosen & all_chips) != all_chips) {
        if (!detect_chips(peeked, o)) return Status::bad_options;
        if (o.scc && o.opll) return Status::chips_conflict;
        run.chips.on.psg = o.psg;
        run.chips.on.scc = o.scc;
        run.chips.on.opll = o.opll;
        run.settings.chips = run.chips.on;
    }
    const Status status = run_conversion(run, peeked, output);
    if (report != nullptr) {
        report->chips_written = run.chips.written;
        report->chips_converted = chips_of(o);
        report->fault = run.fault;
        // A sound log has no loop.
        if (options.loops != 0) report->loops_ignored = Report::LoopsIgnored::no_loop;
    }
    return status;
}

Status convert(Source& input, Sink& output, const Options& options, Report* report) {
    if (!options_valid(options)) return Status::bad_options;
    auto run = std::make_unique<Run>(settings_from(options));
    if (options.tracks) {
        run->tracks = std::make_unique<TrackSet>();
        if (options.title != nullptr) run->tracks->title = options.title;
        run->chips.voices.writer().tracks = run->tracks.get();
    }
    return run_input(*run, input, output, options, report);
}

}  // namespace regtune
