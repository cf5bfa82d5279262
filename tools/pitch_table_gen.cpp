// Writes the entries of the pitch table, one "{note, bend}," line per pitch
// key, for src/chips/pitch_table.cpp to include. Run at build time, so the
// converter itself does no floating-point arithmetic.
//
// Each entry follows one rule in IEEE double precision:
//   f  the key's frequency (PSG/SCC period or OPLL block and F-number)
//   x  = 60 + 12 log2(f / 261.63), the exact MIDI note
//   x < 0 (or no frequency): note 0, bend 8192; key 0: note 127, bend 8192
//   n  = floor(x + 0.5); above 127: note 127, bend 8192
//   bend = 8192 + floor((x - n) * 4096 / 12)
#include <cmath>
#include <cstdio>

namespace {

constexpr double psg_clock = 1789772.5;  // PSG and SCC master clock, Hz
constexpr double opll_rate = 50000.0;    // OPLL F-number unit, Hz
constexpr double opll_scale = 524288.0;  // 2^19
constexpr double middle_c = 261.63;      // note 60, Hz
constexpr int bend_centre = 8192;
constexpr int opll_key_base = 4096;
constexpr int table_size = 8192;

struct Entry {
    int note;
    int bend;
};

double frequency_of(int key) {
    if (key < opll_key_base) return psg_clock / (16.0 * key);
    const int block = (key - opll_key_base) >> 9;
    const int fnum = (key - opll_key_base) & 0x1FF;
    return static_cast<double>(fnum) * static_cast<double>(1 << block) * opll_rate / opll_scale;
}

Entry entry_for(int key) {
    if (key == 0) return {127, bend_centre};
    const double f = frequency_of(key);
    if (f == 0.0) return {0, bend_centre};
    const double x = 60.0 + 12.0 * std::log2(f / middle_c);
    if (x < 0.0) return {0, bend_centre};
    const double n = std::floor(x + 0.5);
    if (n > 127.0) return {127, bend_centre};
    const double correction = std::floor((x - n) * 4096.0 / 12.0);
    return {static_cast<int>(n), bend_centre + static_cast<int>(correction)};
}

}  // namespace

int main() {
    for (int key = 0; key < table_size; ++key) {
        const Entry entry = entry_for(key);
        std::printf("{%d, %d},\n", entry.note, entry.bend);
    }
    return 0;
}
