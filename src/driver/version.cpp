// The library's own version, for a caller to compare with the header's.
#include "regtune/version.h"

namespace regtune {

const char* version() { return REGTUNE_VERSION_STRING; }

}  // namespace regtune
