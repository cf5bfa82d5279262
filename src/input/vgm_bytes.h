// The bytes of a VGM file, read from a Source a block at a time: as they are,
// or inflated on the way when the file is gzip-compressed (a VGZ). Memory
// stays the same for any length: one block of input, one of output, and
// zlib's own window. A library built without zlib cannot inflate: a gzip
// stream fails to start.
#pragma once

#if REGTUNE_WITH_ZLIB
#include <zlib.h>
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "regtune/regtune.h"

namespace regtune {

class VgmBytes {
public:
    // Whether this build can inflate a VGZ (it is built with zlib).
#if REGTUNE_WITH_ZLIB
    static constexpr bool inflates = true;
#else
    static constexpr bool inflates = false;
#endif

    VgmBytes() = default;
    ~VgmBytes();
    VgmBytes(const VgmBytes&) = delete;
    VgmBytes& operator=(const VgmBytes&) = delete;

    // Starts reading `source` at its current position; `gzip`: the bytes are
    // a gzip stream to inflate. False when zlib cannot start.
    bool start(Source& source, bool gzip);
    // The file from its first byte again, after the source has been rewound.
    bool restart();

    // Hands out no byte at or past offset `at` (the file seems to end
    // there) until go_on(); for reading up to a point of the data and on.
    void stop_at(std::uint64_t at);
    void go_on();

    // The bytes not yet taken from the current block: data()[0 .. available()).
    const std::uint8_t* data() const { return block_.data() + position_; }
    std::size_t available() const { return end_ - position_; }
    // Takes `count` of the available bytes.
    void take(std::size_t count) { position_ += count; }
    // The next block, after the available bytes have all been taken; false
    // at the end of the file or on a failure.
    bool refill();

    // The next byte, or -1 at the end of the file or on a failure.
    int next() {
        if (position_ == end_ && !refill()) return -1;
        return block_[position_++];
    }
    // Passes over `count` bytes; false when the file ended or failed first.
    bool skip(std::uint64_t count);

    // For a gzip stream, keeps the bytes inflated from here on (up to
    // most_kept of them), so that replay_kept() can hand them out again
    // without inflating the file anew from its start. Plain bytes are read
    // again from the source.
    void keep_from_here();
    // Goes back to where keep_from_here() was called, and hands out the
    // kept bytes, then the rest of the file as it comes; false when nothing
    // is kept (a plain file, or more than most_kept bytes).
    bool replay_kept();
    static constexpr std::size_t most_kept = std::size_t{16} << 20;
    // Reads the rest of the file, so that a gzip stream is checked to its
    // end: every member's CRC and length, and nothing but padding after the
    // last. True when the file is whole.
    bool finish();

    // The offset in the (inflated) file of the next byte.
    std::uint64_t offset() const { return block_offset_ + position_; }
    // The source reported a read error, or the gzip stream is damaged or cut short.
    bool failed() const { return failed_; }
    // Of those failures, the one of the source itself.
    bool read_error() const { return read_error_; }
    // Of the others, whether the gzip stream stopped before its end.
    bool cut_short() const { return cut_short_; }

private:
    bool refill_whole();
    void keep(const std::uint8_t* data, std::size_t size);
    bool fill_plain();
    bool fill_inflated();
    void next_member();

    Source* source_ = nullptr;
    bool gzip_ = false;
    bool at_end_ = false;
    bool failed_ = false;
    bool read_error_ = false;
    bool cut_short_ = false;        // of those failures, a stream that stops before its end
    bool input_ended_ = false;      // the source has no more compressed bytes
    bool stream_ended_ = false;     // the last gzip member has ended, and the file with it
    bool between_members_ = false;  // a gzip member has ended; another may follow
    bool padded_ = false;           // zero bytes followed the last member
    std::size_t position_ = 0;
    std::size_t end_ = 0;
    std::uint64_t block_offset_ = 0;
    std::uint64_t stop_ = UINT64_MAX;  // see stop_at
    std::size_t held_end_ = 0;         // the block's end beyond the stop
    std::array<std::uint8_t, 1 << 16> block_{};
    std::vector<std::uint8_t> kept_;  // the bytes from kept_offset_ on, while keeping_
    std::uint64_t kept_offset_ = 0;
    bool keeping_ = false;
    bool replaying_ = false;    // the blocks come from kept_
    std::size_t replayed_ = 0;  // bytes of kept_ handed out
#if REGTUNE_WITH_ZLIB
    bool inflating_ = false;  // z_ holds zlib's state
    z_stream z_{};
    std::array<std::uint8_t, 1 << 16> compressed_{};
#endif
};

}  // namespace regtune
