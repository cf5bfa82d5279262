#include "input/vgm_bytes.h"

#include <algorithm>
#include <new>

namespace regtune {

#if REGTUNE_WITH_ZLIB

namespace {

constexpr int gzip_window_bits = 15 + 16;  // a gzip header and trailer, the largest window

}  // namespace

VgmBytes::~VgmBytes() {
    if (inflating_) inflateEnd(&z_);
}

#else

VgmBytes::~VgmBytes() = default;

#endif

bool VgmBytes::start(Source& source, bool gzip) {
    source_ = &source;
    gzip_ = gzip;
#if !REGTUNE_WITH_ZLIB
    if (gzip_) return false;
#else
    if (gzip_ && !inflating_) {
        z_ = z_stream{};
        if (inflateInit2(&z_, gzip_window_bits) != Z_OK) return false;
        inflating_ = true;
    }
#endif
    return restart();
}

bool VgmBytes::restart() {
    kept_.clear();
    keeping_ = false;
    replaying_ = false;
    replayed_ = 0;
    position_ = 0;
    end_ = 0;
    block_offset_ = 0;
    stop_ = UINT64_MAX;
    held_end_ = 0;
    at_end_ = false;
    failed_ = false;
    read_error_ = false;
    cut_short_ = false;
    input_ended_ = false;
    stream_ended_ = false;
    between_members_ = false;
    padded_ = false;
    if (!gzip_) return true;
#if REGTUNE_WITH_ZLIB
    z_.next_in = compressed_.data();
    z_.avail_in = 0;
    return inflateReset(&z_) == Z_OK;
#else
    return false;
#endif
}

void VgmBytes::stop_at(std::uint64_t at) {
    stop_ = at;
    held_end_ = end_;
    if (block_offset_ + end_ > stop_) end_ = static_cast<std::size_t>(std::max(stop_, offset()) - block_offset_);
}

void VgmBytes::go_on() {
    stop_ = UINT64_MAX;
    end_ = std::max(end_, held_end_);
}

bool VgmBytes::refill() {
    if (stop_ != UINT64_MAX) {
        if (block_offset_ + end_ >= stop_) return false;
        // The block reaches no further than the stop: nothing of it is held
        // back, and the next one, or the end, takes its place.
        const bool filled = refill_whole();
        held_end_ = end_;
        if (!filled) return false;
        if (block_offset_ + end_ > stop_) end_ = static_cast<std::size_t>(stop_ - block_offset_);
        return true;
    }
    return refill_whole();
}

bool VgmBytes::refill_whole() {
    if (replaying_) {
        if (replayed_ < kept_.size()) {
            block_offset_ += end_;
            position_ = 0;
            end_ = std::min(block_.size(), kept_.size() - replayed_);
            std::copy_n(kept_.begin() + static_cast<std::ptrdiff_t>(replayed_), end_, block_.begin());
            replayed_ += end_;
            return true;
        }
        // The kept bytes end where the stream stands: it goes on from there.
        replaying_ = false;
    }
    if (at_end_ || failed_) return false;
    block_offset_ += end_;
    position_ = 0;
    end_ = 0;
    const bool filled = gzip_ ? fill_inflated() : fill_plain();
    if (!filled) at_end_ = true;
    if (filled && keeping_) keep(block_.data(), end_);
    return filled;
}

void VgmBytes::keep(const std::uint8_t* data, std::size_t size) {
    if (size > most_kept - kept_.size()) {
        keeping_ = false;
        std::vector<std::uint8_t>().swap(kept_);
        return;
    }
    try {
        kept_.insert(kept_.end(), data, data + size);
    } catch (const std::bad_alloc&) {
        // Without the memory the passes read the file again.
        keeping_ = false;
        std::vector<std::uint8_t>().swap(kept_);
    }
}

void VgmBytes::keep_from_here() {
    if (!gzip_ || failed_) return;
    kept_.clear();
    kept_offset_ = offset();
    keeping_ = true;
    replaying_ = false;
    keep(block_.data() + position_, end_ - position_);
}

bool VgmBytes::replay_kept() {
    if (!keeping_) return false;
    replaying_ = true;
    replayed_ = 0;
    stop_ = UINT64_MAX;
    held_end_ = 0;
    block_offset_ = kept_offset_;
    position_ = 0;
    end_ = 0;
    return true;
}

bool VgmBytes::fill_plain() {
    const std::ptrdiff_t got = source_->read(block_.data(), block_.size());
    if (got < 0) {
        failed_ = read_error_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(got);
    return got > 0;
}

// Inflates until the block is full or the stream ends or fails. A stream
// that stops before its end, or holds what is not deflated data, fails; the
// bytes inflated before the failure are still handed out. zlib checks each
// member's trailer (the CRC-32 and the length of its data) as it reaches it;
// the members of a file follow one another as one stream of bytes, as
// gzip -d writes them.
bool VgmBytes::fill_inflated() {
#if !REGTUNE_WITH_ZLIB
    return false;
#else
    z_.next_out = block_.data();
    z_.avail_out = static_cast<uInt>(block_.size());
    while (z_.avail_out > 0 && !stream_ended_ && !failed_) {
        if (z_.avail_in == 0 && !input_ended_) {
            const std::ptrdiff_t got = source_->read(compressed_.data(), compressed_.size());
            if (got < 0) {
                failed_ = read_error_ = true;
                break;
            }
            input_ended_ = got == 0;
            z_.next_in = compressed_.data();
            z_.avail_in = static_cast<uInt>(got);
        }
        if (between_members_) {
            next_member();
            continue;
        }
        const int result = inflate(&z_, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            between_members_ = true;
            continue;
        }
        const bool stalled = result == Z_BUF_ERROR && z_.avail_in == 0 && input_ended_;
        if ((result != Z_OK && result != Z_BUF_ERROR) || stalled) {
            failed_ = true;
            cut_short_ = stalled;
            break;
        }
    }
    end_ = block_.size() - z_.avail_out;
    return end_ > 0;
#endif
}

// After the end of a member: another member, which starts with the gzip
// magic bytes 1F 8B (inflate checks the rest of its header), or the end of
// the file. Zero bytes after the last member are padding, as gzip takes them;
// any other byte there is damage.
void VgmBytes::next_member() {
#if REGTUNE_WITH_ZLIB
    constexpr std::uint8_t gzip_magic = 0x1F;
    while (z_.avail_in > 0 && *z_.next_in == 0) {
        ++z_.next_in;
        --z_.avail_in;
        padded_ = true;
    }
    if (z_.avail_in == 0) {
        stream_ended_ = input_ended_;
        return;
    }
    if (padded_ || *z_.next_in != gzip_magic || inflateReset(&z_) != Z_OK) {
        failed_ = true;
        return;
    }
    between_members_ = false;
#endif
}

bool VgmBytes::finish() {
    if (!gzip_) return !failed_;
    while (refill()) {
    }
    return !failed_;
}

bool VgmBytes::skip(std::uint64_t count) {
    while (count > 0) {
        if (position_ == end_ && !refill()) return false;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, end_ - position_));
        position_ += n;
        count -= n;
    }
    return true;
}

}  // namespace regtune
