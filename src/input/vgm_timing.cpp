#include "input/vgm_timing.h"

#include <algorithm>

namespace regtune {

namespace {

constexpr std::uint64_t smallest_frame = 40 * frame_one;  // about 1100 Hz
constexpr int largest_divisor = 8;
constexpr std::uint64_t fewest_gaps = 8;

// The distance of `gap` (samples) from its nearest whole number of frames,
// at least one, in fixed point.
std::uint64_t distance_to_grid(std::uint64_t gap, std::uint64_t frame) {
    const std::uint64_t g = gap << frame_fraction_bits;
    const std::uint64_t n = std::max<std::uint64_t>(1, (g + frame / 2) / frame);
    const std::uint64_t on = n * frame;
    return g > on ? g - on : on - g;
}

}  // namespace

std::uint64_t FrameFinder::off_grid(std::uint64_t frame) const {
    std::uint64_t off = 0;
    for (int b = 0; b < bins; ++b) {
        if (count_[b] == 0) continue;
        const std::uint64_t centre = std::uint64_t(b) * bin_width + bin_width / 2;
        if (distance_to_grid(centre, frame) * 4 > frame) off += count_[b];
    }
    return off;
}

FoundFrame FrameFinder::find(std::uint64_t guide) const {
    FoundFrame result;
    std::uint64_t total = 0;
    for (std::uint32_t c : count_) total += c;
    if (total < fewest_gaps) return result;

    // The most common gap: the window of +-1/8 of a gap that holds the most.
    std::array<std::uint64_t, bins + 1> counts{};
    std::array<std::uint64_t, bins + 1> sums{};
    for (int b = 0; b < bins; ++b) {
        counts[b + 1] = counts[b] + count_[b];
        sums[b + 1] = sums[b] + sum_[b];
    }
    std::uint64_t best = 0;
    std::uint64_t mode = 0;
    for (int b = 0; b < bins; ++b) {
        const int radius = std::max(1, b / 8);
        const int low = std::max(0, b - radius);
        const int high = std::min(bins, b + radius + 1);
        const std::uint64_t n = counts[high] - counts[low];
        if (n > best) {
            best = n;
            mode = ((sums[high] - sums[low]) << frame_fraction_bits) / n;
        }
    }
    if (mode < smallest_frame) return result;

    // The smallest frame nearly every gap is a whole multiple of.
    std::uint64_t frame = 0;
    for (int k = 1; k <= largest_divisor && mode / k >= smallest_frame; ++k) {
        if (off_grid(mode / k) * 10 <= total) {
            frame = mode / k;
            break;
        }
    }
    if (frame == 0) return result;
    if (guide != 0) {
        const std::uint64_t m = (frame + guide / 2) / guide;
        const std::uint64_t near = m * guide;
        if (m >= 2 && frame / m >= smallest_frame && (frame > near ? frame - near : near - frame) * 200 <= frame) {
            frame /= m;
        }
    }

    // Measured over every gap on the grid: the total length over the
    // interrupts it holds.
    std::uint64_t span = 0;
    std::uint64_t interrupts = 0;
    for (int b = 0; b < bins; ++b) {
        if (count_[b] == 0) continue;
        const std::uint64_t centre = std::uint64_t(b) * bin_width + bin_width / 2;
        if (distance_to_grid(centre, frame) * 4 > frame) continue;
        span += sum_[b];
        interrupts += count_[b] * std::max<std::uint64_t>(1, ((centre << frame_fraction_bits) + frame / 2) / frame);
    }
    if (interrupts == 0) return result;
    result.found = true;
    result.span = span;
    result.interrupts = interrupts;
    result.frame = ((span << frame_fraction_bits) + interrupts / 2) / interrupts;
    return result;
}

std::uint64_t InterruptClock::next_batch(std::uint64_t t, bool in_batch) {
    // A write of the batch counts nothing of its own; only the bound below
    // can move it on, where a batch runs on for more than a frame.
    std::uint64_t count = in_batch ? count_ : count_ + (t - anchor_ + half_) / frame_;
    // Within one interrupt of time / frame.
    const std::uint64_t whole = t / frame_;
    const std::uint64_t ceiling = whole + (t % frame_ != 0 ? 1 : 0);
    const std::uint64_t lowest = ceiling > 0 ? ceiling - 1 : 0;
    count = std::clamp(count, std::max(lowest, count_), std::max(whole + 1, count_));
    const std::uint64_t passed = count - count_;
    // The first batch is where the counting starts, even when it lies less
    // than half a frame after the start of the file.
    if (passed != 0 || !started_) {
        anchor_ = t;
        count_ = count;
        next_limit_ = (count + 1) * frame_;
    }
    started_ = true;
    return passed;
}

}  // namespace regtune
