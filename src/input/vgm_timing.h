// The interrupts of a VGM, recovered from the sample times of its writes.
//
// A music routine runs once per interrupt, so its writes come one frame
// apart. An emulator's recording counts the exact emulated time: frames of
// about 735.95 samples on a 60 Hz MSX (879.2 on a 50 Hz one), each interrupt's
// writes up to some 75 samples early or late, the writes inside a burst 0-2
// samples apart. Files made from interrupt logs use frames of exactly 735 or
// 882 samples. Many routines write in phases: the PSG at the interrupt, the
// SCC or the OPLL 40-300 samples later in the same frame.
//
// FrameFinder, in a first pass, keeps the bursts of writes (writes less than
// `burst_join` apart): every one of the first `dense_bursts`, then an even
// sample of the rest whose spacing doubles whenever it fills, so that its
// memory is the same whatever the length of the file. From them it finds one
// grid for the whole file: candidate frames from the common distances between
// bursts, each fitted (frame and phase, by least squares of each interrupt's
// first write against its number, over ever longer stretches of the file) and
// kept when the bursts fold onto it leaving a quiet part of the frame. The
// boundary between interrupts lies in the middle of that quiet part, so all
// writes from one boundary to the next, in as many phases as the routine
// writes, belong to one interrupt; where a routine writes once a frame at one
// of two places, in the middle of the quiet part that keeps each frame's
// writes to one interrupt. Where the passes of a routine fill most of the
// frame in many bursts, so that no frame of a video interrupt leaves a quiet
// part, the bursts that start a pass (those after the longest quiets) are
// folded alone. Of the frames that explain the music, a finer one is taken
// where the longer one leaves some of its gaps half a frame.
//
// InterruptClock, in the conversion, counts the interrupts: on the grid found,
// a write belongs to the interrupt whose boundary last passed, counted from
// the grid's first point at or after 1/16 frame before the start of the file
// (a point fitted a fraction of a sample early is the start itself); a burst
// that runs on over a boundary stays in the interrupt it began in. Without a grid it
// groups the writes into batches (a write less than a quarter frame after the
// one before belongs to its batch), counts round(gap / frame) interrupts
// between the first writes of two batches, and holds the count within one
// interrupt of time / frame, however long the file.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "input/vgm_format.h"

