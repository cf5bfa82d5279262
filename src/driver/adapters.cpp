// The source and the sink over memory, and the source over a C stream: the
// ways in and out that need nothing of the system but the C library.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "regtune/regtune.h"

namespace regtune {

std::ptrdiff_t MemorySource::read(std::uint8_t* data, std::size_t size) {
    const std::size_t count = std::min(size, size_ - position_);
    if (count > 0) std::memcpy(data, data_ + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
}

bool MemorySource::rewind() {
    position_ = 0;
    return true;
}

bool FileSource::rewind() {
    if (start_ < 0 || std::fseek(file_, start_, SEEK_SET) != 0) return false;
    std::clearerr(file_);
    return true;
}

std::ptrdiff_t FileSource::read(std::uint8_t* data, std::size_t size) {
    const std::size_t count = std::fread(data, 1, size, file_);
    if (count == 0 && std::ferror(file_)) return -1;
    return static_cast<std::ptrdiff_t>(count);
}

bool BufferSink::open() {
    buffer_.clear();
    return true;
}

bool BufferSink::write(const std::uint8_t* data, std::size_t size) {
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool BufferSink::overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (offset > buffer_.size() || size > buffer_.size() - offset) return false;
    std::memcpy(buffer_.data() + offset, data, size);
    return true;
}

}  // namespace regtune
