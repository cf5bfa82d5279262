// REGTUNE: converts a PSG sound log (register writes to a PSG, an SCC and an
// OPLL, interleaved with interrupt timing codes), or a VGM file of the same
// chips (plain or gzip-compressed as a VGZ), into a Standard MIDI File.
//
// A sound log converts in one pass over the input with constant memory: bytes
// are pulled from a Source in blocks and the MIDI file is pushed into a Sink
// in blocks, so a log of any length converts in the same few hundred
// kilobytes.
//
// The input's first bytes decide its format: "Vgm " or the gzip bytes 1F 8B
// make it a VGM, anything else is read as a sound log. (A library built
// without zlib, the CMake option REGTUNE_WITH_ZLIB off, cannot inflate: a VGZ
// is then Status::read_failed.) A VGM is read twice
// when its Source can rewind(): a first pass finds which chips the data writes
// to, the interrupt frame of the music and the GD3 tag, then the second pass
// converts it; memory stays constant for both. A Source that cannot rewind (a
// pipe) is read once: the chips are then those the header gives a clock for,
// the frame is that of the interrupt frequency, and a GD3 tag that stands
// after the data is not read.
//
// How this header grows without breaking its callers: within one major
// version (REGTUNE_VERSION_MAJOR, regtune/version.h) a caller's source keeps
// compiling and meaning what it meant. Options and Report are aggregates
// whose every field has a default; new fields are added only at their end,
// with a default that keeps the earlier result, so build an Options with
// designated initializers (Options{.scc = Options::Pick::on}) or field by
// field, never by position. Status and Fault gain values only at their end,
// under new numbers: handle a value you do not know as a failure. Functions
// and classes are only added. Removing or renaming anything waits for the
// next major version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <vector>

#include "regtune/version.h"

namespace regtune {

// Chip bits, for Report. The SN76489 (a VGM's) plays on the PSG's MIDI
// channels in its place: the PSG's choice decides for both, and an input
// that writes to the PSG converts the PSG.
enum : unsigned { chip_psg = 1, chip_scc = 2, chip_opll = 4, chip_sn76489 = 8 };
constexpr unsigned psg_channel_chips = chip_psg | chip_sn76489;
constexpr unsigned all_chips = chip_psg | chip_scc | chip_opll | chip_sn76489;

// Which chips to convert and how; the same choices as the command line.
struct Options {
    // A chip's choice: left open, converted, or not converted.
    enum class Pick : std::uint8_t { unset, on, off };
    // The PSG's tone and noise on MIDI channels 10-15, or a VGM's SN76489
    // there when the VGM writes to no PSG; the SCC on MIDI
    // channels 0-4; the OPLL on MIDI channels 0-8, with its rhythm on channel
    // 9. The SCC and the OPLL share channels: both on is refused
    // (Status::bad_options), and one of them on with the other left open
    // turns the other off. A chip left open takes the input's default: for a
    // sound log the PSG is converted and the SCC and the OPLL are not; for a
    // VGM, and for any input with `follow_input`, a chip is converted exactly
    // when it plays in the input: when its conversion alone holds a note (a
    // note-on of velocity above 0, drums included), which a first pass finds;
    // a chip only set up is left out. When the SCC and the OPLL would then
    // both be converted, the result is Status::chips_conflict. A VGM that
    // cannot be read twice converts the chips its header gives a clock for.
    Pick psg = Pick::unset;
    Pick scc = Pick::unset;
    Pick opll = Pick::unset;
    // -auto: the chips left open follow what the input writes to, for a
    // sound log too.
    bool follow_input = false;
    bool wheel = true;  // write pitch-bend events
    // Interrupts per second of the source machine. 0 means "not given": the
    // log's header (version 16) or 50 Hz decides; for a VGM the header's rate,
    // else the rate of the interrupt frame found in the music, else 50 Hz.
    // Otherwise 2 to 65537.
    std::int32_t ifreq = 0;
    bool bendrange = false;  // -bendrange: pitch-bend sensitivity 24 set at the start
    // -chippitch: notes and bends from the pitch each chip plays, at its clock
    // (an MSX's for a sound log): the SCC at clock / (32 (P + 1)) and the
    // OPLL with the F-number unit clock / 72, in place of clock / (32 P) and
    // 50,000 Hz. The PSG's clock / (16 P) is the same either way.
    bool chippitch = false;
    // -settle: each interrupt's outcome. The events of a tick say only how
    // each melodic channel at its end differs from the end of the channel's
    // previous tick (its note, bend, volume, program), so that a pitch
    // written in two steps gives no note that starts and ends on one tick.
    // A key that goes off and on again within the tick is struck again; a
    // pitch that passes through other notes and comes back is not. Drums
    // (channel 9) are written as they come. Never more events than without.
    bool settle = false;
    // -chiplevel: channel volumes in each chip's own decibels through the
    // General MIDI volume curve, 40 log10(v / 127) dB: the PSG 3 dB a level,
    // the OPLL 3 dB a step of attenuation, the SCC linear in amplitude, and
    // the chips balanced as an MSX mixes them.
    bool chiplevel = false;
    // -drums: the PSG's noise struck as General MIDI drums on the percussion
    // channel, chosen by the noise period, in place of notes on the noise
    // channels 13-15.
    bool drums = false;