namespace regtune {

// std::round and std::floor without a call into the library, for the grid
// search's loops over every burst: below 2^52 a double's difference from
// its whole part is exact, and from 2^52 up every double is whole. Each gives
// the library's value, the sign of a zero aside.
constexpr double all_whole = 4503599627370496.0;  // 2^52

// Halves away from 0, as std::round.
inline double nearest_whole(double x) {
    if (!(std::abs(x) < all_whole)) return x;
    const auto whole = static_cast<double>(static_cast<std::int64_t>(x));
    const double rest = x - whole;
    if (rest >= 0.5) return whole + 1;
    if (rest <= -0.5) return whole - 1;
    return whole;
}

// As std::floor.
inline double whole_below(double x) {
    if (!(std::abs(x) < all_whole)) return x;
    const auto whole = static_cast<double>(static_cast<std::int64_t>(x));
    return whole > x ? whole - 1 : whole;
}

// The interrupt frequencies a file can state for itself (a VGM's rate
// field, a version 16 sound log's frequency byte); any other is not used.
constexpr std::uint32_t lowest_stated_rate = 10;
constexpr std::uint32_t highest_stated_rate = 1000;
// The interrupt frequency of a file that states none.
constexpr std::int32_t default_ifreq = 50;

// The rate a file states when it is one of those, else 0.
constexpr std::uint32_t usable_rate(std::uint32_t stated) {
    return stated >= lowest_stated_rate && stated <= highest_stated_rate ? stated : 0;
}

// The interrupt frequency to count at: `given` (-ifreq; 0 for none), else
// the rate the file states when it is usable, else default_ifreq.
constexpr std::int32_t interrupt_rate(std::int32_t given, std::uint32_t stated) {
    if (given != 0) return given;
    const std::uint32_t rate = usable_rate(stated);
    return rate != 0 ? static_cast<std::int32_t>(rate) : default_ifreq;
}

// Frame lengths are in 1/65536 samples.
constexpr int frame_fraction_bits = 16;
constexpr std::uint64_t frame_one = std::uint64_t{1} << frame_fraction_bits;
// The grid's frame, phase and lead are in 1/2^32 samples.
constexpr int grid_fraction_bits = 32;
// Sample times of the batches' count are held below this (about 100 years of
// samples), so that no fixed-point time can wrap.
constexpr std::uint64_t latest_time = std::uint64_t{1} << 47;

// Grid times: samples in fixed point of grid_fraction_bits, for any sample
// time a 64-bit count can hold.
// (A typedef: __extension__, which keeps -Wpedantic quiet about the
// compiler's own 128-bit type, cannot stand before a using.)
__extension__ typedef unsigned __int128 GridTime;  // NOLINT(modernize-use-using)

// The frame of `rate` interrupts per second.
constexpr std::uint64_t frame_of_rate(std::uint32_t rate) {
    return (std::uint64_t{vgm_sample_rate} * frame_one + rate / 2) / rate;
}

// Interrupt k lies at phase + k frames; its writes start at its boundary,
// `lead` before it, and run to the next boundary. Writes before the boundary
// of interrupt 0 count as interrupt 0.
struct InterruptGrid {
    std::uint64_t frame = 0;  // fixed point, grid_fraction_bits
    std::int64_t phase =
        0;  // interrupt 0: below one frame; from -1/16 frame, or lower where the first write comes late of it
    std::uint64_t lead = 0;  // up to one frame
};

struct FoundFrame {
    bool found = false;
    std::uint64_t frame = 0;       // samples, fixed point (frame_fraction_bits)
    std::uint64_t span = 0;        // samples the fitted interrupts span
    std::uint64_t interrupts = 0;  // interrupts they hold
    InterruptGrid grid;
};

class FrameFinder {
public:
    // A write at sample time `time` (never less than the last one).
    void write_at(std::uint64_t time) {
        if (!any_) {
            any_ = true;
            burst_start_ = time;
            previous_start_ = time;
        } else if (time - last_write_ > burst_join) {
            add_burst();
            previous_start_ = burst_start_;
            burst_start_ = time;
            burst_quiet_ = time - last_write_;
        }
        last_write_ = time;
    }

    // The grid of the writes so far. `guide`, when not 0, is the frame the
    // interrupt frequency gives (frame_fraction_bits): among frames that the
    // writes fit equally well (F, 2F, F / 2, 4F / 3 ...) it chooses the one
    // nearest to it.
    FoundFrame find(std::uint64_t guide) const;

    // Bursts of writes seen (none before the first write).
    std::uint64_t bursts() const { return any_ ? dense_ + bursts_ + 1 : 0; }

    // Fewer bursts than this show no frame.
    static constexpr std::uint64_t fewest_bursts = 8;
    // Writes this close to the previous one belong to its burst.
    static constexpr std::uint64_t burst_join = 32;
    static constexpr std::size_t dense_bursts = std::size_t{1} << 12;
    static constexpr std::size_t sampled_bursts = std::size_t{1} << 12;

    struct Burst {
        std::uint64_t start = 0;
        std::uint32_t since = 0;  // samples since the burst before (saturated), 0 for the first
        std::uint32_t quiet = 0;  // samples since the last write of the burst before (saturated), 0 for the first
    };

private:
    void add_burst();
    std::size_t kept() const { return dense_ + sampled_; }
    const Burst& burst(std::size_t i) const { return i < dense_ ? dense_list_[i] : sampled_list_[i - dense_]; }

    friend struct GridFit;

