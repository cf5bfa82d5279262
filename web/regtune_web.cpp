// The page's door to the conversion library: bytes in, options in, bytes and
// a status out, and the command line's message for the status.
//
// The options are the command line's own words, read by the command line's
// own scanner, so that every choice means what it means there. The input is
// pulled and the output pushed through three functions the JavaScript side
// puts on the module (web/src/regtune-glue.js), each handed a view of the
// module's memory:
//   Module.regtuneRead(view)              -> bytes filled in, 0 at the end, -1 on failure
//   Module.regtuneWrite(view)             -> 1 when kept, 0 on failure
//   Module.regtuneOverwrite(offset, view) -> 1 when done, 0 on failure
//   Module.regtuneRewind()                -> 1 when the input starts again, 0 if it cannot
// so that neither a long log nor its MIDI file has to sit whole in the
// module's memory, and the reader can report its progress.
#include <emscripten.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/command_line.h"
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
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override { return web_read(data, size); }
    bool rewind() override { return web_rewind() != 0; }
};

class PushedSink final : public regtune::Sink {
public:
    bool write(const std::uint8_t* data, std::size_t size) override { return web_write(data, size) != 0; }
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        return web_overwrite(static_cast<double>(offset), data, size) != 0;
    }
};

struct ChipName {
    unsigned chip;
    const char* name;
    const char* option;
};

constexpr ChipName chip_names[] = {
    {regtune::chip_psg, "PSG", "-psg"}, {regtune::chip_scc, "SCC", "-scc"}, {regtune::chip_opll, "OPLL", "-opll"}};

}  // namespace

extern "C" {

// Converts the input pulled through Module.regtuneRead into the MIDI file
// pushed through Module.regtuneWrite, for the command line `argv` (the
// program's name, the options, the input's and the output's names). Returns
// the library's status number; a command line the program refuses is
// Status::bad_options (see regtune_web_refuse()). What the conversion found
// goes to `report`: the chips written and the chips converted (chip bits),
// the offset of a byte that is not a VGM command, the chips the command
// line turned off, and for the VGM notes: 1 for a VGM read twice, the other
// chips its header names and its data writes to, 1 where no regular
// interrupt was found, and the rate it was counted at.
EMSCRIPTEN_KEEPALIVE int regtune_web_convert(int argc, const char* const* argv, double* report) {
    const regtune::CommandLine line = regtune::scan_arguments(argc, argv);
    if (regtune::refused(line)) return static_cast<int>(regtune::Status::bad_options);
    PulledSource source;
    PushedSink sink;
    regtune::Report found;
    const regtune::Status status = regtune::convert(source, sink, line.options, &found);
    report[0] = found.chips_written;
    report[1] = found.chips_converted;
    report[2] = static_cast<double>(found.bad_command_offset);
    report[3] = line.turned_off;
    report[4] = found.vgm_scanned ? 1 : 0;
    report[5] = static_cast<double>(found.vgm_chips_named);
    report[6] = static_cast<double>(found.vgm_chips_written);
    report[7] = found.vgm_no_frame ? 1 : 0;
    report[8] = found.counted_rate;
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
// standard output, then its error stream), when it was given the input as
// `input_name` and the output as `output_name` and the conversion filled
// `report` as regtune_web_convert() does; empty for success without notes,
// and for a refused command line, for which regtune_web_refuse() has the
// program print its own text. Writes it, cut to `capacity` - 1 bytes and
// ended by a zero byte, into `text`, and returns its whole length.
EMSCRIPTEN_KEEPALIVE int regtune_web_message(int status, const char* input_name, const char* output_name,
                                             const double* report, char* text, int capacity) {
    const std::string input = input_name;
    const std::string output = output_name;
    std::string message;
    switch (static_cast<regtune::Status>(status)) {
    case regtune::Status::ok: {
        // A note for each chip the input wrote to that was neither converted
        // nor turned off.
        const auto left =
            static_cast<unsigned>(report[0]) & ~static_cast<unsigned>(report[1]) & ~static_cast<unsigned>(report[3]);
        for (const ChipName& c : chip_names) {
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
        message = "regtune: " + input + ": the byte at offset " + std::to_string(offset) + " (0x" + hex +
                  ") is not a VGM command; the music before it was converted\n";
        break;
    }
    case regtune::Status::out_of_memory: message = "regtune: out of memory\n"; break;
    case regtune::Status::chips_conflict:
        message = "regtune: " + input +
                  " writes to both the SCC and the OPLL, which cannot be converted together; choose -scc or -opll\n";
        break;
    default: message = "Unknown status " + std::to_string(status) + "\n"; break;
    }
    const auto code = static_cast<regtune::Status>(status);
    if (code == regtune::Status::ok || code == regtune::Status::bad_command) {
        regtune::Report found;
        found.chips_written = static_cast<unsigned>(report[0]);
        found.vgm_scanned = report[4] != 0;
        found.vgm_chips_named = static_cast<std::uint64_t>(report[5]);
        found.vgm_chips_written = static_cast<std::uint64_t>(report[6]);
        found.vgm_no_frame = report[7] != 0;
        found.counted_rate = static_cast<std::int32_t>(report[8]);
        message += regtune::vgm_notes(input_name, found);
    }
    if (capacity > 0) {
        const std::size_t kept = std::min(message.size(), static_cast<std::size_t>(capacity) - 1);
        message.copy(text, kept);
        text[kept] = '\0';
    }
    return static_cast<int>(message.size());
}

}  // extern "C"