    // -tracks: a format 1 file, a first track with the tempo and the texts,
    // then one track per MIDI channel that has events, named after its chip
    // channel ("PSG tone A", "SCC 3", "OPLL rhythm"). Merged by time, the
    // tracks hold the very channel events of the format 0 file.
    bool tracks = false;
    // With `tracks`: the first track's name when the input gives none (a
    // VGM's GD3 title); nullptr or "" for none. convert_file takes the
    // input's file name without its extension when this is nullptr.
    const char* title = nullptr;
    // -loops: for a VGM with a loop, the looped part (from the loop offset to
    // the end command) played this many times in all, 1 to 99, the chips
    // running on from one pass into the next; and marker events "loopStart"
    // and "loopEnd" around its first pass. 0, not given: the data as stored,
    // without markers. A VGM without a loop, a sound log and a VGM that
    // cannot be read again (a pipe) are converted as without it, and say so
    // in Report::loops_ignored. A loop offset outside the data, or (found by
    // the first pass) inside a command or a data block, is refused as a
    // damaged header (Status::not_a_sound_log, Fault::loop_outside_data
    // or Fault::loop_in_command, the offset in Report::loop_offset).
    int loops = 0;
};

// The lowest and highest interrupt frequency with a meaningful tempo and
// envelope speed.
constexpr std::int32_t lowest_ifreq = 2;
constexpr std::int32_t highest_ifreq = 65537;

// What became of a conversion. exit_status() gives the command line's exit
// status for each: a value below 100 is its own exit status; the two above
// 100 (output_is_input, chips_conflict) exit with 3 and 1.
enum class Status : int {
    ok = 0,
    bad_options = 1,           // scc with opll, an ifreq out of range, or a sound log that -auto cannot read twice
    cannot_open_input = 2,     // the input could not be opened or its header read
    cannot_create_output = 3,  // the output could not be created
    output_is_input = 103,     // the output names the input file (exit status 3)
    not_a_sound_log = 4,       // no "PSG" signature, or shorter than the header; or a damaged VGM header
                               // (shorter than 0x40 bytes, version below 1.00, data or tag outside the file)
    unsupported_version = 5,   // header version above 16
    write_failed = 6,          // the output could not be written completely
    read_failed = 7,           // the input failed while its body was read, or a VGZ's gzip stream did
    bad_command = 8,           // VGM: a byte that is not a command; the music before it converted
    out_of_memory = 9,         // memory ran out; nothing was created
    chips_conflict = 101,      // both SCC and OPLL would be converted (exit status 1); nothing created
};

// What was wrong with an input or an output, where the system gave no
// reason of its own; fault_text() says it in words.
enum class Fault : int {
    none,
    no_signature,        // neither "PSG" nor "Vgm " nor the gzip bytes at the start
    short_sound_log,     // a sound log that ends inside its 16-byte header
    sound_log_version,   // a sound log's version byte (offset 4) above 16
    vgm_short_header,    // a VGM that ends inside its header
    vgm_version,         // a VGM's version (offset 0x08) below 1.00
    vgm_data_in_header,  // a VGM's data offset (offset 0x34) inside the oldest header
    vgm_data_past_end,   // a VGM's data offset (offset 0x34) beyond the end of the file
    vgm_tag_past_end,    // a VGM's GD3 offset (offset 0x14) beyond the end of the file
    gzip_not_vgm,        // gzip data that does not inflate to a VGM
    gzip_damaged,        // gzip data that is not deflated data
    gzip_cut_short,      // gzip data that ends before its end
    gzip_not_built,      // gzip data, to a library built without zlib
    pipe_full,           // more than 16 MiB into a pipe (see convert_file)
    terminal,            // a terminal as the output, refused before any byte
    track_too_long,      // a track longer than 0xFFFFFFFF bytes
    not_rereadable,      // a sound log that follow_input must read twice, from a source that cannot rewind
    output_sound_log,    // an existing output that is a sound log, kept (see convert_file)
    output_vgm,          // an existing output that is a VGM, kept
    output_vgz,          // an existing output that is a VGZ, kept
    no_scratch,          // a format 1 file's tracks outgrew memory, and no temporary file could take the rest
    output_is_link,      // an output of a run of many files (-o) is a symbolic link, which it never follows
    loop_outside_data,   // -loops: a VGM's loop offset (offset 0x1C) outside its data
    loop_in_command,     // -loops: a VGM's loop offset inside a command or a data block
};

// The words for a fault: "the version byte at offset 4 is above 16";
// empty for Fault::none.
const char* fault_text(Fault fault);

// What a conversion found, for messages.
struct Report {
    unsigned chips_written = 0;            // chips the input wrote registers of (chip_* bits), converted or not
    unsigned chips_converted = 0;          // chips converted (chip_* bits)
    std::uint64_t bad_command_offset = 0;  // Status::bad_command: the byte offset of that byte in the VGM
    std::uint64_t loop_offset = 0;         // a refused loop (Fault::vgm_loop_*): where in the VGM it points
    // Why a conversion failed, where it is known: the system's error number
    // (errno) of the input's failed open or read, of the output's failed
    // creation or write (convert_file only), and any fault found.
    int input_error = 0;
    int output_error = 0;
    Fault fault = Fault::none;
    // Options::loops was given and changed nothing.
    enum class LoopsIgnored { no, no_loop, not_rereadable } loops_ignored = LoopsIgnored::no;
    // A VGM read twice: the other chips its header gives clocks for and those
    // its data writes to (bit n for the chip vgm_chip_name(n) names), and whether its writes
    // showed no regular interrupt, in which case they were counted at
    // `counted_rate` Hz.
    bool vgm_scanned = false;
    std::uint64_t vgm_chips_named = 0;
    std::uint64_t vgm_chips_written = 0;
    bool vgm_no_frame = false;
    std::int32_t counted_rate = 0;
    // Where a first pass found which chips play (a VGM read twice, or
    // follow_input): the chips it looked at, those the options left open,
    // and of them the ones that play, whose conversion alone holds a note.
    unsigned chips_looked_at = 0;
    unsigned chips_played = 0;
    // Status::chips_conflict after a first pass: the notes the SCC and the
    // OPLL would each give.
    std::uint64_t scc_notes = 0;
    std::uint64_t opll_notes = 0;
    // The notes the MIDI file holds: note-ons of velocity above 0.
    std::uint64_t notes = 0;
};

// The command line's exit status for a result.
int exit_status(Status status);

// The chips of Report::vgm_chips_named and vgm_chips_written: bit `bit`
// (0 to vgm_chip_count - 1) stands for the chip this names ("second PSG",
// "SN76489", "YM2612"); nullptr for a bit past the last.
constexpr unsigned vgm_chip_count = 43;
const char* vgm_chip_name(unsigned bit);

// The most passes of a VGM's loop Options::loops asks for.
constexpr int most_loops = 99;

// False for options no conversion can use: scc and opll both on, an ifreq that is
// neither 0 nor 2 to 65537, or loops that are neither 0 nor 1 to 99.
bool options_valid(const Options& options);

// Where the input comes from.
class Source {
public:
    virtual ~Source() = default;
    // Fills up to `size` bytes. Returns the number of bytes read, 0 at the end
    // of the input, or -1 on a read error.
    virtual std::ptrdiff_t read(std::uint8_t* data, std::size_t size) = 0;
    // Starts the input again at its first byte; false when it cannot (a pipe).
    // A VGM's first pass needs it; without it a VGM is read once (see the top
    // of this file). So does -auto's first pass over a sound log.
    virtual bool rewind() { return false; }
};

class Sink;

// Storage for what a conversion cannot keep in memory: written front to
// back, then read back once from its start.
class Scratch {
public:
    virtual ~Scratch() = default;
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
    // The next bytes from the start, after the last write: the number read,
    // 0 at the end, -1 on an error.
    virtual std::ptrdiff_t read(std::uint8_t* data, std::size_t size) = 0;

