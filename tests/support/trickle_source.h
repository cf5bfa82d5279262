// A source that hands its bytes over in reads of 1 to 7 bytes, so that the
// records and commands of a file are split across reads at every place; it
// rewinds when allowed, as a file does, or refuses to, as a pipe does.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "regtune/regtune.h"
#include "support/midi_dump.h"

namespace regtune::test {

class TrickleSource final : public Source {
public:
    explicit TrickleSource(const Bytes& bytes, bool can_rewind = true) : bytes_(bytes), can_rewind_(can_rewind) {}
    bool rewind() override {
        if (!can_rewind_) return false;
        position_ = 0;
        next_size_ = 1;
        return true;
    }
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        const std::size_t n = std::min({size, bytes_.size() - position_, next_size_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, data);
        position_ += n;
        next_size_ = next_size_ % 7 + 1;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const Bytes& bytes_;
    bool can_rewind_;
    std::size_t position_ = 0;
    std::size_t next_size_ = 1;
};

}  // namespace regtune::test
