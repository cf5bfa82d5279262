/*
 * Builds sound logs byte by byte through chained calls and converts them from memory to memory,
 * either through the library's entry point or on a run set up here.
 */
#include "support/sound_log_builder.h"

#include <memory>
#include <ostream>

#include "driver/run.h"

namespace regtune::test {

SoundLog::SoundLog(int version, int frequency) {
    bytes = {
        'P', 'S', 'G', 0x1A, static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(frequency), 0, 0, 0, 0, 0, 0,
        0,   0,   0,   0};
}

// Uses one byte for each interrupt, where wait_n packs the count into one record; zero or less
// adds nothing.
SoundLog& SoundLog::wait(int interrupts) {
    for (int i = 0; i < interrupts; ++i) bytes.push_back(255);
    return *this;
}

// Both numbers are cut to their low eight bits, so a value of 256 is written as 0.
SoundLog& SoundLog::record(int code, int value) {
    bytes.push_back(static_cast<std::uint8_t>(code));
    bytes.push_back(static_cast<std::uint8_t>(value));
    return *this;
}

SoundLog& SoundLog::raw(std::initializer_list<int> values) {
    for (int v : values) bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

Converted convert_bytes(const Bytes& log, const Options& options) {
    Converted out;
    MemorySource source(log.data(), log.size());
    BufferSink sink(out.midi);
    out.status = convert(source, sink, options);
    return out;
}

Converted convert_run(const Bytes& log, const Options& options, bool reference) {
    Converted out;
    ChipSettings chips = chip_settings(options);
    // Must come before the Run is made, because the settings reach it through its constructor.
    chips.reference_conversion = reference;
    auto run = std::make_unique<Run>(chips);
    MemorySource source(log.data(), log.size());
    BufferSink sink(out.midi);
    out.status = run_input(*run, source, sink, options, nullptr);
    return out;
}

}  // namespace regtune::test

namespace regtune {
void PrintTo(Status status, std::ostream* os) { *os << "Status(" << static_cast<int>(status) << ")"; }
}  // namespace regtune
