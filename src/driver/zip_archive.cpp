/*
 * Opens a zip archive from a regular file, lists its members from the central directory, and gives
 * out one member's bytes as a stream. open() checks the file and read_directory() finds the end
 * record near its end, follows it to the directory and turns each record into a ZipEntry. A
 * ZipMember takes such an entry and, on its first read(), finds the data through the local header;
 * it then copies or inflates it piece by piece, keeping a running size and CRC that must match the
 * entry at the end. File reads go through read_at() with absolute offsets, so no step depends on a
 * shared file position.
 */
#include "driver/zip_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace regtune {

namespace {

// The signatures are written as le32() yields them: the file bytes 50 4B 03 04 come out as
// 0x04034B50.
constexpr std::uint32_t local_header_signature = 0x04034B50;    // "PK\3\4"
constexpr std::uint32_t central_record_signature = 0x02014B50;  // "PK\1\2"
constexpr std::uint32_t end_record_signature = 0x06054B50;      // "PK\5\6"
constexpr std::uint32_t zip64_end_signature = 0x06064B50;       // "PK\6\6"
constexpr std::uint32_t zip64_locator_signature = 0x07064B50;   // "PK\6\7"

// These are the fixed parts alone. The name, extra field and comment that follow a header have
// lengths given inside it.
constexpr std::size_t local_header_size = 30;
constexpr std::size_t central_record_size = 46;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_size = 56;
// The comment's length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557
// bytes before the end of the file, unless other bytes follow the comment.
constexpr std::size_t most_comment = 0xFFFF;
constexpr std::uint16_t zip64_extra_id = 0x0001;

constexpr std::uint16_t flag_encrypted = 1U << 0;
constexpr std::uint16_t flag_strong_encryption = 1U << 6;
constexpr std::uint16_t method_stored = 0;
constexpr std::uint16_t method_deflated = 8;

// The most read at once, both of the directory and of a member's deflated data.
constexpr std::size_t input_block = 64 * 1024;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
// Each byte is widened to unsigned before its shift: as an int, a top byte of 0x80 or more shifted
// by 24 would not fit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

// Reads `size` bytes at `offset`: 1 when all came, 0 when the file ends
// first, -1 on an error (errno says why).
int read_at(int fd, std::uint64_t offset, std::uint8_t* data, std::size_t size) {
    // pread may return fewer bytes than asked for, so the rest is asked for again from where it
    // stopped. On a result of 0 or -1 part of the buffer may already be written, so callers must
    // not use it.
    while (size > 0) {
        const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) return 0;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return 1;
}

// The central directory read front to back through a buffer.
class DirectoryReader {
public:
    // The buffer is no larger than the directory: one of 100000 bytes is read as 65536 and then
    // 34464.
    DirectoryReader(int fd, std::uint64_t offset, std::uint64_t size)
        : fd_(fd),
          offset_(offset),
          left_(size),
          buffer_(static_cast<std::size_t>(std::min<std::uint64_t>(size, input_block))) {}

