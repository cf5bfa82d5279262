// The page's door to the conversion library: bytes in, options in, bytes and
// a status out, and the command line's message for the status.
//
// The options are the command line's own words, read by the command line's
// own scanner, so that every choice means what it means there. The input is
// pulled and the output pushed through three functions the JavaScript side
// puts on the module (web/src/regtune-glue.js), each handed a view of the
// module's memory:
//   Module.regtuneRead(view)              -> bytes filled in, 0 at the end, -1 on failure,
//                                            -2 when the gzip stream the bytes were inflated from failed
//   Module.regtuneWrite(view)             -> 1 when kept, 0 on failure
//   Module.regtuneOverwrite(offset, view) -> 1 when done, 0 on failure
//   Module.regtuneRewind()                -> 1 when the input starts again, 0 if it cannot
// so that neither a long log nor its MIDI file has to sit whole in the
// module's memory, and the reader can report its progress.
//
// The module has no zlib: the page inflates a VGZ itself and hands over the
// VGM inside, saying so, and the module answers for it as the program does
// for the VGZ.
#include <emscripten.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/command_line.h"
#include "driver/diagnostic_text.h"
#include "regtune/regtune.h"

// clang-format off
EM_JS(int, web_read, (std::uint8_t* data, std::size_t size), {
    return Module.regtuneRead(HEAPU8.subarray(data, data + size));
});
EM_JS(int, web_write, (const std::uint8_t* data, std::size_t size), {
    return Module.regtuneWrite(HEAPU8.subarray(data, data + size));
});
EM_JS(int, web_overwrite, (double offset, const std::uint8_t* data, std::size_t size), {
    return Module.regtuneOverwrite(offset, HEAPU8.subarray(data, data + size));
});
EM_JS(int, web_rewind, (), {
    return Module.regtuneRewind();
});
// clang-format on

namespace {

class PulledSource final : public regtune::Source {
public:
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        const std::ptrdiff_t got = web_read(data, size);
        if (got == -1) failed_ = true;
        return got;
    }
    bool rewind() override { return web_rewind() != 0; }
    // The browser could not read the file: an I/O error, as a disk gives.
    int error() const { return failed_ ? EIO : 0; }

private:
    bool failed_ = false;
};

constexpr std::ptrdiff_t stream_failed = -2;  // Module.regtuneRead: the gzip stream failed

// The VGM that the page inflated from a VGZ. The program reads a VGZ as a
// VGM, whatever the compressed bytes hold: its first four inflated bytes
// must be "Vgm ", and fewer than four (the stream ended or failed first) are
// no VGM either, unless the stream was cut short. A failure of the gzip stream is one of the input's body,
// wherever it comes; a failure to read the file stays one.
class InflatedSource final : public regtune::Source {
public:
    // `damaged`: the gzip stream failed after the bytes the page hands out.
    explicit InflatedSource(bool damaged) : damaged_(damaged) {}

    // The first bytes, read ahead to be handed out again.
    void peek() {
        while (size_ < signature_size) {
            const std::ptrdiff_t got = pull(head_ + size_, signature_size - size_);
            if (got <= 0) {
                ended_ = got;
                return;
            }
            size_ += static_cast<std::size_t>(got);
        }
    }
    bool is_vgm() const { return size_ == signature_size && std::equal(head_, head_ + size_, "Vgm "); }
    // The stream ended or failed before four bytes.
    bool short_of_signature() const { return size_ < signature_size; }
    bool read_error() const { return ended_ < 0 && !failed_here_; }
    bool damaged() const { return damaged_; }

    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        if (position_ < size_) {
            const std::size_t n = std::min(size, size_ - position_);
            std::copy_n(head_ + position_, n, data);
            position_ += n;
            return static_cast<std::ptrdiff_t>(n);
        }
        return pull(data, size);
    }
    bool rewind() override {
        if (!pulled_.rewind()) return false;
        position_ = size_ = 0;
        return true;
    }

private:
    static constexpr std::size_t signature_size = 4;

public:
    int error() const { return pulled_.error(); }

private:
    std::ptrdiff_t pull(std::uint8_t* data, std::size_t size) {
        const std::ptrdiff_t got = pulled_.read(data, size);
        if (got == stream_failed) failed_here_ = true;
        return got < 0 ? -1 : got;
    }

    PulledSource pulled_;
    std::uint8_t head_[signature_size] = {};
    std::size_t size_ = 0;
    std::size_t position_ = 0;
    std::ptrdiff_t ended_ = 0;
    bool damaged_;
    bool failed_here_ = false;  // the module read as far as the damage
};

