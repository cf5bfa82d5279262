#include "chips/pitch_table.h"

namespace regtune {

const PitchEntry pitch_table[pitch_table_size] = {
#include "pitch_table_data.inc"
};

}  // namespace regtune