    // 1 when `size` bytes were taken, 0 when the directory ends first, -1 on a read error.
    int take(std::uint8_t* out, std::size_t size) {
        while (size > 0) {
            // Both start at 0, so the first call fills the buffer. Each refill is limited to
            // left_, which keeps a record with false lengths from reading on past the directory.
            if (at_ == held_) {
                if (left_ == 0) return 0;
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
                const int got = read_at(fd_, offset_, buffer_.data(), n);
                if (got <= 0) return got;
                offset_ += n;
                left_ -= n;
                held_ = n;
                at_ = 0;
            }
            // A record may lie across two refills: what the buffer still holds is copied first,
            // and the loop fetches the remainder.
            const std::size_t n = std::min(size, held_ - at_);
            std::memcpy(out, buffer_.data() + at_, n);
            at_ += n;
            out += n;
            size -= n;
        }
        return 1;
    }

private:
    int fd_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::vector<std::uint8_t> buffer_;
    std::size_t held_ = 0;
    std::size_t at_ = 0;
};

// The zip64 extra field gives, in this order, each of the uncompressed
// size, the compressed size and the local header's offset that the record
// marks 0xFFFFFFFF (and the disk number, never needed here). False when it
// is missing or too short for them.
bool apply_zip64_extra(const std::uint8_t* extra, std::size_t size, ZipEntry& entry, bool wide_size, bool wide_packed,
                       bool wide_offset) {
    std::size_t at = 0;
    // Each field is a 2-byte id, a 2-byte length and then that many bytes. One whose length runs
    // past the extra data ends the search.
    while (at + 4 <= size) {
        const std::uint16_t id = le16(extra + at);
        const std::size_t length = le16(extra + at + 2);
        const std::uint8_t* field = extra + at + 4;
        if (at + 4 + length > size) break;
        if (id == zip64_extra_id) {
            std::size_t used = 0;
            // The values are packed without gaps for those left out. With the size and the offset
            // marked but not the compressed size, the size is at byte 0 and the offset at byte 8,
            // so the calls below must keep this order.
            const auto next = [&](std::uint64_t& value) {
                if (used + 8 > length) return false;
                value = le64(field + used);
                used += 8;
                return true;
            };
            return (!wide_size || next(entry.size)) && (!wide_packed || next(entry.packed_size)) &&
                   (!wide_offset || next(entry.header_offset));
        }
        at += 4 + length;
    }
    return false;
}

}  // namespace

ZipArchive::~ZipArchive() {
    if (fd_ >= 0) ::close(fd_);
}

ZipArchive::Result ZipArchive::fail(Result result) {
    // errno is read before anything else here can change it. Damage is found by looking at the
    // bytes, not by a failed call, so it carries no error number.
    error_ = result == Result::damaged ? 0 : errno;
    entries_.clear();
    return result;
}

ZipArchive::Result ZipArchive::open(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) return fail(Result::cannot_open);
    struct stat st {};
    if (fstat(fd_, &st) != 0) return fail(Result::cannot_read);
    if (!S_ISREG(st.st_mode)) {
        // Only a file can be read at the offsets its directory gives.
        errno = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
        return fail(Result::cannot_read);
    }
    // The size is taken once, and the offsets found in the archive are measured against it.
    size_ = static_cast<std::uint64_t>(st.st_size);
    return read_directory();
}

