// libFuzzer entry point: every input is converted and checked; a fault
// aborts, so that the fuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "support/convert_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> faults = regtune::fuzz::check_fuzz_input(data, size);
    if (faults.empty()) return 0;
    for (const std::string& fault : faults) std::fprintf(stderr, "%s\n", fault.c_str());
    std::abort();
}
