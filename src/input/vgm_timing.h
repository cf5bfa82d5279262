// The interrupts of a VGM, recovered from the sample times of its writes.
//
// A music routine writes its registers once per interrupt, so the writes come
// in batches one frame apart. An emulator's recording counts the exact
// emulated time: batches about 735.95 samples apart on a 60 Hz MSX (879.2 on
// a 50 Hz one), each gap off by up to some 75 samples, the writes inside a
// batch 0-2 samples apart. Files made from interrupt logs use frames of
// exactly 735 or 882 samples.
//
// FrameFinder, in a first pass, gathers the gaps between batches and finds
// the frame: the most common gap, brought down to the smallest frame that
// nearly all gaps are whole multiples of, then measured as the total length
// of those gaps over the interrupts they hold.
//
// InterruptClock, in the conversion, groups the writes into batches: a write
// less than a quarter frame after the one before belongs to its batch, however
// long the batch gets (a routine that sets up waveforms can take half a frame).
// Between the first writes of two batches it counts round(gap / frame)
// interrupts, so that no error accumulates: each count is measured afresh.
// Writes that follow no frame are held within one interrupt of time / frame,
// however long the file.
#pragma once

#include <array>
#include <cstdint>

namespace regtune {

// Frame lengths are in 1/65536 samples.
constexpr int frame_fraction_bits = 16;
constexpr std::uint64_t frame_one = std::uint64_t{1} << frame_fraction_bits;

// The frame of `rate` interrupts per second.
constexpr std::uint64_t frame_of_rate(std::uint32_t rate) {
    return (std::uint64_t{44100} * frame_one + rate / 2) / rate;
}

struct FoundFrame {
    bool found = false;
    std::uint64_t frame = 0;       // samples, fixed point
    std::uint64_t span = 0;        // samples the measured gaps add up to
    std::uint64_t interrupts = 0;  // interrupts they hold
};

class FrameFinder {
public:
    // A write at sample time `time` (never less than the last one).
    void write_at(std::uint64_t time) {
        if (!any_) {
            any_ = true;
            batch_start_ = time;
        } else if (time - last_write_ > batch_join) {
            add_gap(time - batch_start_);
            batch_start_ = time;
        }
        last_write_ = time;
    }

    // The frame of the writes so far. `guide`, when not 0, is a frame the
    // interrupt frequency gives: a found frame that is a whole multiple of it
    // is taken as that many interrupts.
    FoundFrame find(std::uint64_t guide) const;

    // Writes this close to the previous one belong to its batch.
    static constexpr std::uint64_t batch_join = 32;

private:
    static constexpr int bin_width = 4;
    static constexpr int bins = 8192;  // gaps below 32768 samples

    void add_gap(std::uint64_t gap) {
        if (gap >= std::uint64_t{bin_width} * bins) return;
        const std::size_t bin = static_cast<std::size_t>(gap / bin_width);
        ++count_[bin];
        sum_[bin] += gap;
    }

    std::uint64_t off_grid(std::uint64_t frame) const;

    bool any_ = false;
    std::uint64_t batch_start_ = 0;
    std::uint64_t last_write_ = 0;
    std::array<std::uint32_t, bins> count_{};
    std::array<std::uint64_t, bins> sum_{};
};

class InterruptClock {
public:
    explicit InterruptClock(std::uint64_t frame)
        : frame_(frame), half_(frame / 2), join_(frame / 4), next_limit_(frame) {}

    // The interrupts that pass before a write at sample time `time`.
    std::uint64_t write_at(std::uint64_t time) {
        const std::uint64_t t = time << frame_fraction_bits;
        const std::uint64_t since = t - last_write_;
        last_write_ = t;
        if (since < join_ && t <= next_limit_) return 0;  // the same batch
        return next_batch(t, since < join_);
    }

    // The interrupts that pass up to the end of the music at `time`.
    std::uint64_t end_at(std::uint64_t time) {
        const std::uint64_t t = time << frame_fraction_bits;
        return next_batch(t, false);
    }

    std::uint64_t interrupts() const { return count_; }

private:
    std::uint64_t next_batch(std::uint64_t t, bool in_batch);

    std::uint64_t frame_;
    std::uint64_t half_;
    std::uint64_t join_;
    std::uint64_t anchor_ = 0;      // the first write of the current batch, fixed point
    std::uint64_t last_write_ = 0;  // the write before, fixed point
    bool started_ = false;          // a batch of its own has begun
    std::uint64_t count_ = 0;       // interrupts before the current batch
    std::uint64_t next_limit_;      // past this time the count must grow: (count + 1) frames
};

}  // namespace regtune
