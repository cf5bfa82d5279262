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

    // The share of the work done, in percent, from the bytes read so far out
    // of `size` bytes each pass reads in `passes` passes: below 100 until
    // the end, as later passes (a VGM's loop played again) may read more.
    static int percent(std::uint64_t read, std::uint64_t size, unsigned passes);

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
