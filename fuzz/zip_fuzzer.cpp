// libFuzzer entry point for the zip reader of -o: every input is an archive,
// listed, and each of its members read twice, in large and in small pieces,
// then once more after going back to its start. A fault aborts, so that the
// fuzzer keeps the input:
// - the three readings give the same bytes (up to a bound), and the same end:
//   whole, or the same fault;
// - a member read whole has the size and the CRC-32 that its record gives;
// - a member that fails says why.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/zip_archive.h"

namespace {

// What a reading gave: its first bytes, their count and CRC-32, and its end.
struct Reading {
    std::vector<std::uint8_t> head;
    std::uint64_t count = 0;
    std::uint32_t crc = 0;
    bool whole = false;
    regtune::ZipFault fault = regtune::ZipFault::none;
};

// Members past this are read no further, so that a small input that
// claims gigabytes cannot hold the fuzzer up.
constexpr std::uint64_t most_read = 1 << 20;
constexpr std::size_t kept = 4096;
constexpr std::size_t most_members = 64;

Reading read_member(regtune::ZipMember& member, std::size_t piece) {
    Reading r;
    std::vector<std::uint8_t> buffer(piece);
    while (r.count < most_read) {
        const std::ptrdiff_t n = member.read(buffer.data(), buffer.size());
        if (n < 0) {
            r.fault = member.fault();
            return r;
        }
        if (n == 0) {
            r.whole = member.verified();
            return r;
        }
        for (std::ptrdiff_t i = 0; i < n && r.head.size() < kept; ++i) r.head.push_back(buffer[i]);
        r.crc = static_cast<std::uint32_t>(crc32(r.crc, buffer.data(), static_cast<uInt>(n)));
        r.count += static_cast<std::uint64_t>(n);
    }
    return r;
}

[[noreturn]] void fault(const std::string& what, const std::string& name) {
    std::fprintf(stderr, "member %s: %s\n", name.c_str(), what.c_str());
    std::abort();
}

bool same(const Reading& a, const Reading& b) {
    const std::uint64_t count = std::min(a.count, b.count);
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(count, kept));
    return std::equal(a.head.begin(), a.head.begin() + static_cast<std::ptrdiff_t>(head), b.head.begin()) &&
           (a.count == b.count || a.count >= most_read || b.count >= most_read || a.fault != regtune::ZipFault::none ||
            b.fault != regtune::ZipFault::none);
}

}  // namespace

// The entry point libFuzzer calls, and the replay of the stored inputs.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memfd_create("zip", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    regtune::ZipArchive archive;
    const regtune::ZipArchive::Result listed = archive.open(path.c_str());
    close(fd);
    if (listed != regtune::ZipArchive::Result::ok) {
        if (!archive.entries().empty()) fault("a refused archive keeps entries", "-");
        return 0;
    }
    std::size_t n = 0;
    for (const regtune::ZipEntry& entry : archive.entries()) {
        if (++n > most_members) break;
        regtune::ZipMember large(archive.descriptor(), archive.size(), entry);
        const Reading a = read_member(large, 64 * 1024);
        large.rewind();
        const Reading again = read_member(large, 64 * 1024);
        regtune::ZipMember small(archive.descriptor(), archive.size(), entry);
        const Reading b = read_member(small, 7);
        if (a.whole != b.whole || a.fault != b.fault || !same(a, b)) fault("read in pieces of 7 differs", entry.name);
        if (a.whole != again.whole || a.fault != again.fault || !same(a, again)) {
            fault("read again after a rewind differs", entry.name);
        }
        if (a.whole && (a.count != entry.size || a.crc != entry.crc)) fault("whole, but not its record's", entry.name);
        if (a.fault != regtune::ZipFault::none && large.reason().empty()) fault("a fault without a reason", entry.name);
    }
    return 0;
}