    // Where the scratch and the sink are files of the system, it can copy
    // the next `size` bytes from one into the other itself, after what the
    // sink has been written, without them passing through the program.
    enum class Copy {
        unable,  // nothing read: read() and the sink's write() take them
        done,    // all of them read and written
        failed,  // the copy failed part way; the sink says why
    };
    virtual Copy copy_to(Sink& /*sink*/, std::uint64_t /*size*/) { return Copy::unable; }
};

// Where the MIDI file goes. The file is written front to back, then its track
// length (4 bytes at offset 18) is overwritten once at the end.
class Sink {
public:
    virtual ~Sink() = default;
    // Called once the input's header has been accepted, before any byte is
    // written; a false result means the output cannot be created.
    virtual bool open() { return true; }
    virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
    virtual bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) = 0;
    // Called after the last byte; a false result means the output is not complete.
    virtual bool close() { return true; }
    // Scratch storage for a format 1 file's tracks beyond what memory holds
    // of them (Options::tracks); nullptr keeps them in memory.
    virtual std::unique_ptr<Scratch> scratch() { return nullptr; }
    // Whether the output can take a file of at least `size` bytes, asked
    // while a format 1 file's tracks gather, before any byte is written; a
    // false result ends the conversion as a failed write does
    // (Status::write_failed). Every size by default.
    virtual bool fits(std::uint64_t /*size*/) { return true; }
};

