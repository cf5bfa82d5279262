#include "driver/run.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "chips/channel_names.h"
#include "input/chip_choice.h"
#include "input/chip_play.h"
#include "input/chip_scan.h"
#include "input/input_kind.h"
#include "input/vgm.h"

namespace regtune {

namespace {

// A frequency given by the user stands as it is; otherwise a log of the
// newest version gives its own, and anything unusable becomes 50 Hz.
std::int32_t settle_ifreq(std::int32_t given, const SoundLogHeader& header) {
    return interrupt_rate(given, header_version(header) == newest_sound_log_version
                                     ? static_cast<std::uint32_t>(header_frequency(header))
                                     : 0);
}

// -chippitch on a sound log: the SCC and the OPLL of an MSX as they play.
// The PSG's default table is already its own pitch.
bool wants_chip_pitch(const Chips& chips) { return chips.on.chippitch && (chips.on.scc || chips.on.opll); }

void use_msx_chip_pitch(Chips& chips, PitchTable& table) {
    if (chips.on.scc) {
        make_scc_chip_pitch_table(table, msx_scc_pitch_clock);
        chips.use_pitch_tables(nullptr, table.data(), nullptr);
    } else {
        make_opll_chip_pitch_table(table, msx_opll_pitch_clock);
        chips.use_pitch_tables(nullptr, nullptr, table.data());
    }
}

void use_chip_pitch_tables(Run& run) {
    if (!wants_chip_pitch(run.chips)) return;
    run.chip_pitch_table = std::make_unique<PitchTable>();
    use_msx_chip_pitch(run.chips, *run.chip_pitch_table);
}

// The channel tracks of a format 1 file are named after the chip channels
// that play on them.
void name_tracks(TrackSet& set, const ChipSettings& on) {
    for (int c = 0; c < midi_channels; ++c) set.names[static_cast<std::size_t>(c)] = channel_name(c, on.scc, on.opll);
    set.names[drums_track - 1] = "PSG drums";
}

// The GD3 tag's texts at tick 0: the track name, then the game, the author
// and the release date as text events.
void write_tag(MidiWriter& w, const VgmTag& tag) {
    if (tag.track.size != 0) write_meta_text(w, meta_track_name, tag.track.bytes.data(), tag.track.size);
    for (const VgmText* text : {&tag.game, &tag.author, &tag.date}) {
        if (text->size != 0) write_meta_text(w, meta_text, text->bytes.data(), text->size);
    }
}

// What opens the MIDI file: its tempo, the interrupt frequency the chips
// start at, and a VGM's tag (or none).
struct MidiHead {
    std::uint32_t tempo = 0;  // microseconds per quarter note
    std::int32_t ifreq = 0;
    const VgmTag* tag = nullptr;
};

// The MIDI file around a body that converts the input into the chips: the
// output opened, the prologue, the names of the tracks, the chips' set-up,
// the body, then the silencing, the end of track, the track length and the
// close. The body answers Status::ok, Status::bad_command (the data stopped
// at a command it does not know) or Status::read_failed (the partial file is
// closed and the input's fault is the body's to set). A failed write, a
// track grown too long included, is Status::write_failed.
template <typename Body>
Status write_midi(Run& run, Sink& output, const MidiHead& head, Body&& body) {
    Chips& chips = run.chips;
    MidiWriter& head_writer = chips.voices.writer();
    head_writer.sink = &output;
    if (!output.open()) return Status::cannot_create_output;
    if (run.tracks != nullptr) name_tracks(*run.tracks, chips.on);
    write_midi_prologue_with_tempo(head_writer, head.tempo);
    if (head.tag != nullptr) write_tag(head_writer, *head.tag);
    chips.start(head.ifreq);
    const Status read = body();
    if (read == Status::read_failed) {
        output.close();
        return read;
    }
    chips.silence();
    // The file's writer, which -settle has moved since the start.
    MidiWriter& writer = chips.voices.writer();
    // A format 1 file has a track for each channel that plays.
    if (run.tracks != nullptr) run.tracks->played = chips.voices.tracks_struck();
    write_end_of_track(writer);
    patch_track_length(writer);
    const bool closed = output.close();
    if (writer.too_long) run.fault = Fault::track_too_long;
    if (writer.out_of_memory) return Status::out_of_memory;
    if (writer.failed || !closed) return Status::write_failed;
    return read;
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

    InputKind kind() const { return input_kind(block_->data(), size_); }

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
    if (!chip_choice_valid(options)) return false;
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
    case Fault::not_rereadable: return "it cannot be read again, and -auto reads a sound log twice";
    case Fault::output_sound_log:
        return "it is a PSG sound log, not a MIDI file; give the MIDI file's name, or -o FOLDER to convert many files";
    case Fault::output_vgm:
        return "it is a VGM, not a MIDI file; give the MIDI file's name, or -o FOLDER to convert many files";
    case Fault::output_vgz:
        return "it is a VGZ, not a MIDI file; give the MIDI file's name, or -o FOLDER to convert many files";
    case Fault::no_scratch:
        return "the tracks outgrew their 64 MiB of memory, and no temporary file could be made for the rest, "
               "beside the output or in /tmp";
    case Fault::output_is_link: return "it is a symbolic link, which -o never follows";
    case Fault::loop_outside_data: return "damaged VGM header: the loop offset at 0x1C points outside the data";
    case Fault::loop_in_command:
        return "damaged VGM header: the loop offset at 0x1C points inside a command or a data block";
    }
    return "";
}

int exit_status(Status status) {
    if (status == Status::output_is_input) return 3;
    if (status == Status::chips_conflict) return 1;
    return static_cast<int>(status);
}

ChipSettings chip_settings(const Options& options) {
    ChipSettings s;
    // A sound log's chips; a first pass or a VGM's plan settles them anew.
    const unsigned chips = resolve_chips(options, InputFormat::sound_log, 0);
    s.psg = (chips & chip_psg) != 0;
    s.scc = (chips & chip_scc) != 0;
    s.opll = (chips & chip_opll) != 0;
    s.wheel = options.wheel;
    s.bendrange = options.bendrange;
    s.chippitch = options.chippitch;
    s.settle = options.settle;
    s.chiplevel = options.chiplevel;
    s.drums = options.drums;
    return s;
}

namespace {

// A sound log: its header, then the MIDI file around its records.
Status run_sound_log(Run& run, Source& input, Sink& output, std::int32_t given_ifreq) {
    run.reader.source = &input;
    SoundLogHeader header{};
    const HeaderRead read = read_header(run.reader, header);
    if (read == HeaderRead::failed) return Status::cannot_open_input;
    if (read == HeaderRead::short_file || !has_signature(header)) {
        run.fault = has_signature(header) ? Fault::short_sound_log : Fault::no_signature;
        return Status::not_a_sound_log;
    }
    if (header_version(header) > newest_sound_log_version) {
        run.fault = Fault::sound_log_version;
        return Status::unsupported_version;
    }
    const std::int32_t ifreq = settle_ifreq(given_ifreq, header);
    use_chip_pitch_tables(run);
    return write_midi(run, output, {tempo_for(ifreq), ifreq, nullptr}, [&run] {
        convert_sound_log(run.reader, run.chips);
        return run.reader.failed ? Status::read_failed : Status::ok;
    });
}

// The conversions of a sound log's chips that find which of `chips` play,
// at an MSX's pitch.
std::unique_ptr<ChipPlay> chip_play(const Options& options, unsigned chips, bool every_note) {
    ChipSettings settings;
    settings.chippitch = options.chippitch;
    auto play = std::make_unique<ChipPlay>(settings, chips, every_note);
    play->each_chip([](Chips& c, PitchTable& table, unsigned) {
        if (wants_chip_pitch(c)) use_msx_chip_pitch(c, table);
    });
    return play;
}

// -auto: a first pass over the input, the chips written and which of them
// play into `play`. Returns false when the input cannot be read a second
// time; an input that is no sound log, or cannot be read, is left to the
// conversion to report (`written` stays 0, and no chip plays).
bool first_pass(Source& input, ChipPlay& play, unsigned& written) {
    // At the start, a source that can go back to it says so without reading.
    if (!input.rewind()) return false;
    const bool readable = find_sound_log_chips(input, play, written);
    if (!readable) written = 0;
    return input.rewind();
}

// -auto on a sound log: the chips that play, of those the options leave
// open. The SCC and the OPLL both playing are counted for the refusal.
Status find_chips(Source& input, const Options& options, Report* report, unsigned& converted) {
    const unsigned open = chips_left_to_input(options, InputFormat::sound_log);
    std::unique_ptr<ChipPlay> play = chip_play(options, open, false);
    unsigned written = 0;
    if (!first_pass(input, *play, written)) {
        if (report != nullptr) report->fault = Fault::not_rereadable;
        return Status::bad_options;
    }
    const unsigned played = written != 0 ? play->played() : 0;
    converted = resolve_chips(options, InputFormat::sound_log, played);
    if (report != nullptr) {
        report->chips_looked_at = open;
        report->chips_played = played;
        report->chips_written = written;
        report->chips_converted = converted;
    }
    if ((converted & chip_scc) == 0 || (converted & chip_opll) == 0) return Status::ok;
    play = chip_play(options, chip_scc | chip_opll, true);
    if (!first_pass(input, *play, written)) return Status::read_failed;
    if (report != nullptr) {
        report->scc_notes = play->notes(chip_scc);
        report->opll_notes = play->notes(chip_opll);
    }
    return Status::chips_conflict;
}

// A VGM: its header and first pass, then the MIDI file around its data.
Status run_vgm(Run& run, Source& input, bool gzip, Sink& output, const Options& options, Report* report) {
    auto vgm = std::make_unique<VgmInput>();
    const Status status = prepare_vgm(*vgm, input, gzip, options);
    if (status != Status::ok) {
        run.fault = input_fault(*vgm);
        if (report != nullptr && (run.fault == Fault::loop_outside_data || run.fault == Fault::loop_in_command)) {
            report->loop_offset = vgm->header.loop_start;
        }
        return status;
    }
    const VgmPlan& plan = vgm->plan;
    Chips& chips = run.chips;
    chips.on.psg = plan.psg;
    chips.on.scc = plan.scc;
    chips.on.opll = plan.opll;
    chips.on.sn76489 = plan.sn76489;
    if (report != nullptr) {
        report->chips_written = plan.chips_written;
        report->chips_converted = (plan.psg ? chip_psg : 0u) | (plan.scc ? chip_scc : 0u) |
                                  (plan.opll ? chip_opll : 0u) | (plan.sn76489 ? chip_sn76489 : 0u);
        report->chips_looked_at = plan.chips_looked_at;
        report->chips_played = plan.chips_played;
        report->scc_notes = plan.scc_notes;
        report->opll_notes = plan.opll_notes;
        report->vgm_scanned = vgm->scanned;
        report->vgm_chips_named = plan.other_named;
        report->vgm_chips_written = plan.other_written;
        report->vgm_no_frame = plan.timing.no_frame;
        report->counted_rate = plan.ifreq;
    }
    if (plan.scc && plan.opll) return Status::chips_conflict;

    return write_midi(run, output, {plan.tempo, plan.ifreq, plan.has_tag ? &plan.tag : nullptr}, [&] {
        const VgmBody body = convert_vgm_body(*vgm, chips);
        if (report != nullptr) {
            report->chips_written |= body.chips_written;
            report->notes = chips.voices.notes_struck();
            report->bad_command_offset = body.bad_command_offset;
            if (plan.loops_ignored != Report::LoopsIgnored::no) report->loops_ignored = plan.loops_ignored;
        }
        if (body.end == VgmEnd::failed) {
            run.fault = input_fault(*vgm);
            return Status::read_failed;
        }
        return body.end == VgmEnd::bad_command ? Status::bad_command : Status::ok;
    });
}

}  // namespace

Status run_input(Run& run, Source& input, Sink& output, const Options& options, Report* report) {
    PeekedSource peeked(input);
    peeked.peek();
    const InputKind kind = peeked.kind();
    if (kind == InputKind::vgm || kind == InputKind::vgz) {
        const Status status = run_vgm(run, peeked, kind == InputKind::vgz, output, options, report);
        if (report != nullptr) report->fault = run.fault;
        return status;
    }
    // A sound log: with -auto, the chips no option chose follow a first pass.
    unsigned converted = resolve_chips(options, InputFormat::sound_log, 0);
    if (chips_left_to_input(options, InputFormat::sound_log) != 0) {
        const Status found = find_chips(peeked, options, report, converted);
        if (found != Status::ok) return found;
        run.chips.on.psg = (converted & chip_psg) != 0;
        run.chips.on.scc = (converted & chip_scc) != 0;
        run.chips.on.opll = (converted & chip_opll) != 0;
    }
    const Status status = run_sound_log(run, peeked, output, options.ifreq);
    if (report != nullptr) {
        report->chips_written = run.chips.written;
        report->chips_converted = converted;
        report->notes = run.chips.voices.notes_struck();
        report->fault = run.fault;
        // A sound log has no loop.
        if (options.loops != 0) report->loops_ignored = Report::LoopsIgnored::no_loop;
    }
    return status;
}

Status convert(Source& input, Sink& output, const Options& options, Report* report) {
    if (!options_valid(options)) return Status::bad_options;
    // Memory that runs out anywhere ends the conversion with its status:
    // everything it made goes with the stack, and the sink is left to its
    // owner, as after any other failure.
    try {
        auto run = std::make_unique<Run>(chip_settings(options));
        if (options.tracks) {
            run->tracks = std::make_unique<TrackSet>();
            if (options.title != nullptr) run->tracks->title = options.title;
            run->chips.voices.writer().tracks = run->tracks.get();
        }
        return run_input(*run, input, output, options, report);
    } catch (const std::bad_alloc&) {
        return Status::out_of_memory;
    }
}

}  // namespace regtune
