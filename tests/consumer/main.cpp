// Converts a sound log held in memory into a MIDI file in a buffer through the
// installed library, and checks the result: a 50 Hz header with an empty body
// gives the 99-byte file of the prologue, the PSG set-up and the end of track;
// and the library's version is the header's.
#include <regtune/regtune.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    const std::uint8_t log[16] = {'P', 'S', 'G', 0x1A, 16, 50};
    const std::vector<std::uint8_t> expected = {
        0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00, 0x78,  // MThd
        0x4D, 0x54, 0x72, 0x6B, 0x00, 0x00, 0x00, 0x4D,                                      // MTrk
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,                                            // tempo
        0x00, 0xBA, 0x00, 0x01, 0x00, 0xBB, 0x00, 0x01, 0x00, 0xBC, 0x00, 0x01,              // bank 1
        0x00, 0xBD, 0x00, 0x01, 0x00, 0xBE, 0x00, 0x01, 0x00, 0xBF, 0x00, 0x01, 0x00, 0xCA, 0x50, 0x00,
        0xCB, 0x50, 0x00, 0xCC, 0x50,  // programs
        0x00, 0xCD, 0x51, 0x00, 0xCE, 0x51, 0x00, 0xCF, 0x51, 0x00, 0xBA, 0x07, 0x00, 0x00, 0xBB, 0x07,
        0x00, 0x00, 0xBC, 0x07, 0x00,                                                                     // volume 0
        0x00, 0xBD, 0x07, 0x00, 0x00, 0xBE, 0x07, 0x00, 0x00, 0xBF, 0x07, 0x00, 0x00, 0xFF, 0x2F, 0x00};  // end

    regtune::MemorySource source(log, sizeof log);
    std::vector<std::uint8_t> midi;
    regtune::BufferSink sink(midi);
    const regtune::Status status = regtune::convert(source, sink, regtune::Options{});
    if (status != regtune::Status::ok) {
        std::printf("convert failed with status %d\n", regtune::exit_status(status));
        return 1;
    }
    if (midi != expected) {
        std::printf("unexpected MIDI file of %zu bytes:", midi.size());
        for (std::uint8_t b : midi) std::printf(" %02X", b);
        std::printf("\n");
        return 1;
    }
    // The installed header and the installed library are of one version.
    if (std::strcmp(regtune::version(), REGTUNE_VERSION_STRING) != 0 || REGTUNE_VERSION_MAJOR < 2) {
        std::printf("library %s, header %s\n", regtune::version(), REGTUNE_VERSION_STRING);
        return 1;
    }
    std::printf("converted in memory: %zu bytes as expected\n", midi.size());
    return 0;
}