    bool any_ = false;
    std::uint64_t burst_start_ = 0;
    std::uint64_t previous_start_ = 0;
    std::uint64_t burst_quiet_ = 0;  // before the current burst
    std::uint64_t last_write_ = 0;
    std::uint64_t bursts_ = 0;   // bursts seen past the dense ones
    std::uint64_t spacing_ = 1;  // of the sampled ones
    std::size_t dense_ = 0;
    std::size_t sampled_ = 0;
    std::array<Burst, dense_bursts> dense_list_{};
    std::array<Burst, sampled_bursts> sampled_list_{};
};

class InterruptClock {
public:
    // Batches counted with `frame` (frame_fraction_bits): music on no grid.
    explicit InterruptClock(std::uint64_t frame)
        : frame_(frame), half_(frame / 2), join_(frame / 4), next_limit_(frame) {}
    // Interrupts counted on `grid`.
    explicit InterruptClock(const InterruptGrid& grid)
        : on_grid_(true),
          grid_frame_(grid.frame),
          grid_shift_(static_cast<std::uint64_t>(static_cast<std::int64_t>(grid.lead + grid.frame) - grid.phase)),
          next_boundary_(static_cast<GridTime>(2) * grid.frame) {}

    // The interrupts that pass before a write at sample time `time`.
    std::uint64_t write_at(std::uint64_t time) {
        if (on_grid_) {
            // A time plus the lead less the phase, plus one frame.
            const GridTime u = (static_cast<GridTime>(time) << grid_fraction_bits) + grid_shift_;
            const bool in_burst = time - last_time_ <= FrameFinder::burst_join && started_;
            last_time_ = time;
            started_ = true;
            if (u < next_boundary_) return 0;
            return grid_step(u, in_burst);
        }
        const std::uint64_t t = std::min(time, latest_time) << frame_fraction_bits;
        const std::uint64_t since = t - last_write_;
        last_write_ = t;
        if (since < join_ && t <= next_limit_) return 0;  // the same batch
        return next_batch(t, since < join_);
    }

    // The interrupts that pass up to the end of the music at `time`.
    std::uint64_t end_at(std::uint64_t time) {
        if (on_grid_) {
            const GridTime u = (static_cast<GridTime>(time) << grid_fraction_bits) + grid_shift_;
            return u < next_boundary_ ? 0 : grid_step(u, false);
        }
        const std::uint64_t t = std::min(time, latest_time) << frame_fraction_bits;
        return next_batch(t, false);
    }

    std::uint64_t interrupts() const { return count_; }

private:
    std::uint64_t next_batch(std::uint64_t t, bool in_batch);
    std::uint64_t grid_step(GridTime u, bool in_burst);

    bool on_grid_ = false;
    std::uint64_t frame_ = 0;
    std::uint64_t half_ = 0;
    std::uint64_t join_ = 0;
    std::uint64_t anchor_ = 0;      // the first write of the current batch, fixed point
    std::uint64_t last_write_ = 0;  // the write before, fixed point
    bool started_ = false;          // a batch of its own has begun
    std::uint64_t count_ = 0;       // interrupts before the current batch
    std::uint64_t next_limit_ = 0;  // past this time the count must grow: (count + 1) frames

    std::uint64_t grid_frame_ = 0;
    std::uint64_t grid_shift_ = 0;  // lead - phase + one frame: above 0
    std::uint64_t last_time_ = 0;   // of the write before, in samples
    GridTime next_boundary_ = 0;    // of interrupt count + 1, shifted like a time
};

// How a VGM's interrupts are counted and timed.
struct VgmTiming {
    std::int32_t ifreq = 0;   // the interrupt frequency: the envelope's speed
    std::uint32_t tempo = 0;  // microseconds per quarter note
    std::uint64_t frame = 0;  // frame_fraction_bits: the batches' frame where there is no grid
    bool on_grid = false;
    InterruptGrid grid;
    bool no_frame = false;  // the first pass found writes but no frame in them
};

// The timing of a VGM from `finder` (null without a first pass), the -ifreq
// option (0 for none) and the header's rate field (used when usable_rate
// takes it). With a grid, the interrupts are counted on it and the tempo is
// -ifreq's, else the grid's own rate; without one, the batches are counted
// with the frame of interrupt_rate(), which also gives the tempo.
VgmTiming settle_vgm_timing(const FrameFinder* finder, std::int32_t ifreq, std::uint32_t header_rate);

}  // namespace regtune