// How the page's gzip stream ended, as regtune_web_convert() is told.
constexpr int inflated_whole = 1;
constexpr int inflated_cut_short = 3;

// Converts what the page inflated from a VGZ, with the program's statuses for the VGZ.
regtune::Status convert_inflated(int inflated, regtune::Sink& sink, const regtune::Options& options,
                                 regtune::Report& found) {
    InflatedSource source(inflated != inflated_whole);
    source.peek();
    if (source.read_error()) return regtune::Status::cannot_open_input;
    // Fewer than four bytes before the stream was cut short: a VGZ cut
    // short, wherever the cut.
    if (source.short_of_signature() && inflated == inflated_cut_short) {
        found.fault = regtune::Fault::gzip_cut_short;
        return regtune::Status::read_failed;
    }
    if (!source.is_vgm()) {
        found.fault = regtune::Fault::gzip_not_vgm;
        return regtune::Status::not_a_sound_log;
    }
    const regtune::Status status = regtune::convert(source, sink, options, &found);
    found.input_error = source.error();
    if (!source.damaged()) return status;
    // The library takes a failure in the header for one of the file; the
    // program, for one of the gzip stream, as for one in the body. And the
    // answers given after the first pass (the music converted, cut short by
    // a byte that is no command, or writing to both the SCC and the OPLL)
    // are for a file read whole, which a damaged one was not, even where the
    // music ended before the damage.
    switch (status) {
    case regtune::Status::cannot_open_input:
    case regtune::Status::ok:
    case regtune::Status::bad_command:
    case regtune::Status::chips_conflict:
    case regtune::Status::read_failed:
        found.fault = inflated == inflated_cut_short ? regtune::Fault::gzip_cut_short : regtune::Fault::gzip_damaged;
        return regtune::Status::read_failed;
    default: return status;
    }
}

class PushedSink final : public regtune::Sink {
public:
    bool write(const std::uint8_t* data, std::size_t size) override { return web_write(data, size) != 0; }
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        return web_overwrite(static_cast<double>(offset), data, size) != 0;
    }
};

}  // namespace

