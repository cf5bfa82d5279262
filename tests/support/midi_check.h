// What must hold for the output of any conversion, whatever the input: a
// well-formed format-0 file, time kept to the tick, every note ended and no
// note ended twice, and nothing written for a chip that is not enabled. The
// checks read the sound log on their own, independently of the converter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "regtune/regtune.h"
#include "support/midi_dump.h"

namespace regtune::test {

// The status a conversion must end with, judged from the options and the
// log's header alone.
Status expected_status(const Bytes& log, const Options& options);

// 4 ticks for each interrupt that the timing codes of the log's body count;
// a record cut short by the end of the log counts nothing.
std::uint64_t counted_ticks(const Bytes& log);

// Every way in which `midi` is not a sound output for `log` (whose header
// was accepted) converted with `options`, one line each; empty when none.
std::vector<std::string> check_midi(const Bytes& log, const Options& options, const Bytes& midi);

// The same for a whole conversion: the status must be the expected one; a
// refusal writes nothing, a conversion passes check_midi.
std::vector<std::string> check_conversion(const Bytes& log, const Options& options, Status status, const Bytes& midi);

// The violations one a line, for a failure message.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace regtune::test
