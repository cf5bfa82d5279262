#include "driver/diagnostic_text.h"

namespace regtune {

std::string printable_name(std::string_view name) {
    // The letters of C's escapes for 0x07 (\a) to 0x0D (\r).
    constexpr char named[] = "abtnvfr";
    constexpr char hex_digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else if (byte >= 0x07 && byte <= 0x0D) {
            shown += '\\';
            shown += named[byte - 0x07];
        } else {
            shown += "\\x";
            shown += hex_digits[byte >> 4];
            shown += hex_digits[byte & 0x0F];
        }
    }
    return shown;
}

}  // namespace regtune
