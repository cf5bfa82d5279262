// The text of the program's diagnostics: names as they can be read on a
// terminal, and the one line that says why a conversion failed.
#pragma once

#include <string>
#include <string_view>

#include "regtune/regtune.h"

namespace regtune {

// `name` with each control byte (0x00-0x1F, 0x7F) written as its C escape
// (\a \b \t \n \v \f \r) or as \xHH in lower-case hex; every other byte as it
// is. A file name can hold any byte but '/' and 0, and a line of the error
// stream must stay one line.
std::string printable_name(std::string_view name);

// The line, "regtune: " to the newline, that says what failed and why for a
// conversion of `input` into `output` that ended with `status`: "cannot
// open", "cannot create", "cannot write" or "cannot read", the name, and the
// system's reason or the fault that `report` gives. Empty for the statuses
// whose message says it all (success, a refused command line, a VGM byte that
// is not a command, the SCC and OPLL conflict, memory).
std::string failure_reason(Status status, std::string_view input, std::string_view output, const Report& report);

// The why of that line alone: the system's reason or the fault, or empty
// where there is none.
std::string failure_cause(Status status, const Report& report);

}  // namespace regtune