extern "C" {

// Converts the input pulled through Module.regtuneRead into the MIDI file
// pushed through Module.regtuneWrite, for the command line `argv` (the
// program's name, the options, the input's and the output's names). Returns
// the library's status number; a command line the program refuses is
// Status::bad_options (see regtune_web_refuse()). What the conversion found
// goes to `report`: the chips written and the chips converted (chip bits),
// the offset of a byte that is not a VGM command, the chips the command
// line turned off, why the conversion failed (the fault and the system's
// error numbers of the input and the output), and for the VGM notes: 1 for a
// VGM read twice, the other chips its header names and its data writes to, 1
// where no regular interrupt was found, and the rate it was counted at.
// `inflated`: the input is what the page inflated from a VGZ (1), and its
// gzip stream failed after it on bytes it was given (2) or at the end of the
// file, cut short (3); 0 for any other input.
EMSCRIPTEN_KEEPALIVE int regtune_web_convert(int argc, const char* const* argv, double* report, int inflated) {
    const regtune::CommandLine line = regtune::scan_arguments(argc, argv);
    if (regtune::refused(line)) return static_cast<int>(regtune::Status::bad_options);
    PushedSink sink;
    regtune::Report found;
    regtune::Status status;
    if (inflated != 0) {
        status = convert_inflated(inflated, sink, line.options, found);
    } else {
        PulledSource source;
        status = regtune::convert(source, sink, line.options, &found);
        found.input_error = source.error();
    }
    report[0] = found.chips_written;
    report[1] = found.chips_converted;
    report[2] = static_cast<double>(found.bad_command_offset);
    report[3] = line.turned_off;
    report[4] = static_cast<int>(found.fault);
    report[5] = found.input_error;
    report[6] = found.output_error;
    report[7] = found.vgm_scanned ? 1 : 0;
    report[8] = static_cast<double>(found.vgm_chips_named);
    report[9] = static_cast<double>(found.vgm_chips_written);
    report[10] = found.vgm_no_frame ? 1 : 0;
    report[11] = found.counted_rate;
    return static_cast<int>(status);
}

// Runs the command line `argv` that regtune_web_convert() refused, so that
// the program itself prints what it prints for it (its banner, its usage
// text and any reason), through the module's print and printErr. Returns
// its exit status.
EMSCRIPTEN_KEEPALIVE int regtune_web_refuse(int argc, const char* const* argv) {
    if (!regtune::refused(regtune::scan_arguments(argc, argv))) return -1;
    const int status = regtune::run_command_line(argc, argv);
    // The program's streams are flushed when it ends; the module goes on.
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

// The command line's exit status for a status number.
EMSCRIPTEN_KEEPALIVE int regtune_web_exit_status(int status) {
    return regtune::exit_status(static_cast<regtune::Status>(status));
}

// What the command line prints for a status, after its banner (on its
// standard output, then its error stream), for the command line `argv` that
// regtune_web_convert() accepted and a conversion that filled `report` as it
// does; empty for success without notes, and for a refused command line, for
// which regtune_web_refuse() has the program print its own text. Writes it,
// cut to `capacity` - 1 bytes and ended by a zero byte, into `text`, and
// returns its whole length.
EMSCRIPTEN_KEEPALIVE int regtune_web_message(int status, int argc, const char* const* argv, const double* report,
                                             char* text, int capacity) {
    const regtune::CommandLine line = regtune::scan_arguments(argc, argv);
    const std::string input = line.input_path != nullptr ? line.input_path : "";
    const std::string output = line.output_path != nullptr ? line.output_path : "";
    // The error stream's names, readable whatever bytes they hold.
    const std::string input_shown = regtune::printable_name(input);
    std::string message;
    const std::string note = regtune::ifreq_note(line);
    switch (static_cast<regtune::Status>(status)) {
    case regtune::Status::ok: {
        // A note for each chip the input wrote to that was neither converted
        // nor turned off.
        const auto left =
            static_cast<unsigned>(report[0]) & ~static_cast<unsigned>(report[1]) & ~static_cast<unsigned>(report[3]);
        for (const regtune::ChipName& c : regtune::chip_names) {
            if ((left & c.chip) != 0) {
                message += std::string("regtune: note: the input also writes to the ") + c.name + "; add " + c.option +
                           " to convert it\n";
            }
        }
        break;
    }
    case regtune::Status::bad_options: break;  // regtune_web_refuse() prints it
    case regtune::Status::cannot_open_input: message = "Cannot open " + input + "\n"; break;
    case regtune::Status::cannot_create_output: message = "Cannot open " + output + "\n"; break;
    case regtune::Status::output_is_input: message = "Cannot open " + output + ": it is the input file\n"; break;
    case regtune::Status::not_a_sound_log: message = input + " is not a PSG sound file\n"; break;
    case regtune::Status::unsupported_version: message = "Sound file version not supported\n"; break;
    case regtune::Status::write_failed: message = "Cannot write " + output + "\n"; break;
    case regtune::Status::read_failed: message = "Cannot read " + input + "\n"; break;
    case regtune::Status::bad_command: {
        const auto offset = static_cast<unsigned long long>(report[2]);
        char hex[24];
        std::snprintf(hex, sizeof hex, "%llX", offset);
        message = "regtune: " + input_shown + ": the byte at offset " + std::to_string(offset) + " (0x" + hex +
                  ") is not a VGM command; the music before it was converted\n";
        break;
    }
    case regtune::Status::out_of_memory: message = "regtune: out of memory\n"; break;
    case regtune::Status::chips_conflict:
        message = "regtune: " + input_shown +
                  " writes to both the SCC and the OPLL, which cannot be converted together; choose -scc or -opll\n";
        break;
    default: message = "Unknown status " + std::to_string(status) + "\n"; break;
    }
    if (static_cast<regtune::Status>(status) != regtune::Status::bad_options) {
        regtune::Report found;
        found.fault = static_cast<regtune::Fault>(static_cast<int>(report[4]));
        found.input_error = static_cast<int>(report[5]);
        found.output_error = static_cast<int>(report[6]);
        // A status with a reason has its message on standard output, before
        // the error stream's note and reason; the others print on the error
        // stream alone, after the note.
        const std::string reason = regtune::failure_reason(static_cast<regtune::Status>(status), input, output, found);
        message = reason.empty() ? note + message : message + note + reason;
    }
    const auto code = static_cast<regtune::Status>(status);
    if (code == regtune::Status::ok || code == regtune::Status::bad_command) {
        regtune::Report found;
        found.chips_written = static_cast<unsigned>(report[0]);
        found.vgm_scanned = report[7] != 0;
        found.vgm_chips_named = static_cast<std::uint64_t>(report[8]);
        found.vgm_chips_written = static_cast<std::uint64_t>(report[9]);
        found.vgm_no_frame = report[10] != 0;
        found.counted_rate = static_cast<std::int32_t>(report[11]);
        message += regtune::vgm_notes(input.c_str(), found);
    }
    if (capacity > 0) {
        const std::size_t kept = std::min(message.size(), static_cast<std::size_t>(capacity) - 1);
        message.copy(text, kept);
        text[kept] = '\0';
    }
    return static_cast<int>(message.size());
}

}  // extern "C"
