#include "input/vgm_timing.h"

#include "chips/chips.h"

#include <cmath>
#include <vector>

namespace regtune {

namespace {

constexpr double samples_per_second = vgm_sample_rate;
// Frames of the rates a file can state, 10 to 1000 interrupts per second.
constexpr double shortest_frame = samples_per_second / highest_stated_rate;
constexpr double longest_frame = samples_per_second / lowest_stated_rate;
// The frames a music routine on a video interrupt runs at.
constexpr double video_shortest = samples_per_second / 65;
constexpr double video_longest = samples_per_second / 45;
constexpr double video_frames[] = {vgm_frame_60hz, vgm_frame_50hz};
// Frames tried whatever the distances: those of files made from logs, and
// those of an MSX's video chip (59736 and 71364 cycles of 3579545 Hz), which
// music with few writes far apart would give no distance to find.
constexpr double machine_frames[] = {vgm_frame_60hz, vgm_frame_50hz, 59736.0 * vgm_sample_rate / 3579545,
                                     71364.0 * vgm_sample_rate / 3579545};
// A frame counts as inside a range of frames when it lies within this share
// of the range's ends: a fitted frame may come out a little beyond them.
constexpr double range_margin = 0.01;
// Beyond the quarters of a common distance, a fraction within this share of
// the guide is a candidate too.
constexpr double near_guide = 0.05;
// A fitted slope stays within these factors of the shortest and the longest
// frame, else the fit is no frame.
constexpr double slope_below = 0.5;
constexpr double slope_above = 2.0;
// Of the first bursts of the interrupts, those this share of a frame later
// than most, or earlier, are from interrupts whose routine wrote nothing in
// its first phase.
constexpr double latest_first_burst = 0.125;
constexpr double earliest_first_burst = 0.25;

// Distances between a burst and the six before it, in whole samples.
constexpr std::size_t longest_distance = 32768;
constexpr int distances_back = 6;
constexpr int most_peaks = 10;
constexpr int most_divisions = 16;

// The fold of the bursts onto a frame.
constexpr int phase_bins = 128;
// A quiet part is at least a tenth of the frame, holds at most 1/64 of the
// bursts, and is long enough that bursts at random times would have put a
// dozen into it.
constexpr int fewest_quiet_bins = phase_bins / 10;
constexpr double quiet_share = 1.0 / 64;
constexpr double expected_in_quiet = 12.0;
// The finer fold that shows the phases a routine writes in.
constexpr int shape_bins = 512;
constexpr double joined_phases = 8.0;  // samples
constexpr double sparse_gaps = 6.0;
constexpr double phase_share = 0.02;  // of the bursts, for a phase of its own
constexpr int residual_bins = 64;
constexpr std::size_t fewest_for_slope = 16;
constexpr int most_phases = 3;

// A fraction folds k phases into one when its one is no wider than this
// share of their width, each.
constexpr double merged_width = 1.25;
constexpr double even_phases = 4.0;  // samples
// Two fits this close are one frame.
constexpr double same_frame = 0.01;
// A frame leaves far more of itself quiet than another by this factor.
constexpr double far_quieter = 1.75;
// A frame is a whole multiple of another within this share of the multiple.
constexpr double multiple_tolerance = 0.003;
// A guide chooses among frames within this share of it.
constexpr double guide_tolerance = 0.01;
// A boundary that puts two passes into one interrupt beside an empty one
// this often, and this many times as often as another, gives way to it.
constexpr std::uint64_t fewest_shared = 8;
constexpr std::uint64_t far_fewer_shared = 16;
// Music that writes in this share of its frames writes in nearly every one.
constexpr double written_frames = 7.0 / 8;
// Music writes in passes of several bursts where it has at least this many
// bursts to a frame; the quiets before its passes are one to a frame when no
// more than this many times as many are as long.
constexpr std::size_t fewest_to_a_pass = 3;
constexpr double tied_passes = 1.25;
// Bursts that show a finer frame than the one chosen: at least this many,
// and this share of them; the longer frame at most this many times the
// finer.
constexpr std::uint64_t fewest_mixed = 4;
constexpr double mixed_share = 1.0 / 256;
constexpr int most_timer_divisions = 4;
// A grid point less than this share of a frame before the first sample
// counts as the start of the file.
constexpr double before_start = 1.0 / 16;

std::uint32_t saturate32(std::uint64_t v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }

// Whether `frame` lies in the range of frames from `shortest` to `longest`,
// within range_margin.
bool in_range(double frame, double shortest, double longest) {
    return frame >= shortest * (1 - range_margin) && frame <= longest * (1 + range_margin);
}

// The bin of `bins` in a frame that a time falls into, when the frame is
// folded from `line`.
std::size_t fold_bin(std::uint64_t time, double line, double frame, int bins) {
    const double x = (static_cast<double>(time) - line) / frame;
    const double phase = x - whole_below(x);
    return static_cast<std::size_t>(std::min(bins - 1, static_cast<int>(phase * bins)));
}

}  // namespace

void FrameFinder::add_burst() {
    // Made only for the bursts kept: most bursts of a long file are not.
    const auto made = [this] {
        Burst b;
        b.start = burst_start_;
        b.since = saturate32(burst_start_ - previous_start_);
        b.quiet = saturate32(burst_quiet_);
        return b;
    };
    if (dense_ < dense_bursts) {
        dense_list_[dense_++] = made();
        return;
    }
    ++bursts_;
    if (bursts_ % spacing_ != 0) return;
    if (sampled_ == sampled_bursts) {
        // Every other one goes: the spacing doubles.
        for (std::size_t i = 1; i < sampled_; i += 2) sampled_list_[i / 2] = sampled_list_[i];
        sampled_ /= 2;
        spacing_ *= 2;
        if (bursts_ % spacing_ != 0) return;
    }
    sampled_list_[sampled_++] = made();
}

// A grid fitted to the kept bursts: interrupt n lies at line + n frames, and
// the boundary before it at line + (n - 1 + boundary) frames.
struct Fitted {
    bool explains = false;
    double frame = 0;
    double line = 0;
    double boundary = 0;  // phase of the boundaries after the line, 0 to 1
    double quiet = 0;     // samples of the quiet part
    std::int64_t first = 0;
    std::int64_t last = 0;            // interrupts of the first and last batch
    int phases = 0;                   // bursts of writes the fold shows in a frame
    double occupied = 0;              // samples of the frame they cover
    double first_phase = 1;           // share of a frame after the boundary that holds the first
    std::array<double, 3> centres{};  // of the first phases, in shares of a frame after the boundary
    std::uint32_t pass_quiet = 0;     // fitted on the bursts after this quiet alone (0: on all)
};

struct BatchStart {
    double time;
    std::int64_t interrupt;
    double since_origin = 0;  // time less the first burst's
    double residual = 0;      // from the rough line, in frames: -1/2 to 1/2
    bool near_most = true;    // in the first phase, near most others
};

// The sums of first bursts for a least-squares line, added in their order.
// Their interrupts rise from one to the next.
struct Sums {
    double sn = 0;
    double st = 0;
    std::size_t n = 0;
    std::int64_t low = INT64_MAX;
    std::int64_t high = INT64_MIN;
    void add(const BatchStart& s) {
        sn += static_cast<double>(s.interrupt);
        st += s.since_origin;
        if (n == 0) low = s.interrupt;
        high = s.interrupt;
        ++n;
    }
};

// Where a fit stands at the end of one of its steps: all that the rest of
// the fit goes on from. Two candidates that come to the same point fit the
// same from there, so the second takes the first one's fit.
struct FitPoint {
    int step;
    std::size_t end;
    double line;
    double frame;
    std::int64_t first;
    std::int64_t last;
    std::uint32_t pass_quiet;
    bool operator==(const FitPoint&) const = default;
};

struct FitsMet {
    std::vector<std::pair<FitPoint, std::size_t>> points;  // each with its fit
    std::vector<Fitted> fits;
};

struct GridFit {
    const FrameFinder::Burst* bursts;
    std::size_t count;
    std::size_t dense;                // the first ones, with none left out between them
    std::vector<BatchStart>& starts;  // room for refit's list
    FitsMet* met = nullptr;           // the points fits have passed, where kept

