// Crafting sound logs for the tests and converting them in memory.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "regtune/regtune.h"
#include "support/midi_dump.h"

namespace regtune::test {

struct SoundLog {
    Bytes bytes;

    // A header of the given version and frequency byte.
    explicit SoundLog(int version = 16, int frequency = 50);

    SoundLog& psg(int reg, int value) { return record(reg, value); }
    SoundLog& scc(int reg, int value) { return record(16 + reg, value); }
    SoundLog& opll(int reg, int value) { return record(160 + reg, value); }
    // `interrupts` interrupts, as 255 codes.
    SoundLog& wait(int interrupts = 1);
    // One 254 record of n interrupts.
    SoundLog& wait_n(int n) { return record(254, n); }
    SoundLog& record(int code, int value);
    SoundLog& raw(std::initializer_list<int> values);
};

struct Converted {
    Status status;
    Bytes midi;
};

// Converts in memory through the library's entry point.
Converted convert_bytes(const Bytes& log, const Options& options = {});

// Converts in memory on a fresh run; when `reference` is set, with the
// envelope stepped tick by tick and every register write translated, repeated
// ones too.
Converted convert_run(const Bytes& log, const Options& options, bool reference);

// The events after the channel set-up of the default options (18 events),
// of -nopsg (6), and with the PSG on of -scc (6 + 6 + 5 + 6 + 5) and of
// -opll (6 + 6 + 9 + 6 + 10): bank selects, programs, then volumes.
constexpr std::size_t psg_setup_events = 18;
constexpr std::size_t scc_setup_events = 28;
constexpr std::size_t opll_setup_events = 37;

}  // namespace regtune::test

namespace regtune {
// Readable statuses in test failures.
void PrintTo(Status status, std::ostream* os);
}  // namespace regtune