ZipArchive::Result ZipArchive::read_directory() {
    // The end record is the last one whose comment ends with the file.
    if (size_ < end_record_size) return fail(Result::damaged);
    // For a file shorter than 65557 bytes the tail is the whole file, and tail_offset is 0.
    const std::size_t tail_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(size_, end_record_size + most_comment));
    std::vector<std::uint8_t> tail(tail_size);
    const std::uint64_t tail_offset = size_ - tail_size;
    const int got = read_at(fd_, tail_offset, tail.data(), tail_size);
    if (got <= 0) return fail(got < 0 ? Result::cannot_read : Result::damaged);
    // Starts one past the last place where a whole record fits, as the loop lowers it before each
    // look. When place 0 has failed too, the last decrement wraps end round to the largest size_t,
    // which is the mark for not found.
    std::size_t end = tail_size - end_record_size + 1;
    for (; end-- > 0;) {
        const std::uint8_t* p = tail.data() + end;
        // The length test passes over a signature that merely occurs inside the comment. With a
        // 100-byte comment, the record must start 122 bytes before the end.
        if (le32(p) == end_record_signature && end + end_record_size + le16(p + 20) == tail_size) break;
    }
    if (end == static_cast<std::size_t>(-1)) {
        // None fits exactly: bytes after the comment. Take the last one that lies within the file.
        for (end = tail_size - end_record_size + 1; end-- > 0;) {
            if (le32(tail.data() + end) == end_record_signature) break;
        }
        if (end == static_cast<std::size_t>(-1)) return fail(Result::damaged);
    }
    const std::uint8_t* record = tail.data() + end;
    const std::uint64_t end_offset = tail_offset + end;
    std::uint64_t count = le16(record + 10);
    std::uint64_t directory_size = le32(record + 12);
    std::uint64_t directory_offset = le32(record + 16);
    std::uint64_t directory_limit = end_offset;  // the directory lies before this
    // An archive split over several disks cannot be read from one file.
    if (le16(record + 4) != 0 || le16(record + 6) != 0 || le16(record + 8) != count) return fail(Result::damaged);
    // A field filled with ones means that the real value is in the zip64 end record. It can also
    // be the plain value, so if no locator is found below, the figures already read stand.
    const bool wide = count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF;
    // The locator lies directly before the end record. The size test keeps the subtraction from
    // wrapping round in a very small file.
    if (wide && end_offset >= zip64_locator_size) {
        std::uint8_t locator[zip64_locator_size];
        const int read = read_at(fd_, end_offset - zip64_locator_size, locator, sizeof locator);
        if (read < 0) return fail(Result::cannot_read);
        if (read > 0 && le32(locator) == zip64_locator_signature) {
            const std::uint64_t at = le64(locator + 8);
            std::uint8_t big[zip64_end_size];
            // The first comparison must come before the second, whose subtraction would wrap round
            // if the offset were larger than the locator's own.
            if (at > end_offset - zip64_locator_size || end_offset - zip64_locator_size - at < zip64_end_size) {
                return fail(Result::damaged);
            }
            const int r = read_at(fd_, at, big, sizeof big);
            if (r <= 0) return fail(r < 0 ? Result::cannot_read : Result::damaged);
            if (le32(big) != zip64_end_signature || le32(big + 16) != 0 || le32(big + 20) != 0) {
                return fail(Result::damaged);
            }
            count = le64(big + 32);
            if (le64(big + 24) != count) return fail(Result::damaged);
            directory_size = le64(big + 40);
            directory_offset = le64(big + 48);
            // With zip64, the directory has to end before the zip64 end record, which itself comes
            // before the locator.
            directory_limit = at;
        }
    }
    // Compared by subtraction, since the sum of two 64-bit values from the file could overflow and
    // seem to fit.
    if (directory_offset > directory_limit || directory_limit - directory_offset < directory_size) {
        return fail(Result::damaged);
    }
    // Every record takes at least its fixed part, so a count that the
    // directory's size cannot hold is refused before anything is kept.
    if (count > directory_size / central_record_size) return fail(Result::damaged);
    entries_.reserve(static_cast<std::size_t>(count));

    DirectoryReader reader(fd_, directory_offset, directory_size);
    std::vector<std::uint8_t> variable;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t fixed[central_record_size];
        int r = reader.take(fixed, sizeof fixed);
        if (r <= 0) return fail(r < 0 ? Result::cannot_read : Result::damaged);
        if (le32(fixed) != central_record_signature) return fail(Result::damaged);
        ZipEntry entry;
        entry.flags = le16(fixed + 8);
        entry.method = le16(fixed + 10);
        entry.crc = le32(fixed + 16);
        entry.packed_size = le32(fixed + 20);
        entry.size = le32(fixed + 24);
        const std::size_t name_size = le16(fixed + 28);
        const std::size_t extra_size = le16(fixed + 30);
        const std::size_t comment_size = le16(fixed + 32);
        entry.header_offset = le32(fixed + 42);
        // Name, extra field and comment follow one another in this order. The comment is taken
        // along only to bring the reader to the next record. When all three are empty, take()
        // gives 1 for zero bytes.
        variable.resize(name_size + extra_size + comment_size);
        r = reader.take(variable.data(), variable.size());
        if (r <= 0) return fail(r < 0 ? Result::cannot_read : Result::damaged);
        entry.name.assign(reinterpret_cast<const char*>(variable.data()), name_size);
        // The marks are noted before apply_zip64_extra() is called, because it writes the real
        // values over the very fields that hold them.
        const bool wide_size = entry.size == 0xFFFFFFFF;
        const bool wide_packed = entry.packed_size == 0xFFFFFFFF;
        const bool wide_offset = entry.header_offset == 0xFFFFFFFF;
        if ((wide_size || wide_packed || wide_offset) &&
            !apply_zip64_extra(variable.data() + name_size, extra_size, entry, wide_size, wide_packed, wide_offset)) {
            return fail(Result::damaged);
        }
        entries_.push_back(std::move(entry));
    }
    return Result::ok;
}

