// Writes files into a zip archive as zip tools do, each deflated under its
// own name without folders:
//
//   make_pack OUTPUT FILE...
//
// Each member is a local header (30 bytes and the name), its raw deflated
// data, and a record in the central directory, which the end record closes.
// The times are left at zero, so the same files always give the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first, the order zip fields use: 0x1234 is stored as 34 12. Bits above the low 16 are
// dropped.
void put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>(v >> 8 & 0xFF));
}

// The low half goes first, so the signature 0x04034B50 comes out as 50 4B 03 04, "PK" and then 3
// and 4.
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

bool read_file(const char* path, Bytes& data) {
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    unsigned char block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) data.insert(data.end(), block, block + n);
    // fread returns 0 both at the end and on an error, and only ferror tells them apart. An empty
    // file succeeds with no data.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

bool deflate_raw(const Bytes& in, Bytes& out) {
    z_stream z{};
    // Negative window bits give a raw deflate stream without zlib's header and checksum, as a zip
    // member needs.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    // Room for the worst case lets the single Z_FINISH call below reach the end of the stream. The
    // bound depends on the settings, so it comes after deflateInit2.
    out.resize(deflateBound(&z, static_cast<uLong>(in.size())));
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const bool ok = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    deflateEnd(&z);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_pack OUTPUT FILE...\n");
        return 2;
    }
    // The end record holds the number of members in 16 bits.
    if (argc - 2 > 0xFFFF) {
        std::fprintf(stderr, "make_pack: at most 65535 files (no zip64 records here)\n");
        return 2;
    }
    // The archive is built in memory and OUTPUT is opened only at the end, so an input that fails
    // leaves an existing OUTPUT as it was.
    Bytes zip;
    Bytes directory;
    for (int i = 2; i < argc; ++i) {
        Bytes data;
        Bytes packed;
        if (!read_file(argv[i], data) || !deflate_raw(data, packed)) {
            std::fprintf(stderr, "make_pack: cannot pack %s\n", argv[i]);
            return 1;
        }
        std::string name = argv[i];
        // For "a/b.vgm" rfind gives 1 and two characters go. Without a slash it gives npos, and
        // npos + 1 wraps to 0, so nothing is erased.
        name.erase(0, name.rfind('/') + 1);
        const auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        // Taken before the local header is appended, since the directory record must point at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(zip.size());
        put32(zip, 0x04034B50);
        for (unsigned v : {20U, 0U, 8U, 0U, 0U}) put16(zip, v);  // version, flags, deflated, time, date
        for (std::uint32_t v :
             {crc, static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(data.size())}) {
            put32(zip, v);
        }
        put16(zip, static_cast<unsigned>(name.size()));
        put16(zip, 0);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), packed.begin(), packed.end());
        put32(directory, 0x02014B50);
        for (unsigned v : {20U, 20U, 0U, 8U, 0U, 0U}) put16(directory, v);
        for (std::uint32_t v :
             {crc, static_cast<std::uint32_t>(packed.size()), static_cast<std::uint32_t>(data.size())}) {
            put32(directory, v);
        }
        // Lengths of name, extra field and comment, then disk number and internal attributes.
        for (unsigned v : {static_cast<unsigned>(name.size()), 0U, 0U, 0U, 0U}) put16(directory, v);
        put32(directory, 0);
        put32(directory, offset);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const auto count = static_cast<unsigned>(argc - 2);
    // Where the directory starts, taken before it is appended.
    const auto at = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    put32(zip, 0x06054B50);
    for (unsigned v : {0U, 0U, count, count}) put16(zip, v);
    put32(zip, static_cast<std::uint32_t>(directory.size()));
    put32(zip, at);
    put16(zip, 0);
    std::FILE* out = std::fopen(argv[1], "wb");
    // fclose counts too, as buffered bytes may fail to reach the disk only then.
    if (out == nullptr || std::fwrite(zip.data(), 1, zip.size(), out) != zip.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "make_pack: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
