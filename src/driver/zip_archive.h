// Zip archives read through zlib: the list of files from the central
// directory, and each file inflated as a Source that is given out only as
// far as its CRC-32 and its size agree with the directory.
//
// A zip archive ends with its central directory: one record per file (its
// name, compression method, flags, CRC-32, compressed and uncompressed
// sizes, and the offset of its local header), then the end of central
// directory record, which gives the directory's offset, size and number of
// records, and may be followed by a comment of up to 65,535 bytes. An
// archive too big for those 32-bit and 16-bit fields (zip64) marks them
// 0xFFFFFFFF or 0xFFFF and gives the real values in a zip64 end record,
// found through a locator just before the end record, and in each file's
// zip64 extra field. Each file's data follows its local header (30 bytes,
// then its name and an extra field of lengths of its own); a file written
// as a stream (flag bit 3) has its CRC-32 and sizes in a data descriptor
// after the data, and in the central directory, which is what is read here.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "regtune/regtune.h"

namespace regtune {

// One file of an archive as its central directory record gives it.
struct ZipEntry {
    std::string name;
    std::uint64_t header_offset = 0;  // of its local file header
    std::uint64_t packed_size = 0;    // its bytes in the archive
    std::uint64_t size = 0;           // its bytes once inflated
    std::uint32_t crc = 0;            // CRC-32 of those
    std::uint16_t method = 0;         // 0 stored, 8 deflated
    std::uint16_t flags = 0;          // bit 0: encrypted; bit 6: strong encryption
};

// An archive's list of files. The archive stays open while the object does.
class ZipArchive {
public:
    enum class Result {
        ok,
        cannot_open,  // error() says why
        cannot_read,  // error() says why
        damaged,      // no end record, or a directory that does not hold together
    };

    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    Result open(const char* path);
    int descriptor() const { return fd_; }
    std::uint64_t size() const { return size_; }
    // The system's error number of a failed open or read, else 0.
    int error() const { return error_; }
    // The files in the order of the directory. Taken, they leave the archive empty.
    std::vector<ZipEntry>& entries() { return entries_; }

private:
    Result read_directory();
    Result fail(Result result);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    int error_ = 0;
    std::vector<ZipEntry> entries_;
};

// Why a member cannot be read.
enum class ZipFault {
    none,
    system,        // a read of the archive failed: error() says why
    encrypted,     // flag bit 0 or 6
    method,        // neither stored nor deflated
    local_header,  // no local header where the directory says, or its data past the archive's end
    damaged,       // deflated data that does not inflate
    cut_short,     // deflated data that ends before its end
    size,          // more or fewer bytes than the directory says
    crc,           // a CRC-32 other than the directory's
    memory,        // no memory for the inflater
};

// One member of an archive, read as it is inflated from the archive's open
// descriptor (read with pread, so that many members can be read at once by
// as many threads). The bytes are checked as they come: one past the size
// the directory gives, and the CRC-32 at the end, fail the read. A member
// that cannot be read at all (encrypted, an unknown method, no local header)
// fails its first read.
class ZipMember final : public Source {
public:
    ZipMember(int fd, std::uint64_t archive_size, const ZipEntry& entry);
    ~ZipMember() override;
    ZipMember(const ZipMember&) = delete;
    ZipMember& operator=(const ZipMember&) = delete;

    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override;
    bool rewind() override;

    // Reads what is left, so that the CRC-32 and the size are checked;
    // false when they do not agree or a read fails.
    bool read_to_end();
    // True once every byte was read and checked.
    bool verified() const { return done_; }
    ZipFault fault() const { return fault_; }
    int error() const { return error_; }
    // The words for the fault, for the end of a failure line: "its CRC-32
    // does not match its data"; empty for none.
    std::string reason() const;

private:
    bool start();
    std::ptrdiff_t fail(ZipFault fault, int error = 0);
    bool refuse(ZipFault fault, int error = 0);
    std::ptrdiff_t finish(std::ptrdiff_t got);
    std::ptrdiff_t read_stored(std::uint8_t* data, std::size_t size);
    std::ptrdiff_t read_deflated(std::uint8_t* data, std::size_t size);

    int fd_;
    std::uint64_t archive_size_;
    const ZipEntry& entry_;
    std::uint64_t data_offset_ = 0;  // of the member's first byte in the archive, once started
    std::uint64_t packed_read_ = 0;  // bytes of the archive taken so far
    std::uint64_t produced_ = 0;     // bytes given out since the start
    std::uint32_t crc_ = 0;
    bool started_ = false;
    bool done_ = false;
    ZipFault fault_ = ZipFault::none;
    int error_ = 0;
    z_stream stream_{};
    bool inflating_ = false;
    std::vector<std::uint8_t> input_;  // deflated bytes read ahead
};

}  // namespace regtune