    // Where above 0, only the bursts after at least this quiet count: those
    // that start a pass of the routine, in music whose passes fill the frame.
    std::uint32_t pass_quiet = 0;

    const FrameFinder::Burst& at(std::size_t i) const { return bursts[i]; }
    bool skipped(std::size_t i) const { return pass_quiet != 0 && at(i).quiet < pass_quiet; }
    double start(std::size_t i) const { return static_cast<double>(at(i).start); }

    static std::int64_t interrupt(double t, double line, double frame, double boundary) {
        return static_cast<std::int64_t>(whole_below((t - line) / frame - boundary));
    }

    // The fold of the starts of bursts [0, end) onto the frame from the
    // line: the longest quiet part and the boundary in its middle. False
    // where none. A burst's writes stay in the interrupt of its start (the
    // clock keeps them there), so only the starts count.
    // `whole`: the last fold, where the quiet part must also be one that
    // bursts at random times would not have left.
    // `reach`: the share of a frame after the boundary that holds the
    // routine's first phase.
    bool fold(std::size_t end, double line, double frame, double& boundary, double& quiet_bins, double& reach,
              bool whole = false) const {
        std::array<std::uint32_t, phase_bins> bins{};
        std::size_t folded = end;
        if (pass_quiet == 0) {
            for (std::size_t i = 0; i < end; ++i) ++bins[fold_bin(at(i).start, line, frame, phase_bins)];
        } else {
            folded = 0;
            for (std::size_t i = 0; i < end; ++i) {
                if (skipped(i)) continue;
                ++bins[fold_bin(at(i).start, line, frame, phase_bins)];
                ++folded;
            }
        }
        const auto allowed = static_cast<std::uint64_t>(static_cast<double>(folded) * quiet_share);
        // The longest circular run of bins holding no more than allowed.
        int best_start = 0;
        int best_length = 0;
        std::uint64_t sum = 0;
        int low = 0;
        for (int high = 0; high < 2 * phase_bins; ++high) {
            sum += bins[static_cast<std::size_t>(high % phase_bins)];
            while (sum > allowed || high - low + 1 > phase_bins) {
                sum -= bins[static_cast<std::size_t>(low % phase_bins)];
                ++low;
            }
            if (high - low + 1 > best_length) {
                best_length = high - low + 1;
                best_start = low;
            }
        }
        if (best_length < fewest_quiet_bins) return false;
        if (whole && static_cast<double>(best_length) / phase_bins * static_cast<double>(folded) < expected_in_quiet) {
            return false;
        }
        // A routine that writes once a frame at one of two places leaves two
        // quiet parts, and the wider one may lie between the places: there
        // a late pass and the next frame's early one would share an
        // interrupt while the one beside it holds none. The boundary goes
        // into the other quiet part where that keeps one pass to an
        // interrupt and the wider one does not.
        // Only the last fold of a fit chooses so: the folds before it find
        // the line, which either boundary gives.
        if (whole) {
            std::array<std::uint32_t, phase_bins> outside = bins;
            for (int i = 0; i < best_length; ++i) {
                outside[static_cast<std::size_t>((best_start + i) % phase_bins)] = UINT32_MAX;
            }
            int other_start = 0;
            int other_length = 0;
            sum = 0;
            low = 0;
            for (int high = 0; high < 2 * phase_bins; ++high) {
                sum += outside[static_cast<std::size_t>(high % phase_bins)];
                while (low <= high && (sum > allowed || high - low + 1 > phase_bins)) {
                    sum -= outside[static_cast<std::size_t>(low % phase_bins)];
                    ++low;
                }
                if (high - low + 1 > other_length) {
                    other_length = high - low + 1;
                    other_start = low;
                }
            }
            if (other_length >= fewest_quiet_bins &&
                shared_interrupts(end, line, frame, best_start, best_length, other_start, other_length)) {
                best_start = other_start % phase_bins;
                best_length = other_length;
            }
        }
        // Where only the starts of passes are folded, the passes fill the
        // rest of the quiet part: the boundary lies in the middle of the
        // stretch before the earliest start that no burst of a pass reaches.
        double middle = (best_start + best_length / 2.0) / phase_bins;
        if (pass_quiet != 0) {
            std::array<std::uint32_t, phase_bins> all{};
            for (std::size_t i = 0; i < end; ++i) ++all[fold_bin(at(i).start, line, frame, phase_bins)];
            const int starts_at = best_start + best_length;
            int empty = 0;
            while (empty < best_length && all[static_cast<std::size_t>((starts_at - 1 - empty) % phase_bins)] == 0) {
                ++empty;
            }
            middle = (starts_at - std::max(empty, 1) / 2.0) / phase_bins;
        }
        boundary = middle - std::floor(middle);
        quiet_bins = best_length;
        // The routine's first phase: from the end of the quiet part to the
        // first stretch of some 48 samples that holds next to nothing. Over
        // a few bursts, all of the frame.
        reach = 1;
        if (folded < 64) return true;
        const std::uint64_t nothing = folded / 512;
        const int stretch = std::max(2, static_cast<int>(std::ceil(48.0 / frame * phase_bins)));
        const int from = best_start + best_length;
        int k = 0;
        int empty = 0;
        for (; k < phase_bins && empty < stretch; ++k) {
            empty = bins[static_cast<std::size_t>((from + k) % phase_bins)] <= nothing ? empty + 1 : 0;
        }
        k -= empty;
        reach = std::min(1.0, (best_length / 2.0 + k + 1) / phase_bins);
        return true;
    }