// Nothing is read yet, so a bad member shows up at the first read(). The descriptor is not closed
// here and must stay open as long as the member is read.
ZipMember::ZipMember(int fd, std::uint64_t archive_size, const ZipEntry& entry)
    : fd_(fd), archive_size_(archive_size), entry_(entry) {}

ZipMember::~ZipMember() {
    // The zlib state exists only once inflateInit2 has succeeded in start().
    if (inflating_) inflateEnd(&stream_);
}

std::ptrdiff_t ZipMember::fail(ZipFault fault, int error) {
    // The first fault is kept, so reason() tells what went wrong first.
    if (fault_ == ZipFault::none) {
        fault_ = fault;
        error_ = error;
    }
    return -1;
}

bool ZipMember::refuse(ZipFault fault, int error) {
    fail(fault, error);
    return false;
}

// The local header: where the data starts. Its own sizes and CRC are not
// read; those of the directory hold (a stream's are zero here).
bool ZipMember::start() {
    // Set before the checks, so they run once. If one fails, the fault it leaves makes every later
    // read() return -1.
    started_ = true;
    if ((entry_.flags & (flag_encrypted | flag_strong_encryption)) != 0) return refuse(ZipFault::encrypted);
    if (entry_.method != method_stored && entry_.method != method_deflated) return refuse(ZipFault::method);
    std::uint8_t header[local_header_size];
    // An offset outside the archive counts as a damaged header, not as a system error.
    const int got =
        entry_.header_offset < archive_size_ ? read_at(fd_, entry_.header_offset, header, sizeof header) : 0;
    if (got < 0) return refuse(ZipFault::system, errno);
    if (got == 0 || le32(header) != local_header_signature) return refuse(ZipFault::local_header);
    // The name and extra lengths come from the local header because its extra field may differ in
    // length from the directory's. A header at 0 with a 5-byte name and no extra field puts the
    // data at 35.
    data_offset_ = entry_.header_offset + local_header_size + le16(header + 26) + le16(header + 28);
    if (data_offset_ > archive_size_ || archive_size_ - data_offset_ < entry_.packed_size) {
        return refuse(ZipFault::local_header);
    }
    if (entry_.method == method_stored && entry_.packed_size != entry_.size) return refuse(ZipFault::size);
    if (entry_.method == method_deflated) {
        // Raw deflated data: no zlib header or trailer of its own.
        if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return refuse(ZipFault::memory);
        inflating_ = true;
        input_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(entry_.packed_size, input_block)));
    }
    return true;
}

// A member that failed fails again, as a file read again would.
bool ZipMember::rewind() {
    // The data offset and the zlib state are kept, so start() is not needed again. The fault is
    // deliberately left as it is.
    packed_read_ = 0;
    produced_ = 0;
    crc_ = 0;
    done_ = false;
    if (inflating_) {
        inflateReset(&stream_);
        // Input left from the old position must go, or inflate would take it for the start of the
        // data.
        stream_.avail_in = 0;
    }
    return true;
}

std::ptrdiff_t ZipMember::read(std::uint8_t* data, std::size_t size) {
    if (fault_ != ZipFault::none) return -1;
    if (!started_ && !start()) return -1;
    // A size of 0 also gives 0, so a caller can take 0 as the end only when it asked for at least
    // one byte.
    if (done_ || size == 0) return 0;
    return entry_.method == method_stored ? read_stored(data, size) : read_deflated(data, size);
}

// Counts the bytes just given out, and at the member's end checks them.
std::ptrdiff_t ZipMember::finish(std::ptrdiff_t got) {
    produced_ += static_cast<std::uint64_t>(got);
    // Only too many bytes are caught here. Too few, and a wrong CRC, are found by read_deflated()
    // once the deflated stream ends.
    if (produced_ > entry_.size) return fail(ZipFault::size);
    return got;
}

