// Texts of the diagnostics on the error stream, each of which is one line.
#pragma once

#include <string>
#include <string_view>

namespace regtune {

// `name` as a diagnostic shows it: the control characters 0x00-0x1F and 0x7F
// written as \a \b \t \n \v \f \r where C has a name for them, else as \xHH
// (two lower-case hex digits), so that a file name never breaks the line it
// stands in; every other byte as it is.
std::string printable_name(std::string_view name);

}  // namespace regtune
