#include "input/chip_scan.h"

#include "input/sound_log.h"

namespace regtune {

bool find_sound_log_chips(Source& input, ChipPlay& play, unsigned& chips) {
    chips = 0;
    SoundLogReader reader;
    reader.source = &input;
    SoundLogHeader header;
    if (read_header(reader, header) != HeaderRead::ok) return false;
    // An input that is no sound log is not read any further: it may have no
    // end (a device) or be of any length.
    if (!has_signature(header) || header_version(header) > newest_sound_log_version) return false;
    chips = scan_sound_log(reader, play);
    return !reader.failed;
}

}  // namespace regtune