    // Whether the boundary in the middle of quiet part `a` (of bins from
    // `a_start`) puts two passes into one interrupt beside an empty one far
    // more often than the boundary in the middle of quiet part `b`, where
    // that keeps them apart: over the bursts [0, end) that follow each other
    // with none left out, each in the part of the frame between the two
    // quiet parts that holds it.
    bool shared_interrupts(std::size_t end, double line, double frame, int a_start, int a_length, int b_start,
                           int b_length) const {
        const std::size_t dense_end = std::min(end, dense);
        // The part of a burst: 1 from the end of `a` to `b`, else 2.
        const int a_end = (a_start + a_length) % phase_bins;
        const int to_b = ((b_start - a_end) % phase_bins + phase_bins) % phase_bins;
        struct Count {
            std::uint64_t shared = 0;  // interrupts of two passes beside an empty one
            std::uint64_t held = 0;    // interrupts that hold a burst
            std::uint64_t spanned = 0;
        };
        const auto merged = [&](double boundary) {
            Count c;
            std::int64_t first = INT64_MIN;
            std::uint64_t& shared = c.shared;
            std::int64_t current = INT64_MIN;  // the interrupt of the bursts before
            unsigned parts = 0;                // the parts they lie in
            bool gap_before = false;           // the interrupt before it holds none
            for (std::size_t i = 0; i < dense_end; ++i) {
                if (skipped(i)) continue;
                const std::int64_t k = interrupt(start(i), line, frame, boundary);
                const auto bin = static_cast<int>(fold_bin(at(i).start, line, frame, phase_bins));
                const int from_a = ((bin - a_end) % phase_bins + phase_bins) % phase_bins;
                if (k != current) {
                    ++c.held;
                    if (first == INT64_MIN) first = k;
                    if (current != INT64_MIN) {
                        if (parts == 3 && (gap_before || k != current + 1)) ++shared;
                        gap_before = k != current + 1;
                    }
                    current = k;
                    parts = 0;
                }
                parts |= from_a < to_b ? 1U : 2U;
            }
            if (parts == 3 && gap_before) ++shared;
            if (first != INT64_MIN) c.spanned = static_cast<std::uint64_t>(current - first) + 1;
            return c;
        };
        const double a_boundary = (a_start + a_length / 2.0) / phase_bins;
        const double b_boundary = (b_start + b_length / 2.0) / phase_bins;
        const Count at_a = merged(a_boundary - std::floor(a_boundary));
        if (at_a.shared < fewest_shared) return false;
        const Count at_b = merged(b_boundary - std::floor(b_boundary));
        // Only music that writes in nearly every frame tells two places of
        // one pass from two phases of one interrupt.
        return at_b.shared * far_fewer_shared <= at_a.shared &&
               static_cast<double>(at_b.held) >= static_cast<double>(at_b.spanned) * written_frames;
    }

