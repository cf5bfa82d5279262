// VGM input: the byte reader, the header, the frame, and whole conversions
// of hand-made files.
#include <gtest/gtest.h>

#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {
namespace {

}  // namespace
}  // namespace regtune::test
