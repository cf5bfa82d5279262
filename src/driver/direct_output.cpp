/*
 * Writes one output through a descriptor whose kind is settled once, in open() or open_new_file().
 * After that come the writes in order, an overwrite() of bytes already written, and close(), which
 * reports success only if that patch was made. The first failure sets failed_, and later writes,
 * patches and copies are then refused. discard() ends every path and leaves the error, fault and
 * memory flags readable.
 */
#include "driver/direct_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace regtune {

bool DirectOutput::open(int fd, bool owned) {
    // Ownership is taken before the first check, so an owned descriptor is closed by discard()
    // even when fstat fails.
    fd_ = fd;
    owns_fd_ = owned;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (isatty(fd) == 1) {
        // A MIDI file is binary: not a byte of it goes onto a screen. Every
        // write fails, so the conversion ends as a failed write.
        fault_ = Fault::terminal;
        failed_ = true;
        kind_ = Kind::stream;
        return true;
    }
    const int flags = fcntl(fd, F_GETFL);
    // On Linux, pwrite to a descriptor opened for appending adds at the end whatever the offset,
    // so such a file cannot be patched in place.
    const bool appends = flags != -1 && (flags & O_APPEND) != 0;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISREG(st.st_mode) && appends)) {
        kind_ = Kind::buffered;
        return true;
    }
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && !appends) {
        kind_ = Kind::seekable;
        // The output may already hold other data: if it stands at byte 100, a patch at offset 18
        // goes to byte 118, and a failure cuts the file back to 100.
        start_ = static_cast<std::uint64_t>(at);
        truncate_on_failure_ = S_ISREG(st.st_mode);
    } else {
        kind_ = Kind::stream;
    }
    return true;
}

// start_ stays 0 and truncate_on_failure_ stays false, so close() does not cut this file back when
// it is incomplete.
void DirectOutput::open_new_file(int fd) {
    fd_ = fd;
    owns_fd_ = true;
    kind_ = Kind::seekable;
}

bool DirectOutput::write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        // A write may take only part of the bytes, so the loop goes on with the rest. A result of
        // 0 counts as failure, with no error number to tell.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool DirectOutput::write(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    if (kind_ != Kind::buffered) {
        failed_ = !write_all(data, size);
        return !failed_;
    }
    // buffered_ never passes the limit, so the subtraction cannot wrap, whereas buffered_ + size
    // could for a huge size.
    if (size > pipe_buffer_limit - buffered_) {
        fault_ = Fault::pipe_full;
        failed_ = true;
        return false;
    }
    if (buffered_ + size > capacity_) {
        // Starts at 64 KiB and doubles: 60,000 bytes held plus 10,000 new ones need 70,000, so the
        // capacity becomes 131,072.
        std::size_t capacity = std::max<std::size_t>(capacity_, std::size_t{1} << 16);
        while (capacity < buffered_ + size) capacity *= 2;
        capacity = std::min(capacity, pipe_buffer_limit);
        // Kept apart from buffer_, since a failed realloc leaves the old block allocated and
        // discard() must still free it.
        void* grown = std::realloc(buffer_, capacity);
        if (grown == nullptr) {
            out_of_memory_ = true;
            failed_ = true;
            return false;
        }
        buffer_ = static_cast<std::uint8_t*>(grown);
        capacity_ = capacity;
    }
    std::memcpy(buffer_ + buffered_, data, size);
    buffered_ += size;
    return true;
}

bool DirectOutput::fits(std::uint64_t size) {
    // Exactly 16 MiB still fits. The other kinds hold nothing in memory, so they have no limit
    // here.
    if (kind_ != Kind::buffered || size <= pipe_buffer_limit) return true;
    fault_ = Fault::pipe_full;
    failed_ = true;
    return false;
}

bool DirectOutput::overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    bool done = false;
    if (kind_ == Kind::buffered) {
        // The patch must lie wholly within the bytes held; it cannot extend the buffer.
        done = offset <= buffered_ && size <= buffered_ - offset;
        if (done) std::memcpy(buffer_ + offset, data, size);
    } else if (kind_ == Kind::seekable) {
        done = true;
        for (std::uint64_t at = start_ + offset; size > 0 && done;) {
            // pwrite leaves the descriptor's position alone, so later writes still go on at the
            // end.
            const ssize_t n = pwrite(fd_, data, size, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            done = n > 0;
            if (done) {
                data += n;
                size -= static_cast<std::size_t>(n);
                at += static_cast<std::uint64_t>(n);
            }
        }
    }
    // A stream comes here with done still false, so it fails at its first patch.
    patched_ = done;
    failed_ = !done;
    return done;
}

// Not across file systems on older kernels: the bytes then take the
// program's way.
Scratch::Copy DirectOutput::copy_from(int fd, std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
    if (failed_) return Scratch::Copy::failed;
    if (kind_ != Kind::seekable) return Scratch::Copy::unable;
    auto from = static_cast<off_t>(offset);
    bool first = true;
    while (size > 0) {
        constexpr std::uint64_t most = std::uint64_t{1} << 30;
        // The system advances `from` and the output's own position, so the next round, or a later
        // write(), continues after the copied bytes. The source's position does not move.
        const ssize_t n = copy_file_range(fd, &from, fd_, nullptr, static_cast<std::size_t>(std::min(size, most)), 0);
        if (n < 0 && errno == EINTR) continue;
        // Refused before a byte was copied: a system or a pair of files
        // that cannot, and the bytes take the program's way.
        if (n < 0 && first &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            return Scratch::Copy::unable;
        }
        // Once bytes have been copied, answering "unable" would make the caller write them twice,
        // so any error is final. A result of 0 means the source ended before `size` bytes.
        if (n <= 0) {
            if (n < 0) error_ = errno;
            failed_ = true;
            return Scratch::Copy::failed;
        }
        first = false;
        size -= static_cast<std::uint64_t>(n);
    }
    return Scratch::Copy::done;
#else
    (void)fd;
    (void)offset;
    (void)size;
    return Scratch::Copy::unable;
#endif
}

bool DirectOutput::close() {
    if (kind_ == Kind::none) {
        discard();
        return true;
    }
    bool complete = this->complete();
    // Held bytes go out only when the file is complete, so a failure before this point sends
    // nothing down the pipe.
    if (complete && kind_ == Kind::buffered) complete = write_all(buffer_, buffered_);
    if (complete && owns_fd_ && fd_ >= 0) {
        // Some file systems report a failed write only at close, so its result counts. fd_ is
        // cleared either way, to keep discard() from closing the number again.
        complete = ::close(fd_) == 0;
        if (!complete) error_ = errno;
        fd_ = -1;
    }
    if (!complete && truncate_on_failure_ && fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(start_)) != 0) {
        // The output stays as the failed write left it.
    }
    discard();
    return complete;
}

// Resets what it releases, so calling it again, as the destructor does after close(), has no
// effect.
void DirectOutput::discard() {
    if (fd_ >= 0 && owns_fd_) ::close(fd_);
    fd_ = -1;
    std::free(buffer_);
    buffer_ = nullptr;
    buffered_ = 0;
    capacity_ = 0;
    kind_ = Kind::none;
}

}  // namespace regtune