// A sound log held in memory.
class MemorySource final : public Source {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override;
    bool rewind() override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// A sound log read from an open C stream (not closed here), from where the
// stream stands when the source is made.
class FileSource final : public Source {
public:
    explicit FileSource(std::FILE* file) : file_(file), start_(std::ftell(file)) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override;
    // Only for a stream that can seek.
    bool rewind() override;

private:
    std::FILE* file_;
    long start_;  // -1 for a stream that cannot seek
};

// A sound log read from a binary input stream.
class StreamSource final : public Source {
public:
    explicit StreamSource(std::istream& stream) : stream_(stream) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override;

private:
    std::istream& stream_;
};

// A MIDI file built up in a growing buffer (cleared when opened).
class BufferSink final : public Sink {
public:
    explicit BufferSink(std::vector<std::uint8_t>& buffer) : buffer_(buffer) {}
    bool open() override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;

private:
    std::vector<std::uint8_t>& buffer_;
};

// A MIDI file written to a seekable binary output stream.
class StreamSink final : public Sink {
public:
    explicit StreamSink(std::ostream& stream) : stream_(stream) {}
    bool write(const std::uint8_t* data, std::size_t size) override;
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;
    bool close() override;

private:
    std::ostream& stream_;
};

// Converts a whole sound log or VGM from `input` into `output`. The output is
// opened only after the header has been accepted (for a VGM: after its first
// pass). Nothing is thrown: memory that runs out, here or in the sink (a
// std::bad_alloc from its calls), gives Status::out_of_memory. With
// Options::tracks, the events are sorted into their tracks on a thread the
// conversion starts and ends (on the calling thread where none can start).
// `report`, when given, receives what the conversion found. With
// `options.follow_input`, a first pass over a sound log finds the chips it
// writes to (see Options); a sound log that cannot be rewound for it gives
// Status::bad_options, with Fault::not_rereadable.
Status convert(Source& input, Sink& output, const Options& options, Report* report = nullptr);

// Converts the file at `input_path` into a MIDI file at `output_path`, as the
// command line does; "-" names standard input or standard output. Nothing is
// created before the input's header is accepted, and no failure costs the
// user a file:
// - A regular file, or a path where nothing exists yet, is written under a
//   temporary name (".regtune-XXXXXXXX.tmp") in the directory of the file it
//   names (through a symbolic link, the file the link leads to: the link stays
//   a link), and renamed over it only once the whole file has been written and
//   closed without an error; until then an old file there is untouched, and a
//   temporary file not renamed is removed. The new file keeps the permission
//   bits of the one it replaces; a new one gets 0666 less the umask.
// - Refused before anything is made: a file the user may not write, a
//   directory the temporary file cannot be created in, a name longer than its
//   file system allows, symbolic links that lead round in a loop. A file the
//   user may write that no temporary file can replace (in a directory the user
//   may not write, or another user's file in a sticky directory such as /tmp)
//   is written in place, as the shell's ">" writes it.
// - The tracks of Options::tracks that memory does not hold go to temporary
//   files beside the output when it is a regular file, else (standard output,
//   a device, a FIFO) and where none can be made there in /tmp, removed as
//   the output's own is; never into a device's directory. Where none can be
//   made at all the conversion fails (Status::write_failed, Fault::no_scratch)
//   rather than hold more in memory. Into a pipe, they stop once they pass
//   what it takes (Fault::pipe_full), as a format 0 file does.
// - Other outputs (pipes, FIFOs, sockets, devices) are written directly. One
//   that can seek gets its track length patched in place; a pipe, FIFO or
//   socket, or a file opened for appending, gets the whole file at the end,
//   held in memory up to 16 MiB (a larger one fails with Fault::pipe_full, and
//   nothing of it is written); a terminal takes no byte (Fault::terminal);
//   any other output that cannot seek fails at the track length.
// - An existing regular file that starts as an input starts (a sound log's
//   "PSG", "Vgm ", the gzip bytes 1F 8B) is music, never a MIDI file: it is
//   kept, and the output refused (Status::cannot_create_output with
//   Fault::output_sound_log, output_vgm or output_vgz). Any other file,
//   a MIDI file included, is replaced.
// - An output that is the input is refused (Status::output_is_input); an input
//   that is not a regular file (a FIFO, a terminal) is compared with the
//   output, and refused at once, before it is read.
//
// While the conversion runs, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM,
// SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF and SIGXCPU remove the temporary files
// and then end the process as they would have, and a file-size limit makes
// the write fail (SIGXFSZ is ignored): each of these only where the signal
// had its default action when the first of the conversions going on began,
// and set back when the last of them ends. The handlers are the process's:
// conversions on several threads share them, and a signal removes the
// temporary files of every one of them. One of those signals that comes once
// every conversion going on has renamed its new file into place is held
// until the last one ends, and then ends the process as it would have.
// Running out of memory gives Status::out_of_memory: neither convert nor
// convert_file throws. A null `input_path` gives Status::cannot_open_input
// and a null `output_path` Status::cannot_create_output, with nothing read or
// made.
Status convert_file(const char* input_path, const char* output_path, const Options& options, Report* report = nullptr);

}  // namespace regtune
