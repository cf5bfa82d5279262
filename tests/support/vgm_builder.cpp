/*
 * Builds VGM files in memory, either command by command or by replaying a sound log with the
 * timing habits of another recorder. Commands collect in the file's data buffer, and the offsets
 * in the header are filled in only when the bytes are asked for. For a log, the records are first
 * decoded into events, then a writer with its own sample clock and seeded generator places each
 * interrupt's writes, so one log, style and seed give one file. Two more helpers generate a log of
 * long notes and gzip a buffer.
 */
#include "support/vgm_builder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "support/sound_log_builder.h"

namespace regtune::test {

namespace {

// Stores little-endian over four bytes that must already exist; the buffer is never grown.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append_utf16(Bytes& out, const std::string& text) {
    // Decodes UTF-8 (well formed, as the tests write it) into UTF-16LE.
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<std::uint8_t>(text[i]);
        std::uint32_t cp = 0;
        int extra = 0;
        if (c < 0x80) cp = c;
        else if (c < 0xE0) cp = c & 0x1F, extra = 1;
        else if (c < 0xF0) cp = c & 0x0F, extra = 2;
        else cp = c & 0x07, extra = 3;
        for (int k = 1; k <= extra; ++k) cp = cp << 6 | (static_cast<std::uint8_t>(text[i + k]) & 0x3F);
        i += 1 + extra;
        const auto unit = [&out](std::uint32_t u) {
            out.push_back(static_cast<std::uint8_t>(u));
            out.push_back(static_cast<std::uint8_t>(u >> 8));
        };
        // Code points past 0xFFFF take a surrogate pair: for U+1F600 the remainder 0xF600 splits
        // into 0x3D and 0x200, giving D83D DE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    // Each string ends in a zero unit, so an empty one still takes two bytes and the strings after
    // it keep their places.
    out.push_back(0);
    out.push_back(0);
}

// The log's records, as the converter reads them.
struct LogEvent {
    enum Kind { psg, scc, opll, interrupts } kind;
    int reg;
    int value;  // for interrupts: how many
};

// Records start after a 16-byte header. Code 255 stands alone as one interrupt; any other code
// takes a value byte with it. Codes 224 to 253 match no branch below, but both their bytes are
// consumed, which keeps the reading in step.
std::vector<LogEvent> read_log(const Bytes& log) {
    std::vector<LogEvent> events;
    for (std::size_t at = 16; at < log.size();) {
        const int code = log[at];
        if (code == 255) {
            events.push_back({LogEvent::interrupts, 0, 1});
            ++at;
            continue;
        }
        if (at + 1 >= log.size()) break;
        const int value = log[at + 1];
        at += 2;
        if (code <= 15) events.push_back({LogEvent::psg, code, value});
        else if (code <= 159) events.push_back({LogEvent::scc, code - 16, value});
        else if (code <= 223) events.push_back({LogEvent::opll, code - 160, value});
        else if (code == 254) events.push_back({LogEvent::interrupts, 0, value});
    }
    return events;
}

class Writer {
public:
    Writer(VgmFile& file, const VgmStyle& style) : file_(file), style_(style), random_(style.seed) {}

    // Moves the clock forward to an absolute sample time and writes the waits that take it there.
    // A time already past writes nothing and leaves the clock alone.
    void wait_until(std::uint64_t time) {
        std::uint64_t d = time > now_ ? time - now_ : 0;
        now_ += d;
        const auto whole = static_cast<std::uint32_t>(style_.frame);
        // The last comparison keeps fractional frames out: 44100 / 59.92 is about 735.98, which
        // truncates to 735 but must not be written as whole 735-sample waits.
        if (style_.frame_waits && (whole == 735 || whole == 882) && style_.frame == whole) {
            const int code = whole == 735 ? 0x62 : 0x63;
            for (; d >= whole; d -= whole) file_.raw({code});
        }
        while (d > 0) {
            // One-byte waits cover 1 to 16 samples, 0x70 being 1. A distance of 65540 becomes a 61
            // command of 65535 and then 0x74 for the last 5.
            if (d <= 16) {
                file_.raw({static_cast<int>(0x70 + d - 1)});
                break;
            }
            const std::uint64_t n = std::min<std::uint64_t>(d, 65535);
            file_.raw({0x61, static_cast<int>(n & 0xFF), static_cast<int>(n >> 8)});
            d -= n;
        }
    }

