// Options made from command-line words ("-auto -nopsg"), by the command
// line's own scanner, so that a test means what the words mean there.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line.h"
#include "input/chip_choice.h"

namespace regtune::test {

// The options of `words` between the program's name and two file names.
inline Options options_from(const std::string& words) {
    std::istringstream split(words);
    std::vector<std::string> list{"regtune"};
    for (std::string word; split >> word;) list.push_back(word);
    list.emplace_back("in");
    list.emplace_back("out");
    std::vector<const char*> argv;
    argv.reserve(list.size());
    for (const std::string& word : list) argv.push_back(word.c_str());
    return scan_arguments(static_cast<int>(argv.size()), argv.data()).options;
}

// `options` with every chip decided as a sound log resolves it, so that a
// VGM of the same writes converts the same chips.
inline Options every_chip_decided(Options options) {
    const unsigned chips = resolve_chips(options, InputFormat::sound_log, 0);
    const auto pick = [chips](unsigned chip) { return (chips & chip) != 0 ? Options::Pick::on : Options::Pick::off; };
    options.psg = pick(chip_psg);
    options.scc = pick(chip_scc);
    options.opll = pick(chip_opll);
    return options;
}

}  // namespace regtune::test
