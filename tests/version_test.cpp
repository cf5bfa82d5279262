// The one version, the CMake project's: the public header's macros and the
// library's version() are made from it, and the files typed by hand that
// carry it (the Debian changelog, the page's package, the manual page, the
// README's package names) are checked against it here.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "regtune/regtune.h"

namespace regtune::test {
namespace {

const std::string project_version = REGTUNE_PROJECT_VERSION;

std::string text_of(const std::string& relative) {
    std::ifstream in(std::string(REGTUNE_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative << " cannot be read";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Version, TheHeaderAndTheLibraryCarryTheProjectsVersion) {
    char made[16];
    std::snprintf(made, sizeof made, "%d.%02d", REGTUNE_VERSION_MAJOR, REGTUNE_VERSION_MINOR);
    EXPECT_EQ(made, project_version);
    EXPECT_EQ(REGTUNE_VERSION_STRING, project_version);
    EXPECT_EQ(version(), project_version);
}

TEST(Version, TheFilesTypedByHandCarryIt) {
    const std::string npm = std::to_string(REGTUNE_VERSION_MAJOR) + "." + std::to_string(REGTUNE_VERSION_MINOR) + ".0";
    const struct {
        const char* file;
        std::string holds;
    } cases[] = {
        {"packaging/changelog", "regtune (" + project_version + ") "},
        {"web/package.json", "\n  \"version\": \"" + npm + "\",\n"},
        {"docs/regtune.1", "\"REGTUNE " + project_version + "\""},
        {"README.md", "regtune_" + project_version + "_amd64.deb"},
    };
    for (const auto& c : cases) {
        const std::string text = text_of(c.file);
        EXPECT_NE(text.find(c.holds), std::string::npos) << c.file << " lacks " << c.holds;
    }
    // The changelog's newest entry is its first line.
    EXPECT_EQ(text_of("packaging/changelog").rfind("regtune (" + project_version + ") ", 0), 0u);
}

}  // namespace
}  // namespace regtune::test
