// What a file is by its first bytes, among the inputs this program reads:
// a sound log starts with "PSG", a VGM with "Vgm ", and a VGZ (a VGM in
// gzip) with the gzip bytes 1F 8B.
#pragma once

#include <cstddef>
#include <cstdint>

namespace regtune {

enum class InputKind { other, sound_log, vgm, vgz };

// The kind of the file whose first `size` bytes are `head`.
constexpr InputKind input_kind(const std::uint8_t* head, std::size_t size) {
    if (size >= 4 && head[0] == 'V' && head[1] == 'g' && head[2] == 'm' && head[3] == ' ') return InputKind::vgm;
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x8B) return InputKind::vgz;
    if (size >= 3 && head[0] == 'P' && head[1] == 'S' && head[2] == 'G') return InputKind::sound_log;
    return InputKind::other;
}

}  // namespace regtune