    // Inserts a foreign command about one time in three. None of them lets time pass, so the clock
    // in now_ stays right without being told. With the option off, the test stops before drawing a
    // random number.
    void foreign() {
        if (!style_.foreign || random_() % 3 != 0) return;
        switch (random_() % 12) {
        case 0: file_.raw({0x52, 0x28, 0xF0}); break;                                 // another FM chip
        case 1: file_.raw({0x50, 0x9F}); break;                                       // a tone generator
        case 2: file_.data_block(static_cast<std::uint32_t>(random_() % 40)); break;  // a data block
        case 3: file_.raw({0xA0, 0x88, 0x0F}); break;                                 // the second PSG
        case 4: file_.raw({0xD2, 0x81, 0x02, 0x0F}); break;                           // the second SCC
        case 5: file_.raw({0xD2, 0x04, 0x10, 0x55}); break;                           // SCC+ waveform
        case 6: file_.raw({0xA1, 0x30, 0x11}); break;                                 // the second OPLL
        case 7: file_.raw({0xC0, 0x12, 0x34, 0x56}); break;                           // a memory write
        case 8: file_.raw({0xE0, 0, 0, 0, 0}); break;                                 // a seek
        case 9: file_.raw({0x90, 0, 2, 0, 0}); break;                                 // stream control
        case 10: file_.raw({0x68, 0x66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}); break;        // PCM RAM write
        default: file_.raw({0x80}); break;                                            // a sample write, no wait
        }
    }

    // Each call draws afresh, so two calls for one interrupt can differ; callers keep the result
    // for the whole batch. A jitter of 3 draws 0 to 6 and subtracts 3, giving -3 to 3. The time is
    // rounded to the nearest sample and held at zero, since converting a negative double to an
    // unsigned type is undefined.
    std::uint64_t batch_time(std::uint64_t interrupt) {
        double t = style_.offset + static_cast<double>(interrupt) * style_.frame;
        if (style_.jitter > 0) {
            t += static_cast<int>(random_() % (2 * style_.jitter + 1)) - style_.jitter;
        }
        if (style_.place > 0 && random_() % 2 == 0) t += style_.place * style_.frame;
        return static_cast<std::uint64_t>(std::max(0.0, std::floor(t + 0.5)));
    }

    std::uint64_t spacing() { return style_.spacing > 0 ? random_() % (style_.spacing + 1) : 0; }
    std::uint32_t random() { return static_cast<std::uint32_t>(random_()); }
    std::uint64_t now() const { return now_; }

private:
    VgmFile& file_;
    const VgmStyle& style_;
    std::mt19937 random_;
    std::uint64_t now_ = 0;
};

constexpr std::uint64_t longest_batch = 100;  // samples from a batch's first write to its last

}  // namespace

VgmFile::VgmFile() {
    header[0] = 'V';
    header[1] = 'g';
    header[2] = 'm';
    header[3] = ' ';
    version(0x161);
}

VgmFile& VgmFile::field(std::size_t offset, std::uint32_t value) {
    put32(header, offset, value);
    return *this;
}

// Writes straight to the data, so a Writer's clock does not see these samples.
VgmFile& VgmFile::wait(std::uint32_t samples) {
    while (samples > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(samples, 65535);
        raw({0x61, static_cast<int>(n & 0xFF), static_cast<int>(n >> 8)});
        samples -= n;
    }
    return *this;
}

