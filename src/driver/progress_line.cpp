#include "driver/progress_line.h"

#include <algorithm>

#include "driver/diagnostic_text.h"
#include "input/input_kind.h"

namespace regtune {

namespace {

// The line appears once the work has taken this long, and changes at most
// this often.
constexpr auto quiet_start = std::chrono::milliseconds(1000);
constexpr auto update_every = std::chrono::milliseconds(250);

}  // namespace

ProgressLine::ProgressLine(std::FILE* stream, const std::string& name, bool first_pass, int loops)
    : stream_(stream), name_(printable_name(name)), first_pass_(first_pass), loops_(loops) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::start(std::uint64_t size) {
    size_ = size;
    started_ = Clock::now();
    next_ = started_ + quiet_start;
}

unsigned reading_passes(const std::uint8_t* head, std::size_t size, bool first_pass, int loops) {
    // A VGM or a VGZ is read through once to plan its conversion, and
    // converted on the second pass; each further pass of its loop reads it
    // again from the start. A VGM's loop offset (at 0x1C) says whether it
    // has one; a VGZ's header is inside its gzip data.
    const InputKind kind = input_kind(head, size);
    const bool vgm = kind == InputKind::vgm;
    const bool vgz = kind == InputKind::vgz;
    const bool loop = vgz || (size >= 0x20 && (head[0x1C] | head[0x1D] | head[0x1E] | head[0x1F]) != 0);
    unsigned passes = vgm || vgz || first_pass ? 2 : 1;
    if ((vgm || vgz) && loop && loops > 1) passes += static_cast<unsigned>(loops - 1);
    return passes;
}

int percent_read(std::uint64_t read, std::uint64_t whole) {
    if (whole == 0) return 0;
    return static_cast<int>(std::min<std::uint64_t>(99, std::min(read, whole) * 100 / whole));
}

void ProgressLine::read(const std::uint8_t* data, std::size_t size) {
    if (size_ == 0) return;
    if (read_ == 0) passes_ = reading_passes(data, size, first_pass_, loops_);
    read_ += size;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + update_every;
    const int p = percent_read(read_, size_ * passes_);
    if (p == shown_) return;
    shown_ = p;
    std::fprintf(stream_, "\rregtune: %d%% of %s", p, name_.c_str());
    std::fflush(stream_);
}

void ProgressLine::clear() {
    if (shown_ < 0) return;
    std::fputs("\r\033[K", stream_);
    std::fflush(stream_);
    shown_ = -1;
}

}  // namespace regtune
