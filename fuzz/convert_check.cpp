/*
 * Turns a fuzz input into conversion options and a log, converts the log, and returns the faults
 * found as text, so an empty list means it passed. A successful conversion of moderate size is
 * then done two more ways, ticking through the envelope and reading in tiny pieces, and both must
 * give the same status and bytes as the first.
 */
#include "convert_check.h"

#include <algorithm>

#include "support/midi_check.h"
#include "support/sound_log_builder.h"

namespace regtune::fuzz {

namespace {

// 0 leaves the frequency to the log; 2 and 65537 are the ends of the accepted range.
constexpr std::int32_t frequencies[8] = {0, 2, 9, 50, 60, 255, 1000, 65537};
constexpr std::uint8_t made_up_header = 0x80;
// Longer outputs come from envelopes that move on nearly every tick, where the
// fast path has little to skip: they are validated but not converted twice
// more, which would only slow the fuzzer down.
constexpr std::size_t compared_output_limit = 1 << 20;

// Hands the log over in reads of 1 to 7 bytes, so records are split across
// reads at every place.
class TrickleSource final : public Source {
public:
    explicit TrickleSource(const test::Bytes& bytes) : bytes_(bytes) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        // At the end of the log the middle term is 0, which a Source returns for the end of input.
        const std::size_t n = std::min({size, bytes_.size() - position_, next_size_});
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position_), n, data);
        position_ += n;
        next_size_ = next_size_ % 7 + 1;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    // Held by reference: the log must outlive the source.
    const test::Bytes& bytes_;
    std::size_t position_ = 0;
    std::size_t next_size_ = 1;
};

std::string first_difference(const test::Bytes& a, const test::Bytes& b) {
    // Stops at the end of the shorter file, so when one is a prefix of the other the offset is the
    // shorter size.
    const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return "first difference at byte " + std::to_string(at.first - a.begin()) + " (sizes " + std::to_string(a.size()) +
           " and " + std::to_string(b.size()) + ")";
}

}  // namespace

FuzzCase decode_fuzz_input(const std::uint8_t* data, std::size_t size) {
    FuzzCase c;
    if (size == 0) return c;
    // For example 0xB2: PSG on, SCC on, OPLL off, wheel on, frequencies[3] = 50 Hz, and a made-up
    // header.
    const std::uint8_t choice = data[0];
    c.options.psg = (choice & 0x01) == 0;
    c.options.scc = (choice >> 1 & 0x03) == 1;
    c.options.opll = (choice >> 1 & 0x03) >= 2;
    c.options.wheel = (choice & 0x08) == 0;
    c.options.ifreq = frequencies[choice >> 4 & 0x07];
    if ((choice & made_up_header) == 0) {
        c.log.assign(data + 1, data + size);
        return c;
    }
    // The choice byte and up to two header bytes are used up here; 10 input bytes give a log of 16
    // + 7 = 23.
    const std::size_t body = std::min<std::size_t>(size, 3);
    c.log.assign(16 + size - body, 0);
    // The remainder runs from 0 to 17, so version 17, just above the highest accepted, is tried
    // too.
    const std::uint8_t header[6] = {'P',
                                    'S',
                                    'G',
                                    0x1A,
                                    static_cast<std::uint8_t>(size > 1 ? data[1] % 18 : 16),
                                    size > 2 ? data[2] : std::uint8_t{50}};
    std::copy(header, header + 6, c.log.begin());
    std::copy(data + body, data + size, c.log.begin() + 16);
    return c;
}

std::vector<std::string> check_fuzz_input(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return {};
    const FuzzCase c = decode_fuzz_input(data, size);
    const test::Converted fast = test::convert_bytes(c.log, c.options);
    std::vector<std::string> faults = test::check_conversion(c.log, c.options, fast.status, fast.midi);
    // A refused or failed conversion has only the checks above.
    if (fast.status != Status::ok || fast.midi.size() > compared_output_limit) return faults;

    const test::Converted reference = test::convert_run(c.log, c.options, true);
    if (reference.status != fast.status || reference.midi != fast.midi) {
        faults.push_back("stepping the envelope tick by tick gives another file: " +
                         first_difference(fast.midi, reference.midi));
    }
    test::Bytes trickled;
    TrickleSource source(c.log);
    BufferSink sink(trickled);
    const Status status = convert(source, sink, c.options);
    if (status != fast.status || trickled != fast.midi) {
        faults.push_back("reading the log a few bytes at a time gives another file: " +
                         first_difference(fast.midi, trickled));
    }
    return faults;
}

}  // namespace regtune::fuzz
