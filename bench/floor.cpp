// floor: the cost of the input and output alone, for comparison with a
// conversion of the same file.
//
//   floor INPUT OUTPUT BYTES
//
// Reads INPUT through a large buffer and splits its body into records, one
// byte for code 255 and two for every other code, without looking at what
// they mean; a VGM (it starts with "Vgm ") it splits into commands by their
// lengths from 0x100 on, and a VGZ (1F 8B) it inflates first, as zlib's
// gzread gives it. Then it writes BYTES bytes (what the conversion wrote) to OUTPUT
// through a large buffer, and rewrites four bytes at offset 18, as the
// conversion does for the track length. Prints the number of records to
// standard error.
#include <zlib.h>

#include <array>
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

// VGM command lengths by first byte (0: the end or a byte that is no
// command, which a file made by make_vgm does not hold before its end).
constexpr std::array<std::uint8_t, 256> vgm_lengths = [] {
    std::array<std::uint8_t, 256> t{};
    const auto set = [&t](int a, int b, int n) {
        for (int c = a; c <= b; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(n);
    };
    set(0x30, 0x3F, 2);
    set(0x40, 0x4E, 3);
    set(0x4F, 0x50, 2);
    set(0x51, 0x5F, 3);
    set(0x61, 0x61, 3);
    set(0x62, 0x63, 1);
    set(0x66, 0x66, 1);
    set(0x67, 0x67, 7);
    set(0x68, 0x68, 12);
    set(0x70, 0x8F, 1);
    set(0xA0, 0xBF, 3);
    set(0xC0, 0xDF, 4);
    set(0xE0, 0xFF, 5);
    return t;
}();
constexpr std::size_t vgm_data_start = 0x100;

void split_commands(Split& s, const std::uint8_t* data, std::size_t size) {
    std::size_t i = s.carry;
    std::uint64_t records = 0;
    while (i < size) {
        const std::uint8_t length = vgm_lengths[data[i]];
        i += length != 0 ? length : 1;
        ++records;
    }
    s.records += records;
    s.carry = i - size;
}

// A VGZ, inflated and split.
bool read_compressed(const char* path, std::vector<std::uint8_t>& buffer, Split& split) {
    gzFile in = gzopen(path, "rb");
    if (in == nullptr) return false;
    gzbuffer(in, 1 << 20);
    split.carry = vgm_data_start;
    for (;;) {
        const int got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got <= 0) break;
        const auto n = static_cast<std::size_t>(got);
        if (split.carry >= n) {
            split.carry -= n;
            continue;
        }
        split_commands(split, buffer.data(), n);
    }
    int error = Z_OK;
    gzerror(in, &error);
    gzclose(in);
    return error == Z_OK || error == Z_STREAM_END;
}

bool read_input(const char* path, std::vector<std::uint8_t>& buffer, Split& split) {
    std::FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return false;
    std::setvbuf(in, nullptr, _IONBF, 0);
    split.carry = header_size;
    bool first = true;
    bool vgm = false;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
        if (first) {
            first = false;
            if (got >= 2 && buffer[0] == 0x1F && buffer[1] == 0x8B) {
                std::fclose(in);
                return read_compressed(path, buffer, split);
            }
            vgm = got >= 4 && std::memcmp(buffer.data(), "Vgm ", 4) == 0;
            if (vgm) split.carry = vgm_data_start;
        }
        if (split.carry >= got) {
            split.carry -= got;
            continue;
        }
        if (vgm) split_commands(split, buffer.data(), got);
        else split_records(split, buffer.data(), got);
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