    // The least-squares line of each batch's first burst, bursts [0, end).
    // `reach`: only first bursts that lie less than this share of a frame
    // after the boundary, those of the routine's first phase.
    bool refit(std::size_t end, double& line, double& frame, double boundary, std::int64_t& first, std::int64_t& last,
               double reach = 1) const {
        // The first burst of each interrupt (the one before lies in an
        // earlier one) within reach of the boundary, with its interrupt.
        starts.clear();
        Sums all;
        const double origin = start(0);
        std::int64_t previous = INT64_MIN;
        for (std::size_t i = 0; i < end; ++i) {
            if (skipped(i)) continue;
            const FrameFinder::Burst& b = at(i);
            const double t = static_cast<double>(b.start);
            const double x = (t - line) / frame - boundary;
            const double whole = whole_below(x);
            const auto k = static_cast<std::int64_t>(whole);
            if (k == previous || x - whole >= reach) continue;
            if (i != 0 && b.since != 0) {
                // Whether the burst before lies in this interrupt too: only
                // a burst less than `x - whole` frames before it can. Far
                // from that edge the answer needs no division.
                const double edge = (x - whole) * frame;
                const double margin = frame * (1.0 / 4096);
                const double since = b.since;
                if (since < edge - margin) continue;
                if (since <= edge + margin && interrupt(t - since, line, frame, boundary) >= k) continue;
            }
            previous = k;
            starts.push_back({t, k, t - origin});
            all.add(starts.back());
        }
        // The least-squares line of those first bursts, from their sums.
        const auto least_squares = [&](auto take, const Sums& sums, double& fitted_line, double& slope,
                                       std::int64_t& low, std::int64_t& high) {
            const double sn = sums.sn;
            const double st = sums.st;
            const std::size_t n = sums.n;
            low = sums.low;
            high = sums.high;
            if (n == 0) return false;
            const double mn = sn / static_cast<double>(n);
            const double mt = st / static_cast<double>(n);
            // Over a few interrupts, the line alone: their times tell the
            // frame less well than the candidate does.
            if (n < fewest_for_slope || high == low) {
                slope = frame;
                fitted_line = origin + mt - frame * mn;
                return true;
            }
            double snn = 0;
            double snt = 0;
            for (const BatchStart& s : starts) {
                if (!take(s)) continue;
                const double dn = static_cast<double>(s.interrupt) - mn;
                snn += dn * dn;
                snt += dn * (s.since_origin - mt);
            }
            slope = snt / snn;
            fitted_line = origin + mt - slope * mn;
            return slope >= shortest_frame * slope_below && slope <= longest_frame * slope_above;
        };
        double rough_line = 0;
        double rough_slope = 0;
        std::int64_t low = 0;
        std::int64_t high = 0;
        if (!least_squares([](const BatchStart&) { return true; }, all, rough_line, rough_slope, low, high)) {
            return false;
        }
        // Fitted again without the first bursts of interrupts whose routine
        // wrote nothing in its first phase: those more than an eighth of a
        // frame later than most (or a quarter earlier).
        std::array<std::uint32_t, residual_bins> residuals{};
        for (BatchStart& s : starts) {
            const double r = (s.time - rough_line) / rough_slope - static_cast<double>(s.interrupt);
            s.residual = r - nearest_whole(r);
            const auto bin = static_cast<int>((s.residual + 0.5) * residual_bins);
            ++residuals[static_cast<std::size_t>(std::clamp(bin, 0, residual_bins - 1))];
        }
        int median_bin = 0;
        for (std::size_t below = 0; median_bin < residual_bins; ++median_bin) {
            below += residuals[static_cast<std::size_t>(median_bin)];
            if (2 * below >= starts.size()) break;
        }
        const double median = (median_bin + 0.5) / residual_bins - 0.5;
        Sums near;
        for (BatchStart& s : starts) {
            const double r = s.residual - median;
            s.near_most = r >= -earliest_first_burst && r <= latest_first_burst;
            if (s.near_most) near.add(s);
        }
        const auto near_most = [](const BatchStart& s) { return s.near_most; };
        double slope = rough_slope;
        double fitted_line = rough_line;
        if (!least_squares(near_most, near, fitted_line, slope, low, high)) {
            slope = rough_slope;
            fitted_line = rough_line;
        }
        frame = slope;
        line = fitted_line;
        first = low;
        last = high;
        return true;
    }

