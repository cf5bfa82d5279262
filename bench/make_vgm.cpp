// make_vgm: writes a sound log's music as a VGM or, gzip-compressed, a VGZ,
// as a tool that converts interrupt logs would: one batch of writes per
// interrupt, frames of exactly 882 samples (the logs are 50 Hz), a 63 wait
// for one interrupt and 61 waits for more, the rate set to 50.
//
//   make_vgm LOG OUTPUT [gz]
//
// The log is read and the VGM written a block at a time, so any size fits.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Turns a sound log into a VGM stream in one pass. main skips the log's 16-byte header, walks its
// one- and two-byte records and only counts interrupts as they come. The count becomes a wait just
// before the next record that yields a chip write, so neighbouring rests merge. Output gathers the
// bytes and hands them to stdio or zlib. The VGM header goes out first with its end-of-file offset
// still zero, and a plain file has it filled in after the end command.
constexpr std::size_t header_size = 0x100;
constexpr std::uint32_t frame = 882;

class Output {
public:
    Output(const char* path, bool gz) : gz_(gz) {
        if (gz_) {
            gz_file_ = gzopen(path, "wb6");
            if (gz_file_ != nullptr) gzbuffer(gz_file_, 1 << 20);
        } else {
            file_ = std::fopen(path, "wb");
        }
        buffer_.reserve(1 << 20);
    }
    bool ok() const { return gz_ ? gz_file_ != nullptr : file_ != nullptr; }
    // Flushes 16 bytes short of the reserved size, so the short commands passed here do not make
    // the buffer grow.
    void put(std::initializer_list<std::uint8_t> bytes) {
        buffer_.insert(buffer_.end(), bytes);
        if (buffer_.size() >= (1 << 20) - 16) flush();
    }
    void put(const std::uint8_t* data, std::size_t size) { buffer_.insert(buffer_.end(), data, data + size); }
    void flush() {
        if (gz_) gzwrite(gz_file_, buffer_.data(), static_cast<unsigned>(buffer_.size()));
        else std::fwrite(buffer_.data(), 1, buffer_.size(), file_);
        written_ += buffer_.size();
        buffer_.clear();
    }
    // Counts bytes still in the buffer too, so the total is right without a flush; for a VGZ it is
    // the uncompressed size.
    std::uint64_t written() const { return written_ + buffer_.size(); }
    bool close() {
        flush();
        return gz_ ? gzclose(gz_file_) == Z_OK : std::fclose(file_) == 0;
    }
    // Null when writing a VGZ.
    std::FILE* file() { return file_; }

private:
    bool gz_;
    gzFile gz_file_ = nullptr;
    std::FILE* file_ = nullptr;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
};

// Low byte first: 0x161 is stored as 61 01 00 00.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void wait(Output& out, std::uint64_t interrupts) {
    if (interrupts == 1) {
        out.put({0x63});
        return;
    }
    // A 61 wait holds 16 bits, so long rests are split: 100 interrupts are 88200 samples, written
    // as 65535 and 22665.
    std::uint64_t samples = interrupts * frame;
    while (samples > 0) {
        const std::uint64_t n = samples < 65535 ? samples : 65535;
        out.put({0x61, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)});
        samples -= n;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && std::strcmp(argv[3], "gz") != 0)) {
        std::fputs("Usage: make_vgm LOG OUTPUT [gz]\n", stderr);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    Output out(argv[2], argc == 4);
    if (in == nullptr || !out.ok()) {
        std::fputs("make_vgm: cannot open the files\n", stderr);
        return 1;
    }
    std::array<std::uint8_t, header_size> header{};
    std::memcpy(header.data(), "Vgm ", 4);
    put32(&header[0x08], 0x161);
    put32(&header[0x10], 3579545);
    put32(&header[0x24], 50);
    // The offset counts from its own field: 0x100 - 0x34 = 0xCC.
    put32(&header[0x34], header_size - 0x34);
    put32(&header[0x74], 1789773);
    out.put(header.data(), header.size());

    std::vector<std::uint8_t> block(1 << 20);
    std::uint8_t log_header[16];
    if (std::fread(log_header, 1, sizeof log_header, in) != sizeof log_header) return 1;
    std::uint64_t interrupts = 0;
    // -1 means none, since 0 is a valid code.
    int pending = -1;  // a record's code whose value is in the next block
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i) {
            int code = block[i];
            std::uint8_t value = 0;
            // Tested first, so that a value byte of 255 is not taken for an interrupt.
            if (pending >= 0) {
                value = block[i];
                code = pending;
                pending = -1;
            } else if (code == 255) {
                ++interrupts;
                continue;
            } else if (i + 1 == got) {
                pending = code;
                continue;
            } else {
                value = block[++i];
            }
            if (code == 254) {
                interrupts += value;
                continue;
            }
            // Codes 224 to 253 write nothing and leave the interrupt count running.
            if (code >= 224) continue;
            if (interrupts != 0) wait(out, interrupts), interrupts = 0;
            if (code <= 15) {
                out.put({0xA0, static_cast<std::uint8_t>(code), value});
            } else if (code >= 160) {
                out.put({0x51, static_cast<std::uint8_t>(code - 160), value});
            } else {
                // Codes 16 to 159 give reg 0 to 0x8F, split into a port and an offset within it:
                // code 156 is reg 0x8C, written as port 2, offset 2.
                const int reg = code - 16;
                if (reg < 0x80) out.put({0xD2, 0, static_cast<std::uint8_t>(reg), value});
                else if (reg < 0x8A) out.put({0xD2, 1, static_cast<std::uint8_t>(reg - 0x80), value});
                else if (reg < 0x8F) out.put({0xD2, 2, static_cast<std::uint8_t>(reg - 0x8A), value});
                else out.put({0xD2, 3, 0, value});
            }
        }
    }
    // Keeps a rest that ends the log.
    if (interrupts != 0) wait(out, interrupts);
    out.put({0x66});
    const std::uint64_t size = out.written();
    std::fclose(in);
    if (argc == 3) {
        // The end-of-file offset, known only now.
        out.flush();
        std::uint8_t eof[4];
        // Counted from the field itself, at offset 4.
        put32(eof, static_cast<std::uint32_t>(size - 4));
        std::fseek(out.file(), 4, SEEK_SET);
        std::fwrite(eof, 1, 4, out.file());
    }
    return out.close() ? 0 : 1;
}
