// The page's door to the conversion library: bytes in, options in, bytes and
// a status out, with what the command line prints for it.
//
// The options are the command line's own words, read by the command line's
// own scanner, so that every choice means what it means there, and the
// messages are the command line's own, from its table. The input is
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
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chips/channel_names.h"
#include "driver/command_line.h"
#include "driver/file_io.h"
#include "driver/messages.h"
#include "input/input_kind.h"
#include "midi/midi_writer.h"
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
    bool is_vgm() const { return regtune::input_kind(head_, size_) == regtune::InputKind::vgm; }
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

// `text` as a JSON string, quotes included.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The texts of `messages` as the page shows them: what the program prints
// on its standard output after its banner, then what it prints on its error
// stream.
std::string page_text(const std::vector<regtune::Message>& messages) {
    std::string out;
    std::string err;
    for (const regtune::Message& m : messages) (m.stream == regtune::Stream::standard_output ? out : err) += m.text;
    return out + err;
}

// A copy of `text` in memory the page frees with Module._free.
char* handed_out(const std::string& text) {
    auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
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
// program's name, the options, the input's and the output's names), and
// returns what came of it as a JSON object, in memory the page frees:
//   status          the library's status number
//   exitStatus      the command line's exit status
//   kept            true when the command line keeps the MIDI file (the
//                   music converted, or a VGM's music up to a byte that is no
//                   command)
//   message         what the program prints after its banner: its standard
//                   output, then its error stream (for a command line it
//                   refuses, the reason and the usage text)
//   chipsWritten, chipsConverted   chip bits (1 PSG, 2 SCC, 4 OPLL)
//   channels        the 16 MIDI channels' names after the chip channels that
//                   play on them ("PSG tone A", "SCC 3", "OPLL rhythm")
// `inflated`: the input is what the page inflated from a VGZ (1), and its
// gzip stream failed after it on bytes it was given (2) or at the end of the
// file, cut short (3); 0 for any other input.
EMSCRIPTEN_KEEPALIVE char* regtune_web_convert(int argc, const char* const* argv, int inflated) {
    const regtune::CommandLine line = regtune::scan_arguments(argc, argv);
    const char* const program = "regtune";
    regtune::Report found;
    regtune::Status status = regtune::Status::bad_options;
    std::vector<regtune::Message> messages;
    if (regtune::refused(line)) {
        messages = regtune::refusal_messages(line, program, false);
    } else {
        PushedSink sink;
        if (inflated != 0) {
            status = convert_inflated(inflated, sink, line.options, found);
        } else {
            PulledSource source;
            status = regtune::convert(source, sink, line.options, &found);
            found.input_error = source.error();
        }
        messages = regtune::ifreq_messages(line);
        for (regtune::Message& m : regtune::conversion_messages(line, status, found, program, false)) {
            messages.push_back(std::move(m));
        }
    }
    const bool kept = status == regtune::Status::ok || status == regtune::Status::bad_command;
    std::string channels;
    const bool scc = (found.chips_converted & regtune::chip_scc) != 0;
    const bool opll = (found.chips_converted & regtune::chip_opll) != 0;
    const bool drums = line.options.drums && (found.chips_converted & regtune::chip_psg) != 0;
    for (int c = 0; c < regtune::midi_channels; ++c) {
        channels += (c == 0 ? "" : ",") + json_string(regtune::channel_name(c, scc, opll, drums));
    }
    return handed_out("{\"status\":" + std::to_string(static_cast<int>(status)) +
                      ",\"exitStatus\":" + std::to_string(regtune::exit_status(status)) +
                      ",\"kept\":" + (kept ? "true" : "false") + ",\"message\":" + json_string(page_text(messages)) +
                      ",\"chipsWritten\":" + std::to_string(found.chips_written) + ",\"chipsConverted\":" +
                      std::to_string(found.chips_converted) + ",\"channels\":[" + channels + "]}");
}

// The MIDI file's name for an input's, as the command line makes it for -o
// and for a format 1 file's title: without its folder and its last
// extension, then ".mid"; in memory the page frees.
EMSCRIPTEN_KEEPALIVE char* regtune_web_output_name(const char* input) {
    return handed_out(regtune::file_stem(input) + ".mid");
}

}  // extern "C"
