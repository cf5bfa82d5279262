// Replays stored fuzz inputs through the same check as the fuzzer, without
// the fuzzer: every file named, and every file in every folder named.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/convert_check.h"

namespace {

namespace fs = std::filesystem;

// False when the file cannot be read or any fault is found.
bool replay(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open would otherwise pass as an empty input, which has no faults.
    if (!in.good() && !in.eof()) {
        std::printf("%s: cannot be read\n", path.c_str());
        return false;
    }
    const std::vector<std::string> faults = regtune::fuzz::check_fuzz_input(data.data(), data.size());
    for (const std::string& fault : faults) std::printf("%s: %s\n", path.c_str(), fault.c_str());
    return faults.empty();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg = argv[i];
        if (fs::is_directory(arg)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(arg)) {
                // Hidden files are skipped only inside a folder, and subfolders are not entered.
                if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
                    files.push_back(entry.path());
                }
            }
        } else {
            // A path that does not exist lands here too, and then counts as failed in replay.
            files.push_back(arg);
        }
    }
    // An empty folder must not look like a successful run.
    if (files.empty()) {
        std::printf("no inputs to replay\n");
        return 1;
    }
    // Folder order is unspecified; sorting keeps the output the same between runs.
    std::sort(files.begin(), files.end());
    std::size_t failed = 0;
    // Goes on after a failure, so one run reports every failing input.
    for (const fs::path& file : files) failed += replay(file) ? 0 : 1;
    std::printf("%zu inputs replayed, %zu failed\n", files.size(), failed);
    return failed == 0 ? 0 : 1;
}