VgmFile& VgmFile::raw(std::initializer_list<int> values) {
    for (int v : values) data.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

VgmFile& VgmFile::data_block(std::uint32_t size) {
    raw({0x67, 0x66, 0x00});
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    // The filler begins with 0x66, the end command's own byte, so a reader must skip the block by
    // its size rather than scan through it.
    for (std::uint32_t i = 0; i < size; ++i) data.push_back(static_cast<std::uint8_t>(0x66 + i));
    return *this;
}

VgmFile& VgmFile::gd3(const std::vector<std::string>& strings) {
    Bytes body;
    for (const std::string& s : strings) append_utf16(body, s);
    tag = {'G', 'd', '3', ' ', 0, 1, 0, 0, 0, 0, 0, 0};
    // The length counts the strings alone, not the 12 bytes before them.
    put32(tag, 8, static_cast<std::uint32_t>(body.size()));
    tag.insert(tag.end(), body.begin(), body.end());
    return *this;
}

// Works on a copy of the header, so it can be called again after more commands. Each offset is
// relative to its own field: data at 0x100 is stored at 0x34 as 0xCC.
Bytes VgmFile::bytes() const {
    Bytes out = header;
    const auto data_start = static_cast<std::uint32_t>(header.size());
    if (data_start > 0x34 + 4) put32(out, 0x34, data_start - 0x34);
    out.insert(out.end(), data.begin(), data.end());
    if (!tag.empty()) {
        // Taken after the data is appended and before the tag is, when the output's size is
        // exactly where the tag begins.
        put32(out, 0x14, static_cast<std::uint32_t>(out.size() - 0x14));
        out.insert(out.end(), tag.begin(), tag.end());
    }
    put32(out, 0x04, static_cast<std::uint32_t>(out.size() - 4));
    return out;
}

Bytes vgm_from_sound_log(const Bytes& log, const VgmStyle& style) {
    VgmFile file;
    file.rate(style.rate);
    Writer writer(file, style);
    const std::vector<LogEvent> events = read_log(log);
    std::uint64_t interrupt = 0;
    bool psg = false;
    bool scc = false;
    bool opll = false;
    for (std::size_t at = 0; at < events.size();) {
        if (events[at].kind == LogEvent::interrupts) {
            interrupt += static_cast<std::uint64_t>(events[at].value);
            ++at;
            continue;
        }
        // One interrupt's writes, cut into runs for the phases.
        std::size_t end = at;
        while (end < events.size() && events[end].kind != LogEvent::interrupts) ++end;
        // Run p spans cuts[p] to cuts[p + 1]. Each cut is drawn between the one before it and the
        // end, both included, so the cuts never decrease and a run may be empty. Four entries
        // allow three runs, hence the clamp.
        std::array<std::size_t, 4> cuts{at, end, end, end};
        const int phases = std::clamp(style.phases, 1, 3);
        for (int p = 1; p < phases; ++p) {
            const std::size_t from = cuts[static_cast<std::size_t>(p - 1)];
            cuts[static_cast<std::size_t>(p)] = from + writer.random() % (end - from + 1);
        }
        const std::uint64_t interrupt_time = writer.batch_time(interrupt);
        for (int p = 0; p < phases; ++p) {
            const std::size_t from = cuts[static_cast<std::size_t>(p)];
            const std::size_t to = p + 1 < phases ? cuts[static_cast<std::size_t>(p) + 1] : end;
            if (from == to) continue;
            // A run that should start before the previous writes are finished starts right after
            // them, because the clock cannot go back and the order of writes must hold.
            const std::uint64_t run_start =
                std::max(interrupt_time + static_cast<std::uint64_t>(p * style.delay), writer.now());
            writer.wait_until(run_start);
            for (std::size_t i = from; i < to; ++i) {
                const LogEvent& e = events[i];
                // The limit is tested before a gap is added, so a run can pass it by at most one
                // spacing; after that its remaining writes share one time.
                if (i != from && writer.now() - run_start < longest_batch) {
                    writer.wait_until(writer.now() + writer.spacing());
                }
                writer.foreign();
                switch (e.kind) {
                case LogEvent::psg:
                    file.psg(e.reg, e.value);
                    psg = true;
                    break;
                case LogEvent::opll:
                    file.opll(e.reg, e.value);
                    opll = true;
                    break;
                default:
                    scc = true;
                    // The log numbers the SCC's registers in one row, while the VGM command wants
                    // a port and a register within it: 0x8B becomes port 2, register 1.
                    if (e.reg < 0x80) file.scc(0, e.reg, e.value);
                    else if (e.reg < 0x8A) file.scc(1, e.reg - 0x80, e.value);
                    else if (e.reg < 0x8F) file.scc(2, e.reg - 0x8A, e.value);
                    else file.scc(3, 0, e.value);
                    break;
                }
            }
        }
        at = end;
    }
    // Keeps the silence after the last write; without this wait, interrupts at the log's end would
    // vanish from the file's length.
    writer.wait_until(std::max(writer.batch_time(interrupt), writer.now()));
    writer.foreign();
    file.end();
    // Only chips that were written get a clock, as a zero clock in a VGM header means the chip is
    // absent.
    if (psg) file.psg_clock(1789773);
    if (scc) file.scc_clock(1789773);
    if (opll) file.opll_clock(3579545);
    return file.bytes();
}

Bytes long_note_log(int interrupts, int rate, std::uint32_t seed, bool scc, int multiple, int silent) {
    SoundLog log(16, rate);
    std::mt19937 random(seed);
    constexpr int voices = 3;
    // The interrupt at which each voice changes next, PSG voices first and then SCC. All start at
    // zero, so every voice gets a note on the first pass.
    std::array<int, 2 * voices> next{};
    for (int& n : next) n = 0;
    // The mixer bits are active low: tones on and noise off for all three channels.
    log.psg(7, 0x38);
    if (scc) log.scc(0x8F, 0x07);
    log.wait(silent);
    // Whole multiples of the step, 6 to 16 interrupts apart.
    const auto hold = [&] {
        const int length = 6 + static_cast<int>(random() % 11);
        // Rounds up to the step: with a multiple of 8, a length of 9 gives 16. The multiple must
        // be at least 1, as it is a divisor.
        return std::max(multiple, (length + multiple - 1) / multiple * multiple);
    };
    for (int k = 0; k < interrupts; ++k) {
        for (int v = 0; v < (scc ? 2 * voices : voices); ++v) {
            if (next[static_cast<std::size_t>(v)] != k) continue;
            next[static_cast<std::size_t>(v)] = k + hold();
            const int period = 100 + static_cast<int>(random() % 900);
            if (v < voices) {
                log.psg(2 * v, period & 0xFF)
                    .psg(2 * v + 1, period >> 8)
                    .psg(8 + v, 8 + static_cast<int>(random() % 8));
            } else {
                const int c = v - voices;
                log.scc(0x80 + 2 * c, period & 0xFF).scc(0x81 + 2 * c, period >> 8).scc(0x8A + c, 15);
            }
        }
        log.wait();
    }
    return log.bytes;
}

Bytes gzip_bytes(const Bytes& bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case lets a single deflate call with Z_FINISH complete the stream; the
    // buffer is then cut to what was written.
    Bytes out(deflateBound(&z, bytes.size()) + 64);
    z.next_in = const_cast<std::uint8_t*>(bytes.data());
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace regtune::test