std::ptrdiff_t ZipMember::read_stored(std::uint8_t* data, std::size_t size) {
    const std::uint64_t left = entry_.size - produced_;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    if (n > 0) {
        const int got = read_at(fd_, data_offset_ + produced_, data, n);
        if (got < 0) return fail(ZipFault::system, errno);
        // start() found room for the data, so the file has become shorter since.
        if (got == 0) return fail(ZipFault::local_header);
        crc_ = static_cast<std::uint32_t>(crc32(crc_, data, static_cast<uInt>(n)));
    }
    produced_ += n;
    // The check falls in the call that reads the last bytes: if the CRC is wrong, that call
    // returns -1 in place of their count. An empty member comes here on its first read.
    if (produced_ == entry_.size) {
        if (crc_ != entry_.crc) return fail(ZipFault::crc);
        done_ = true;
    }
    return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t ZipMember::read_deflated(std::uint8_t* data, std::size_t size) {
    // zlib counts in 32 bits.
    size = std::min<std::size_t>(size, 1U << 30);
    for (;;) {
        // More input is fetched only when inflate has used up the last block, as next_in points
        // into input_ and a refill overwrites it.
        if (stream_.avail_in == 0 && packed_read_ < entry_.packed_size) {
            const std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(entry_.packed_size - packed_read_, input_.size()));
            const int got = read_at(fd_, data_offset_ + packed_read_, input_.data(), n);
            if (got < 0) return fail(ZipFault::system, errno);
            if (got == 0) return fail(ZipFault::local_header);
            packed_read_ += n;
            stream_.next_in = input_.data();
            stream_.avail_in = static_cast<uInt>(n);
        }
        stream_.next_out = data;
        stream_.avail_out = static_cast<uInt>(size);
        // Z_BUF_ERROR, which means no progress was possible, is not treated as damage: the tests
        // at the end of the loop decide between reading more input and giving up.
        const int result = inflate(&stream_, Z_NO_FLUSH);
        const std::size_t got = size - stream_.avail_out;
        if (result == Z_MEM_ERROR) return fail(ZipFault::memory);
        // The bytes before a damage are counted first, so that a member
        // says the same whatever pieces it is read in: more bytes than its
        // size, where they come before the damage.
        if (got > 0) {
            crc_ = static_cast<std::uint32_t>(crc32(crc_, data, static_cast<uInt>(got)));
            if (finish(static_cast<std::ptrdiff_t>(got)) < 0) return -1;
        }
        if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) return fail(ZipFault::damaged);
        if (result == Z_STREAM_END) {
            if (produced_ != entry_.size) return fail(ZipFault::size);
            if (crc_ != entry_.crc) return fail(ZipFault::crc);
            done_ = true;
            // This can be 0 when the end of the stream is met after the last byte was given out.
            // The caller then sees the end, with size and CRC already checked.
            return static_cast<std::ptrdiff_t>(got);
        }
        if (got > 0) return static_cast<std::ptrdiff_t>(got);
        // Nothing came out: more input is needed, and there is none.
        if (stream_.avail_in == 0 && packed_read_ == entry_.packed_size) return fail(ZipFault::cut_short);
    }
}

bool ZipMember::read_to_end() {
    // The bytes are thrown away. Reading them is what brings the size and CRC checks at the end
    // into play for a caller that stopped early.
    std::uint8_t rest[16 * 1024];
    for (;;) {
        const std::ptrdiff_t n = read(rest, sizeof rest);
        if (n < 0) return false;
        if (n == 0) return done_;
    }
}

std::string ZipMember::reason() const {
    // With no fault the text is empty. The other cases are worded to follow the member's name or a
    // similar lead-in.
    switch (fault_) {
    case ZipFault::none: break;
    case ZipFault::system: return error_ != 0 ? std::strerror(error_) : "a read of the archive failed";
    case ZipFault::encrypted: return "it is encrypted, and encrypted members cannot be read";
    case ZipFault::method:
        return "it is compressed by method " + std::to_string(entry_.method) +
               ", and only stored and deflated members can be read";
    case ZipFault::local_header: return "its local header is damaged, or its data lies past the end of the archive";
    case ZipFault::damaged: return "its deflated data is damaged";
    case ZipFault::cut_short: return "its deflated data is cut short";
    case ZipFault::size:
        return "its size is not the " + std::to_string(entry_.size) + " bytes the archive's directory gives";
    case ZipFault::crc: return "its CRC-32 does not match its data";
    // The memory fault is recorded without an error number, so the system's text for ENOMEM is
    // named directly.
    case ZipFault::memory: return std::strerror(ENOMEM);
    }
    return {};
}

}  // namespace regtune
