#include "input/chip_scan.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "input/sound_log.h"

namespace regtune {

namespace {

// The chip each record code writes to; 0 for timing codes and the codes
// without meaning. A record of code 255 has no second byte.
constexpr std::array<std::uint8_t, 256> chip_of_code = [] {
    std::array<std::uint8_t, 256> chips{};
    for (int code = 0; code <= 223; ++code) {
        chips[code] = code <= 15 ? chip_psg : code <= 159 ? chip_scc : chip_opll;
    }
    return chips;
}();

constexpr int code_interrupt = 255;

}  // namespace

bool find_sound_log_chips(Source& input, unsigned& chips) {
    chips = 0;
    std::array<std::uint8_t, 1 << 16> buffer;
    std::size_t header_bytes = 0;
    SoundLogHeader header;
    bool pending_value = false;  // the second byte of a record is still to come
    unsigned pending_chip = 0;
    for (;;) {
        const std::ptrdiff_t got = input.read(buffer.data(), buffer.size());
        if (got < 0) return false;
        if (got == 0) break;
        std::size_t i = 0;
        const auto end = static_cast<std::size_t>(got);
        if (header_bytes < sound_log_header_size) {
            for (; i < end && header_bytes < sound_log_header_size; ++i) header.bytes[header_bytes++] = buffer[i];
            // An input that is no sound log is not read any further: it may
            // have no end (a device) or be of any length.
            if (header_bytes == sound_log_header_size &&
                !(has_signature(header) && header_version(header) <= newest_sound_log_version)) {
                return false;
            }
        }
        for (; i < end; ++i) {
            if (pending_value) {
                chips |= pending_chip;
                pending_value = false;
                continue;
            }
            const std::uint8_t code = buffer[i];
            pending_chip = chip_of_code[code];
            pending_value = code != code_interrupt;
        }
    }
    return header_bytes == sound_log_header_size && has_signature(header) &&
           header_version(header) <= newest_sound_log_version;
}

}  // namespace regtune
