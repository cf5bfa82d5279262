/*
 * Turns the raw header bytes of a VGM into a VgmHeader, and the GD3 tag, read from the byte
 * stream, into UTF-8 text. The header side works on an array already in memory, picks fields by
 * version and makes the stored relative offsets absolute. The tag side consumes the reader as it
 * goes: each UTF-16 string is decoded unit by unit into a VgmText of fixed size, or into nothing
 * when the string is not wanted.
 */
#include "input/vgm_format.h"

#include <algorithm>

#include "input/vgm_bytes.h"

namespace regtune {

namespace {

// The version's hex digits read as its decimal number (0x151 is 1.51), so plain integer comparison
// orders versions correctly.
constexpr std::uint32_t version_1_00 = 0x100;
constexpr std::uint32_t version_1_01 = 0x101;
constexpr std::uint32_t version_1_10 = 0x110;
constexpr std::uint32_t version_1_50 = 0x150;
constexpr std::uint32_t version_1_51 = 0x151;
constexpr std::uint32_t version_1_61 = 0x161;
constexpr std::uint32_t clock_mask = 0x3FFFFFFF;  // without the second-chip bit and the flag
constexpr std::uint8_t psg_flag_divider = 0x10;
constexpr std::uint32_t t6w28_bit = 0x80000000;
constexpr std::uint8_t sn76489_flag_zero_is_1024 = 0x01;
constexpr std::uint8_t sn76489_flag_no_divider = 0x08;

// The GD3, loop and data fields hold distances counted from the field itself, so their constants
// serve both to read the field and as the base added to its value.
constexpr std::size_t offset_version = 0x08;
constexpr std::size_t offset_sn76489_clock = 0x0C;
constexpr std::size_t offset_opll_clock = 0x10;
constexpr std::size_t offset_gd3 = 0x14;
constexpr std::size_t offset_loop = 0x1C;
constexpr std::size_t offset_rate = 0x24;
constexpr std::size_t offset_sn76489_feedback = 0x28;
constexpr std::size_t offset_sn76489_width = 0x2A;
constexpr std::size_t offset_sn76489_flags = 0x2B;
constexpr std::size_t offset_data = 0x34;
constexpr std::size_t offset_psg_clock = 0x74;
constexpr std::size_t offset_psg_flags = 0x79;
constexpr std::size_t offset_scc_clock = 0x9C;

std::uint32_t field(const VgmHeaderBytes& bytes, std::size_t offset) { return le32(bytes.data() + offset); }

// A UTF-16 code unit sequence turned into UTF-8 as it comes.
class Utf8Text {
public:
    explicit Utf8Text(VgmText* text) : text_(text) {}

    // A high surrogate waits in high_ for the next unit: D83D then DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. If no low surrogate follows, the waiting one becomes U+FFFD and the
    // new unit is still handled on its own.
    void unit(std::uint32_t u) {
        if (high_ != 0) {
            const std::uint32_t high = high_;
            high_ = 0;
            if (u >= 0xDC00 && u <= 0xDFFF) {
                append(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
                return;
            }
            append(replacement);
        }
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            append(replacement);
        } else {
            append(u);
        }
    }

    // Must be called after the last unit, or a high surrogate at the very end would vanish without
    // a replacement character.
    void finish() {
        if (high_ != 0) append(replacement);
        high_ = 0;
    }

private:
    static constexpr std::uint32_t replacement = 0xFFFD;

    void append(std::uint32_t cp) {
        if (text_ == nullptr || full_) return;
        std::uint8_t out[4];
        std::size_t n = 0;
        if (cp < 0x80) {
            out[n++] = static_cast<std::uint8_t>(cp);
        } else if (cp < 0x800) {
            out[n++] = static_cast<std::uint8_t>(0xC0 | cp >> 6);
            out[n++] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out[n++] = static_cast<std::uint8_t>(0xE0 | cp >> 12);
            out[n++] = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
            out[n++] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        } else {
            out[n++] = static_cast<std::uint8_t>(0xF0 | cp >> 18);
            out[n++] = static_cast<std::uint8_t>(0x80 | (cp >> 12 & 0x3F));
            out[n++] = static_cast<std::uint8_t>(0x80 | (cp >> 6 & 0x3F));
            out[n++] = static_cast<std::uint8_t>(0x80 | (cp & 0x3F));
        }
        // A character is stored whole or not at all, so the text never ends inside a UTF-8
        // sequence.
        if (text_->size + n > text_->bytes.size()) {
            full_ = true;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) text_->bytes[text_->size++] = static_cast<char>(out[i]);
    }

