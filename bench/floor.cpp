// floor: the cost of the input and output alone, for comparison with a
// conversion of the same file.
//
//   floor INPUT OUTPUT BYTES
//
// Reads INPUT through a large buffer and splits its body into records, one
// byte for code 255 and two for every other code, without looking at what
// they mean; then writes BYTES bytes (what the conversion wrote) to OUTPUT
// through a large buffer, and rewrites four bytes at offset 18, as the
// conversion does for the track length. Prints the number of records to
// standard error.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::size_t buffer_size = 1 << 20;
constexpr std::size_t header_size = 16;
constexpr std::uint8_t code_interrupt = 255;  // the only one-byte record
constexpr long track_length_offset = 18;

struct Split {
    std::uint64_t records = 0;
    std::size_t carry = 0;  // bytes of the last record that lie in the next block
};

void split_records(Split& s, const std::uint8_t* data, std::size_t size) {
    std::size_t i = s.carry;
    std::uint64_t records = 0;
    while (i < size) {
        i += data[i] == code_interrupt ? 1 : 2;
        ++records;
    }
    s.records += records;
    s.carry = i - size;
}

bool read_input(const char* path, std::vector<std::uint8_t>& buffer, Split& split) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    std::setvbuf(in, nullptr, _IONBF, 0);
    split.carry = header_size;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
        if (split.carry >= got) {
            split.carry -= got;
            continue;
        }
        split_records(split, buffer.data(), got);
    }
    const bool ok = !std::ferror(in);
    std::fclose(in);
    return ok;
}

bool write_output(const char* path, std::vector<std::uint8_t>& buffer, std::uint64_t bytes) {
    std::FILE* out = std::fopen(path, "wb");
    if (out == nullptr) return false;
    std::setvbuf(out, nullptr, _IONBF, 0);
    std::memset(buffer.data(), 0x40, buffer.size());
    bool ok = true;
    while (ok && bytes > 0) {
        const std::size_t n = bytes < buffer.size() ? static_cast<std::size_t>(bytes) : buffer.size();
        ok = std::fwrite(buffer.data(), 1, n, out) == n;
        bytes -= n;
    }
    const std::uint8_t length[4] = {0, 0, 0, 0};
    ok = ok && std::fseek(out, track_length_offset, SEEK_SET) == 0 && std::fwrite(length, 1, 4, out) == 4;
    return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("Usage: floor INPUT OUTPUT BYTES\n", stderr);
        return 2;
    }
    const std::uint64_t bytes = std::strtoull(argv[3], nullptr, 10);
    std::vector<std::uint8_t> buffer(buffer_size);
    Split split;
    if (!read_input(argv[1], buffer, split)) {
        std::fprintf(stderr, "floor: cannot read %s\n", argv[1]);
        return 1;
    }
    if (!write_output(argv[2], buffer, bytes)) {
        std::fprintf(stderr, "floor: cannot write %s\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "floor: %llu records\n", static_cast<unsigned long long>(split.records));
    return 0;
}