    // The phases a routine writes in: the fine fold of every burst's start, the
    // fewest bins that hold all but quiet_share of it, and the runs they
    // make (runs less than a few samples apart, or than a few times the
    // bursts' mean spacing, taken as one).
    void shape(Fitted& f) const {
        std::array<std::uint32_t, shape_bins> bins{};
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (skipped(i)) continue;
            ++bins[fold_bin(at(i).start, f.line, f.frame, shape_bins)];
            ++total;
        }
        // The bins that hold bursts, the fullest first: the empty ones,
        // last, would add nothing to what is held.
        std::array<std::uint32_t, shape_bins> sorted{};
        std::size_t holding = 0;
        for (const std::uint32_t w : bins) {
            if (w != 0) sorted[holding++] = w;
        }
        std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(holding), std::greater<>());
        std::uint64_t held = 0;
        std::uint32_t least = 0;
        const auto wanted = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total) * (1 - quiet_share)));
        for (std::size_t i = 0; i < holding; ++i) {
            const std::uint32_t w = sorted[i];
            if (held >= wanted) break;
            held += w;
            least = w;
        }
        const double bin = f.frame / shape_bins;
        // Few bursts leave gaps inside a phase: a few times their mean spacing.
        const double joined = std::max(joined_phases, sparse_gaps * f.frame / static_cast<double>(total));
        const int join = std::max(2, static_cast<int>(std::ceil(joined / bin)));
        int occupied = 0;
        int gap = join;
        int runs = 0;
        int first_end = shape_bins;
        // Phases: runs that hold a share of the bursts, apart by more than a
        // sixteenth of the frame.
        const int apart = std::max(join, shape_bins / 16);
        const auto least_weight = static_cast<std::uint64_t>(static_cast<double>(total) * phase_share);
        int phase_gap = apart;
        std::uint64_t weight = 0;
        double where = 0;
        int phases = 0;
        // From the boundary on, round the frame.
        const int start = std::min(shape_bins - 1, static_cast<int>(f.boundary * shape_bins));
        for (int k = 0; k <= shape_bins; ++k) {
            const std::uint32_t w = k < shape_bins ? bins[static_cast<std::size_t>((start + k) % shape_bins)] : 0;
            const bool on = k < shape_bins && w >= least && least > 0;
            if (on) {
                if (gap >= join) ++runs;
                if (runs == 1) first_end = k + 1;
                gap = 0;
                ++occupied;
            } else {
                ++gap;
            }
            if (on || (k < shape_bins && phase_gap < apart)) {
                weight += w;
                where += static_cast<double>(w) * k;
            }
            phase_gap = on ? 0 : phase_gap + 1;
            if (phase_gap == apart || k == shape_bins) {
                if (weight >= std::max<std::uint64_t>(1, least_weight)) {
                    if (phases < most_phases) {
                        f.centres[static_cast<std::size_t>(phases)] = where / static_cast<double>(weight) / shape_bins;
                    }
                    ++phases;
                }
                weight = 0;
                where = 0;
            }
        }
        // The first run ends where a quiet stretch of `join` bins begins.
        f.first_phase = std::min(1.0, static_cast<double>(first_end + join) / shape_bins);
        f.phases = std::max(phases, 1);
        f.occupied = occupied * bin;
    }

    // The quiet before the bursts that start a pass of a routine at `frame`
    // writing several bursts a pass: the shortest quiet of the dense bursts
    // that no more bursts reach than there are frames (and a quarter), and
    // no quiet inside a pass, where each burst follows the one before after
    // the same time. 0 where those bursts are not a few to a pass.
    std::uint32_t pass_start_quiet(double frame) const {
        const std::size_t n = std::min(count, dense);
        if (n < FrameFinder::fewest_bursts) return 0;
        const double span = start(n - 1) - start(0);
        const auto frames = static_cast<std::size_t>(span / frame) + 1;
        std::vector<std::uint32_t> quiets(n);
        for (std::size_t i = 0; i < n; ++i) quiets[i] = at(i).quiet;
        std::sort(quiets.begin(), quiets.end(), std::greater<>());
        const auto most = static_cast<std::size_t>(static_cast<double>(frames) * tied_passes);
        std::size_t k = std::min(most, n) - 1;
        while (k > 0 && k + 1 < n && quiets[k] == quiets[k + 1]) --k;
        if (k + 1 < n && quiets[k] == quiets[k + 1]) return 0;
        if ((k + 1) * fewest_to_a_pass > n) return 0;
        return quiets[k] > FrameFinder::burst_join ? quiets[k] : 0;
    }

    // Whether the bursts, on the grid of `f`, start in more than one of the
    // k interrupts of a frame k times as long: in no fewer than
    // fewest_mixed of them, nor than one in mixed_share.
    bool mixed_interrupts(const Fitted& f, int k) const {
        if (k < 2 || k > most_divisions) return false;
        std::array<std::uint64_t, most_divisions> in{};
        for (std::size_t i = 0; i < count; ++i) {
            const std::int64_t n = interrupt(start(i), f.line, f.frame, f.boundary);
            ++in[static_cast<std::size_t>(((n % k) + k) % k)];
        }
        const std::uint64_t most = *std::max_element(in.begin(), in.end());
        const std::uint64_t others = count - most;
        return others >= fewest_mixed && static_cast<double>(others) >= static_cast<double>(count) * mixed_share;
    }

    // A frame near `frame` from `line`, fitted over ever longer stretches:
    // each fit is good enough to count the interrupts of twice its length.
    Fitted fit(double frame, double line, bool settled) const {
        if (met == nullptr) return fit_from(frame, line, settled, nullptr);
        std::vector<FitPoint> passed;
        const Fitted f = fit_from(frame, line, settled, &passed);
        met->fits.push_back(f);
        for (const FitPoint& p : passed) met->points.emplace_back(p, met->fits.size() - 1);
        return f;
    }

    // The fit, noting in `passed` (where not null) the points it passes,
    // and taking the fit of one before it that passed one of them.
    Fitted fit_from(double frame, double line, bool settled, std::vector<FitPoint>* passed) const {
        Fitted f;
        std::size_t end = count;
        if (!settled) {
            end = std::min<std::size_t>(count, 8);
            while (end < count && start(end) - start(0) < 24 * frame) ++end;
        }
        double boundary = 0;
        double quiet = 0;
        double reach = 1;
        std::int64_t first = 0;
        std::int64_t last = 0;
        for (int step = 0;; ++step) {
            const int rounds = step < 3 || end == count ? 2 : 1;
            for (int r = 0; r < rounds; ++r) {
                if (!fold(end, line, frame, boundary, quiet, reach)) return f;
                if (!refit(end, line, frame, boundary, first, last, reach)) return f;
            }
            if (passed != nullptr) {
                const FitPoint here{step, end, line, frame, first, last, pass_quiet};
                for (const auto& [point, fitted] : met->points) {
                    if (point == here) return met->fits[fitted];
                }
                passed->push_back(here);
            }
            if (end == count) break;
            // Twice the time, and at least one burst more.
            const double until = start(0) + 2 * (start(end - 1) - start(0));
            ++end;
            while (end < count && start(end) <= until) ++end;
        }
        if (!in_range(frame, shortest_frame, longest_frame)) return f;
        if (!fold(count, line, frame, boundary, quiet, reach, true)) return f;
        f.frame = frame;
        f.line = line;
        f.boundary = boundary;
        shape(f);
        // Fitted again to the first phase alone: interrupts whose routine
        // wrote nothing in it move the line no more.
        if (f.phases > 1 && refit(count, line, frame, boundary, first, last, f.first_phase)) {
            if (!fold(count, line, frame, boundary, quiet, reach, true)) return f;
            f.frame = frame;
            f.line = line;
            f.boundary = boundary;
            shape(f);
        }
        f.explains = true;
        f.quiet = quiet / phase_bins * frame;
        f.first = first;
        f.last = last;
        return f;
    }
};

