// How far a long conversion is, on a terminal: "regtune: 42% of song.vgz"
// on one line of the error stream, rewritten in place a few times a second
// once the conversion has lasted a second, and cleared at its end.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/file_io.h"

namespace regtune {

// How many times a conversion reads its input through, from the input's
// first bytes (`head`, up to 32 of them): once, and once more for a first
// pass (-auto on a sound log, always for a VGM or a VGZ) and for each
// further pass of a VGM's loop that `loops` asks for.
unsigned reading_passes(const std::uint8_t* head, std::size_t size, bool first_pass, int loops);

// The share of the work done, in percent, from the bytes read so far out of
// the `whole` a conversion reads: below 100 until the end, as a loop played
// again may read more than foreseen.
int percent_read(std::uint64_t read, std::uint64_t whole);

class ProgressLine final : public ReadMeter {
public:
    // `stream` is a terminal's; `name` the input as the line shows it;
    // `first_pass`: the input is read once through before its conversion
    // (-auto on a sound log); `loops`: the passes of a VGM's loop asked for.
    ProgressLine(std::FILE* stream, const std::string& name, bool first_pass, int loops);
    ~ProgressLine() override;
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    void start(std::uint64_t size) override;
    void read(const std::uint8_t* data, std::size_t size) override;
    // Takes the line off the screen, if it was shown.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    std::FILE* stream_;
    std::string name_;
    bool first_pass_;
    int loops_;
    std::uint64_t size_ = 0;  // 0: the input has no size, and no line is shown
    std::uint64_t read_ = 0;
    unsigned passes_ = 1;
    Clock::time_point started_;
    Clock::time_point next_;  // the earliest time for the next update
    int shown_ = -1;          // the percentage on the screen, or -1 for none
};

}  // namespace regtune