    VgmText* text_;
    std::uint32_t high_ = 0;
    // Stays set after the first character that does not fit; otherwise a shorter one later could
    // slip in and leave a gap in the text.
    bool full_ = false;
};

// The text each of the tag's strings goes to, in their order: track name,
// game, system, author (each English, then Japanese), release date; the rest
// are not read. A Japanese string is kept only where the English one is empty.
VgmText* text_for(VgmTag& tag, int index) {
    switch (index) {
    case 0: return &tag.track;
    // Looks at what the English string just left behind, so the strings must be asked for in file
    // order.
    case 1: return tag.track.size == 0 ? &tag.track : nullptr;
    case 2: return &tag.game;
    case 3: return tag.game.size == 0 ? &tag.game : nullptr;
    case 6: return &tag.author;
    case 7: return tag.author.size == 0 ? &tag.author : nullptr;
    case 8: return &tag.date;
    default: return nullptr;
    }
}

constexpr int last_string_read = 8;
constexpr std::uint64_t gd3_head_size = 12;  // "Gd3 ", version, length

}  // namespace

std::uint64_t vgm_data_start(const VgmHeaderBytes& header) {
    const std::uint32_t version = field(header, offset_version);
    const std::uint32_t relative = field(header, offset_data);
    if (version < version_1_50 || relative == 0) return vgm_oldest_header_size;
    // Added in 64 bits, so a huge stored value cannot wrap round to a small offset.
    return offset_data + std::uint64_t{relative};
}

// The header is reset first, so fields a version lacks keep their defaults; after a fault it is
// only partly filled.
Fault parse_vgm_header(const VgmHeaderBytes& bytes, VgmHeader& header) {
    header = VgmHeader{};
    header.version = field(bytes, offset_version);
    if (header.version < version_1_00) return Fault::vgm_version;
    header.data_start = vgm_data_start(bytes);
    if (header.data_start < vgm_oldest_header_size) return Fault::vgm_data_in_header;
    const std::uint32_t gd3 = field(bytes, offset_gd3);
    // Zero stands for no tag; a real offset can never come out as zero, as the base is added.
    header.gd3_start = gd3 == 0 ? 0 : offset_gd3 + std::uint64_t{gd3};
    const std::uint32_t loop = field(bytes, offset_loop);
    header.loop_start = loop == 0 ? 0 : offset_loop + std::uint64_t{loop};
    header.rate = header.version >= version_1_01 ? field(bytes, offset_rate) : 0;
    // The mask leaves the bare clock: 0x40369E99, a second chip flagged, gives 0x369E99, or
    // 3579545 Hz.
    header.opll_clock = field(bytes, offset_opll_clock) & clock_mask;
    const std::uint32_t sn76489 = field(bytes, offset_sn76489_clock);
    header.sn76489_clock = sn76489 & clock_mask;
    header.t6w28 = header.sn76489_clock != 0 && (sn76489 & t6w28_bit) != 0;
    if (header.version >= version_1_10) {
        // Zero where an older tool left the fields out: the Master System's.
        const auto feedback =
            static_cast<std::uint16_t>(bytes[offset_sn76489_feedback] | bytes[offset_sn76489_feedback + 1] << 8);
        if (feedback != 0) header.sn76489_feedback = feedback;
        if (bytes[offset_sn76489_width] != 0) header.sn76489_width = bytes[offset_sn76489_width];
    }
    if (header.version >= version_1_51) {
        const std::uint8_t flags = bytes[offset_sn76489_flags];
        header.sn76489_zero_is_1024 = (flags & sn76489_flag_zero_is_1024) != 0;
        header.sn76489_no_divider = (flags & sn76489_flag_no_divider) != 0;
        header.psg_clock = field(bytes, offset_psg_clock) & clock_mask;
        header.psg_divider = (bytes[offset_psg_flags] & psg_flag_divider) != 0;
    }
    if (header.version >= version_1_61) header.scc_clock = field(bytes, offset_scc_clock) & clock_mask;
    return Fault::none;
}

// The reader must stand at the tag's first byte, and `limit` counts the bytes that may be read
// from there, the 12 of the head included. False means no valid head; a tag cut short later still
// gives true with the text read so far.
bool read_gd3_tag(VgmBytes& bytes, std::uint64_t limit, VgmTag& tag) {
    tag = VgmTag{};
    if (limit < gd3_head_size) return false;
    std::uint8_t head[gd3_head_size];
    for (std::uint8_t& b : head) {
        const int value = bytes.next();
        if (value < 0) return false;
        b = static_cast<std::uint8_t>(value);
    }
    if (head[0] != 'G' || head[1] != 'd' || head[2] != '3' || head[3] != ' ') return false;
    // Counts UTF-16 units, not bytes: a stored length of 101 with a limit of 60 gives min(101, 48)
    // / 2 = 24. The check on `limit` above keeps the subtraction from wrapping.
    std::uint64_t left = std::min<std::uint64_t>(le32(head + 8), limit - gd3_head_size) / 2;
    for (int index = 0; index <= last_string_read && left > 0; ++index) {
        // An unwanted string gets a null target but is still read through, since only its
        // terminator shows where the next one starts.
        Utf8Text text(text_for(tag, index));
        while (left > 0) {
            --left;
            const int low = bytes.next();
            const int high = low < 0 ? -1 : bytes.next();
            if (high < 0) {
                // Clearing the count ends the outer loop too, so no further string is tried after
                // the data runs out.
                left = 0;
                break;
            }
            const auto unit = static_cast<std::uint32_t>(low | high << 8);
            if (unit == 0) break;
            text.unit(unit);
        }
        text.finish();
    }
    return true;
}

}  // namespace regtune