namespace {

bool near_ratio(double a, double b, double tolerance) { return std::abs(a / b - 1) <= tolerance; }

// Up to most_peaks common distances between bursts, each the mean of its window.
std::vector<double> common_distances(const GridFit& g) {
    const std::size_t dense = std::min(g.count, FrameFinder::dense_bursts);
    // The distances go up to `span`: the arrays are no longer than the
    // distances found need.
    std::size_t span = 0;
    for (std::size_t i = 1; i < dense; ++i) {
        for (int j = 1; j <= distances_back && static_cast<std::size_t>(j) <= i; ++j) {
            const std::uint64_t d = g.at(i).start - g.at(i - static_cast<std::size_t>(j)).start;
            if (d < longest_distance) span = std::max<std::size_t>(span, d + 1);
        }
    }
    span = std::min(longest_distance, span + 81);
    std::vector<std::uint32_t> counts(span, 0);
    std::uint64_t total = 0;
    for (std::size_t i = 1; i < dense; ++i) {
        for (int j = 1; j <= distances_back && static_cast<std::size_t>(j) <= i; ++j) {
            const std::uint64_t d = g.at(i).start - g.at(i - static_cast<std::size_t>(j)).start;
            if (d < longest_distance) {
                ++counts[d];
                ++total;
            }
        }
    }
    std::vector<std::uint64_t> below(span + 1, 0);
    std::vector<double> weighted(span + 1, 0);
    for (std::size_t d = 0; d < span; ++d) {
        below[d + 1] = below[d] + counts[d];
        weighted[d + 1] = weighted[d] + static_cast<double>(counts[d]) * static_cast<double>(d);
    }
    // A window as wide as the spread of an emulator's gaps, narrower for
    // short ones.
    const auto radius = [](std::size_t d) { return std::clamp<std::size_t>(d / 32, 2, 80); };
    const auto window = [&](std::size_t d, std::size_t& low, std::size_t& high) {
        const std::size_t r = radius(d);
        low = d - std::min(d, r);
        high = std::min(span, d + r + 1);
        return below[high] - below[low];
    };
    std::vector<double> peaks;
    const std::uint64_t least = std::max<std::uint64_t>(4, total / 100);
    const auto first = static_cast<std::size_t>(shortest_frame) - 4;
    // Every distance's window, once.
    std::vector<std::uint64_t> windows(span, 0);
    for (std::size_t d = first; d < span; ++d) {
        std::size_t low = 0;
        std::size_t high = 0;
        windows[d] = window(d, low, high);
    }
    for (int p = 0; p < most_peaks; ++p) {
        std::uint64_t best = 0;
        std::size_t best_at = 0;
        for (std::size_t d = first; d < span; ++d) {
            if (windows[d] > best) {
                best = windows[d];
                best_at = d;
            }
        }
        if (best < least) break;
        // Moved to the mean of its window until it stays.
        std::size_t at = best_at;
        double mean = static_cast<double>(at);
        for (int round = 0; round < 8; ++round) {
            std::size_t low = 0;
            std::size_t high = 0;
            const std::uint64_t n = window(at, low, high);
            if (n == 0) break;
            mean = (weighted[high] - weighted[low]) / static_cast<double>(n);
            const auto next = static_cast<std::size_t>(std::llround(mean));
            if (next == at) break;
            at = next;
        }
        for (const std::size_t c : {best_at, at}) {
            const std::size_t r = radius(c);
            for (std::size_t d = c - std::min(c, r); d < std::min(span, c + r + 1); ++d) windows[d] = 0;
        }
        bool known = false;
        for (const double q : peaks) known = known || near_ratio(q, mean, multiple_tolerance);
        if (!known) peaks.push_back(mean);
    }
    return peaks;
}

// Whether `longer` is k times `shorter` for a whole k of at least 1.
bool multiple_of(double longer, double shorter) {
    const double k = std::round(longer / shorter);
    return k >= 1 && std::abs(longer / shorter - k) <= multiple_tolerance * k;
}

}  // namespace

namespace {

// Candidate frames: the common distances and their whole fractions, the
// longest first, and the frames of common machines.
std::vector<double> candidate_frames(const GridFit& g, std::uint64_t guide) {
    std::vector<double> candidates;
    for (const double d : common_distances(g)) {
        for (int k = 1; k <= most_divisions; ++k) {
            const double c = d / k;
            if (!in_range(c, shortest_frame, longest_frame)) continue;
            // Beyond a quarter, only the fractions that are frames of a video
            // interrupt or of the guide: what music of long notes needs.
            const bool wanted = k <= 4 || in_range(c, video_shortest, video_longest) ||
                                (guide != 0 && near_ratio(c, static_cast<double>(guide) / frame_one, near_guide));
            if (!wanted) continue;
            bool known = false;
            for (const double other : candidates) known = known || near_ratio(c, other, multiple_tolerance);
            if (!known) candidates.push_back(c);
        }
    }
    std::vector<double> known_frames(std::begin(machine_frames), std::end(machine_frames));
    if (guide != 0) known_frames.push_back(static_cast<double>(guide) / frame_one);
    for (const double c : known_frames) {
        bool known = false;
        for (const double other : candidates) known = known || near_ratio(c, other, multiple_tolerance / 10);
        if (!known && in_range(c, shortest_frame, longest_frame)) candidates.push_back(c);
    }
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    return candidates;
}

// The fit of the frame that explains the music best among `candidates`,
// fitted on the bursts of `g`; false where none does.
bool choose_fit(GridFit& g, const std::vector<double>& candidates, std::uint64_t guide, Fitted& chosen_fit) {
    std::vector<Fitted> fits;
    for (const double c : candidates) {
        bool known = false;
        for (const Fitted& f : fits) known = known || near_ratio(c, f.frame, multiple_tolerance);
        if (known) continue;
        const Fitted f = g.fit(c, g.start(0), false);
        if (!f.explains) continue;
        // Of two fits within a percent of each other, one frame fitted two
        // ways, the one that leaves more of the frame quiet.
        bool again = false;
        for (Fitted& other : fits) {
            if (!near_ratio(f.frame, other.frame, same_frame)) continue;
            again = true;
            if (f.quiet / f.frame > other.quiet / other.frame) other = f;
            break;
        }
        if (!again) fits.push_back(f);
    }
    // Music whose passes fill most of the frame, in many bursts each,
    // leaves no quiet part in the fold of all its bursts, while the starts
    // of its passes leave one. Where no frame of a video interrupt explains
    // the music, those frames among the candidates are tried again on the
    // bursts that start a pass: the ones after the longest quiets, one to a
    // frame.
    const auto video = [](double frame) { return in_range(frame, video_shortest, video_longest); };
    const auto usable = [&](const Fitted& f) { return video(f.frame) && f.phases <= most_phases; };
    if (std::none_of(fits.begin(), fits.end(), usable)) {
        for (const double c : candidates) {
            if (!video(c)) continue;
            g.pass_quiet = g.pass_start_quiet(c);
            if (g.pass_quiet == 0) continue;
            Fitted f = g.fit(c, g.start(0), false);
            if (!f.explains || !video(f.frame)) continue;
            f.pass_quiet = g.pass_quiet;
            fits.push_back(f);
        }
        g.pass_quiet = 0;
    }
    if (fits.empty()) return false;

    // A driver writes in up to three phases; a frame that folds the writes
    // onto more is no frame of theirs.
    std::vector<const Fitted*> kept;
    for (const Fitted& f : fits) {
        if (f.phases <= most_phases) kept.push_back(&f);
    }
    if (kept.empty()) return false;
    const auto fewer = [](const Fitted* a, const Fitted* b) {
        return a->phases != b->phases ? a->phases < b->phases : a->frame > b->frame;
    };
    // A frame of a video interrupt (45-65 Hz) that explains the music, the
    // one in the fewest phases, then the nearest to 50 or 60 Hz: it is taken
    // over its multiples and over its fractions, unless it shows k phases
    // exactly k-th parts of it apart that the fraction folds into one, as
    // a timer of 100 Hz looks at 50 Hz. Without one, the longest frame in
    // the fewest phases.
    const Fitted* base = nullptr;
    double nearest = 1e9;
    const auto share = [](const Fitted* f) { return f->quiet / f->frame; };
    for (const Fitted* f : kept) {
        if (f->frame < video_shortest || f->frame > video_longest) continue;
        double off = 1e9;
        for (const double v : video_frames) off = std::min(off, std::abs(std::log(f->frame / v)));
        // In fewer phases; else leaving far more of the frame quiet (frames
        // in no whole ratio to the music's fold it onto more phases, each
        // with less room between); else nearer to 50 or 60 Hz.
        const bool better = base == nullptr || f->phases < base->phases ||
                            (f->phases == base->phases && (share(f) > share(base) * far_quieter ||
                                                           (share(f) * far_quieter >= share(base) && off < nearest)));
        if (better) {
            base = f;
            nearest = off;
        }
    }
    if (base != nullptr) {
        for (const Fitted* f : kept) {
            const double k = std::round(base->frame / f->frame);
            if (k < 2 || k != base->phases || !multiple_of(base->frame, f->frame) || f->phases != 1) continue;
            // The phases a k-th of the frame apart, each.
            bool even = true;
            for (int i = 1; i < base->phases; ++i) {
                const double apart =
                    base->centres[static_cast<std::size_t>(i)] - base->centres[static_cast<std::size_t>(i - 1)];
                even = even && std::abs(apart - 1 / k) * base->frame <= std::max(even_phases, base->frame / 50);
            }
            if (!even) continue;
            if (f->occupied <= base->occupied / k * merged_width + 2 * base->frame / shape_bins) base = f;
        }
    } else {
        base = *std::min_element(kept.begin(), kept.end(), fewer);
    }
    // Frames that explain the music as well: in as few phases, each a whole
    // multiple or fraction of the other or in the ratio 4 / 3 or 3 / 4 ...
    const auto same_music = [&](const Fitted& f) {
        if (f.phases > most_phases) return false;
        // Phases less than a sixteenth of a frame apart (between their
        // edges) are one: a shorter frame can show two where the longer one
        // shows one.
        const bool same_phases =
            f.phases == base->phases || (base->phases == 1 && f.frame < base->frame &&
                                         (f.centres[static_cast<std::size_t>(f.phases - 1)] - f.centres[0]) * f.frame <=
                                             base->frame / 16 + base->occupied);
        if (!same_phases) return false;
        for (int q = 1; q <= most_divisions; ++q) {
            const double p = std::round(f.frame / base->frame * q);
            if (p >= 1 && std::abs(f.frame / base->frame * q - p) <= multiple_tolerance * p) return true;
        }
        return false;
    };
    const Fitted* chosen = base;
    if (guide != 0) {
        const double wanted = static_cast<double>(guide) / frame_one;
        double closest = guide_tolerance;
        for (const Fitted& f : fits) {
            const double off = std::abs(f.frame / wanted - 1);
            if (same_music(f) && off <= closest) {
                closest = off;
                chosen = &f;
            }
        }
    }
    // A routine on a timer that writes at every other interrupt, or every
    // third, and now and then at one between, folds onto the longer frame in
    // one phase too, with a few bursts half a frame off: on that frame its
    // gaps are not whole. The music's own frame is then the longest finer one
    // that folds it into one phase with every gap whole: the one on which the
    // bursts fall on more than one of the interrupts of each longer frame.
    // Where the bursts between are enough to show as phases of their own,
    // the longer frame shows k of them, each a k-th of it from the one
    // before. A routine that writes in phases at other distances stays in one
    // interrupt, and so does one whose later phases, folded onto the finer
    // frame, would widen its one phase, and one whose passes fill more than
    // half the finer frame.
    const auto on_parts = [](const Fitted& f, int k) {
        if (f.phases == 1) return true;
        if (f.phases != k) return false;
        for (int i = 1; i < f.phases; ++i) {
            const double apart = f.centres[static_cast<std::size_t>(i)] - f.centres[static_cast<std::size_t>(i - 1)];
            if (std::abs(apart - 1.0 / k) * f.frame > std::max(even_phases, f.frame / 50)) return false;
        }
        return true;
    };
    // The frame that k phases a k-th of the frame apart show, where no
    // candidate gave it: a timer whose every gap is an odd count of its
    // interrupts has no common distance of one or two of them.
    std::vector<const Fitted*> finer_fits;
    finer_fits.reserve(fits.size() + 1);
    for (const Fitted& f : fits) finer_fits.push_back(&f);
    Fitted parts;
    if (chosen->phases > 1 && chosen->pass_quiet == 0 && on_parts(*chosen, chosen->phases)) {
        const double part = chosen->frame / chosen->phases;
        const bool known = std::any_of(fits.begin(), fits.end(),
                                       [&](const Fitted& f) { return near_ratio(f.frame, part, same_frame); });
        if (!known && in_range(part, shortest_frame, longest_frame)) {
            parts = g.fit(part, g.start(0), false);
            if (parts.explains) finer_fits.push_back(&parts);
        }
    }
    const Fitted* finer = nullptr;
    for (const Fitted* candidate : finer_fits) {
        const Fitted& f = *candidate;
        if (chosen->pass_quiet != 0) break;
        if (f.phases != 1 || f.frame >= chosen->frame * (1 - same_frame) || !multiple_of(chosen->frame, f.frame) ||
            f.occupied > chosen->occupied * merged_width + 2 * chosen->frame / shape_bins ||
            chosen->occupied * 2 > f.frame) {
            continue;
        }
        const int k = static_cast<int>(std::round(chosen->frame / f.frame));
        if (k > most_timer_divisions) continue;
        if (!on_parts(*chosen, k) || (finer != nullptr && finer->frame >= f.frame)) continue;
        if (g.mixed_interrupts(f, k)) finer = &f;
    }
    if (finer != nullptr) chosen = finer;
    chosen_fit = *chosen;
    return true;
}

}  // namespace

FoundFrame FrameFinder::find(std::uint64_t guide) const {
    FoundFrame result;
    const std::size_t count = kept() + (any_ ? 1 : 0);
    if (count < FrameFinder::fewest_bursts) return result;
    // The kept bursts in order, and the one still open.
    std::vector<Burst> all(count);
    std::copy_n(dense_list_.begin(), dense_, all.begin());
    std::copy_n(sampled_list_.begin(), sampled_, all.begin() + static_cast<std::ptrdiff_t>(dense_));
    all[count - 1].start = burst_start_;
    all[count - 1].since = saturate32(burst_start_ - previous_start_);
    all[count - 1].quiet = saturate32(burst_quiet_);
    std::vector<BatchStart> starts;
    starts.reserve(count);
    FitsMet met;
    GridFit g{all.data(), count, dense_, starts, &met};
    const std::vector<double> candidates = candidate_frames(g, guide);
    Fitted f;
    if (!choose_fit(g, candidates, guide, f)) return result;

    const double scale = std::ldexp(1.0, grid_fraction_bits);
    result.found = true;
    result.frame = static_cast<std::uint64_t>(std::llround(f.frame * frame_one));
    result.interrupts = static_cast<std::uint64_t>(f.last - f.first);
    result.span = static_cast<std::uint64_t>(std::llround(static_cast<double>(result.interrupts) * f.frame));
    // Interrupt 0 is the first point of the grid at or after -1/16 frame, or
    // the point of the first write's interrupt where that lies before it: a
    // recording starts at its first write, which may come a little late. A
    // point a fraction of a sample before the start is the start itself,
    // fitted a little early: a file whose writes begin on a whole frame from
    // its start begins with that frame's interrupt.
    const double lead = (1 - f.boundary) * f.frame;
    const double first = f.line + std::floor((g.start(0) - f.line + lead) / f.frame) * f.frame;
    const double earliest = -f.frame * before_start;
    const double phase = first < 0 ? first : first - std::floor((first - earliest) / f.frame) * f.frame;
    result.grid.frame = static_cast<std::uint64_t>(std::llround(f.frame * scale));
    result.grid.phase = std::llround(phase * scale);
    result.grid.lead = static_cast<std::uint64_t>(std::llround(lead * scale));
    return result;
}

VgmTiming settle_vgm_timing(const FrameFinder* finder, std::int32_t ifreq, std::uint32_t header_rate) {
    // Microseconds of one quarter note (its interrupts) per sample of frame.
    constexpr std::uint64_t quarter_microseconds = std::uint64_t{ticks_per_quarter} / ticks_per_interrupt * 1000000;
    constexpr std::uint64_t sample_rate = vgm_sample_rate;
    VgmTiming timing;
    const auto given = ifreq != 0 ? static_cast<std::uint32_t>(ifreq) : usable_rate(header_rate);
    const FoundFrame found = finder != nullptr ? finder->find(given != 0 ? frame_of_rate(given) : 0) : FoundFrame{};
    if (!found.found) {
        timing.ifreq = interrupt_rate(ifreq, header_rate);
        timing.frame = frame_of_rate(static_cast<std::uint32_t>(timing.ifreq));
        timing.tempo = tempo_for(timing.ifreq);
        timing.no_frame = finder != nullptr && finder->bursts() >= FrameFinder::fewest_bursts;
        return timing;
    }
    timing.on_grid = true;
    timing.grid = found.grid;
    timing.frame = found.frame;
    if (ifreq != 0) {
        timing.ifreq = ifreq;
        timing.tempo = tempo_for(ifreq);
        return timing;
    }
    // The rate of the frame found. A whole rate whose frames add up to the
    // measured time within half a frame (or 0.01 %) gives its own tempo;
    // otherwise the tempo is the frame's exact length.
    const std::uint64_t rate = std::clamp<std::uint64_t>((sample_rate * frame_one + found.frame / 2) / found.frame,
                                                         lowest_ifreq, highest_ifreq);
    timing.ifreq = static_cast<std::int32_t>(rate);
    const std::uint64_t whole = found.interrupts * sample_rate;
    const std::uint64_t measured = found.span * rate;
    const std::uint64_t error = whole > measured ? whole - measured : measured - whole;
    const std::uint64_t tolerance = std::max((found.frame >> (frame_fraction_bits + 1)) * rate, measured / 10000);
    const std::uint64_t exact =
        ((found.frame * quarter_microseconds / sample_rate) + frame_one / 2) >> frame_fraction_bits;
    timing.tempo = error <= tolerance || exact > tempo_for(lowest_ifreq) ? tempo_for(timing.ifreq)
                                                                         : static_cast<std::uint32_t>(exact);
    return timing;
}

std::uint64_t InterruptClock::grid_step(GridTime u, bool in_burst) {
    // A burst that runs on over the boundary stays in its interrupt, up to
    // the boundary after.
    if (in_burst && u < next_boundary_ + grid_frame_) return 0;
    // u / frame is the interrupt plus one.
    const auto k = static_cast<std::uint64_t>(u / grid_frame_) - 1;
    const std::uint64_t passed = k > count_ ? k - count_ : 0;
    count_ = std::max(count_, k);
    next_boundary_ = static_cast<GridTime>(count_ + 2) * grid_frame_;
    return passed;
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
