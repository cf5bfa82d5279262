// The fixture of the command-line tests (cli_*_test.cpp): the built regtune
// program run as a user runs it (support/launch.h), each case in a fresh
// directory of its own, the files it leaves compared byte for byte, and every
// input file a case writes checked to be unchanged when the case ends. Also
// the texts the program prints that more than one file of them checks.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regtune/regtune.h"
#include "support/expected_files.h"
#include "support/launch.h"
#include "support/sound_log_builder.h"
#include "support/vgm_builder.h"

namespace regtune::test {

namespace fs = std::filesystem;

inline const char* const kept_outputs = REGTUNE_E2E_OUTPUTS;

inline const std::string banner =
    "REGTUNE 2.01: PSG to MIDI converter\n"
    "Turns PSG, SCC and OPLL register logs into Standard MIDI Files\n";

inline const std::string option_help =
    "Available options are:\n"
    "-psg            - Enable PSG (default)\n"
    "-nopsg          - Disable PSG\n"
    "-scc            - Enable SCC\n"
    "-noscc          - Disable SCC (default)\n"
    "-opll           - Enable OPLL\n"
    "-noopll         - Disable OPLL (default)\n"
    "-ifreq <value>  - Set interrupt frequency (default=50Hz)\n"
    "-nowheel        - Disable pitch wheel events\n"
    "-wheel          - Enable pitch wheel events (default)\n"
    "Enabling both SCC and OPLL is not possible\n";

// --help: both forms of the command line, every option, each chip's default
// and the rate's for a sound log and for a VGM.
inline std::string help(const std::string& program) {
    return "Usage: " + program + " [options] IN OUT\n       " + program +
           " [options] -o FOLDER FILE...\n"
           "Converts a PSG sound log, a VGM or a VGZ (a gzip-compressed VGM) into a Standard MIDI File;\n"
           "the input's first bytes tell which it is. A VGM's SN76489 plays on the PSG's channels\n"
           "where no PSG plays in the VGM: -psg and -nopsg decide for it.\n"
           "Available options are:\n"
           "-psg            - Enable PSG (default for a sound log and a VGM that plays it)\n"
           "-nopsg          - Disable PSG\n"
           "-scc            - Enable SCC (default for a VGM that plays it)\n"
           "-noscc          - Disable SCC (default for a sound log)\n"
           "-opll           - Enable OPLL (default for a VGM that plays it)\n"
           "-noopll         - Disable OPLL (default for a sound log)\n"
           "-ifreq <value>  - Set interrupt frequency (default: the one a sound log's header\n"
           "                  gives, else 50Hz; for a VGM, the one found in its music)\n"
           "-nowheel        - Disable pitch wheel events\n"
           "-wheel          - Enable pitch wheel events (default)\n"
           "-auto           - Enable the chips that play in the input\n"
           "-bendrange      - Set pitch wheel range to 24 semitones\n"
           "-chippitch      - Take notes and bends from the pitch each chip plays\n"
           "-chiplevel      - Take volumes from each chip's own decibel steps\n"
           "-drums          - Play the PSG's noise as drums on the percussion channel\n"
           "-settle         - Write each interrupt's outcome only (no ghost notes)\n"
           "-tracks         - Write format 1, one named track per chip channel\n"
           "-loops <n>      - Play a VGM's loop n times (1 to 99), with markers\n"
           "-o <folder>     - Convert every file named into the folder; a folder named\n"
           "                  stands for the music in it and below. With one file,\n"
           "                  -o NAME.mid names the MIDI file\n"
           "-j <n>          - With -o: convert n files at once (default: all cores)\n"
           "-q              - Leave out the banner\n"
           "-h, --help      - Show this help and exit\n"
           "--version       - Show the version and exit\n"
           "--              - End the options: every later word is a file name\n"
           "Enabling both SCC and OPLL is not possible\n"
           "A file name of - reads standard input or writes standard output\n";
}

// The last line of the error stream after every refused command line.
inline const std::string see_help = "regtune: see 'regtune --help' for every option\n";

// The reasons on the error stream for inputs that are no sound log.
inline const std::string no_signature =
    ": it starts with neither \"PSG\" (a sound log) nor \"Vgm \" (a VGM) nor the gzip bytes 1F 8B (a VGZ)\n";
inline const std::string too_new = ": the version byte at offset 4 is above 16, the newest sound log version\n";

inline std::string usage(const std::string& program) {
    return banner + "Usage: " + program + " [options] <PSG file> <midi file>\n" + option_help;
}

inline const Bytes old_midi = from_hex("4D 54 68 64 00 00 00 06 6F 6C 64");  // what an earlier run left

// The 50 Hz file with the default set-up and nothing else, in which `gap` is
// the hex of what comes between the set-up and the end-of-track status.
inline Bytes empty_file_with_gap(const std::string& gap) {
    return midi_file(from_hex(tempo_50hz + " " + psg_setup + " " + gap + " FF 2F 00"));
}

// The 99-byte file with another tempo.
inline Bytes empty_file_with_tempo(std::uint32_t tempo) {
    Bytes file = from_hex(empty_default_file);
    file[26] = static_cast<std::uint8_t>(tempo >> 16);
    file[27] = static_cast<std::uint8_t>(tempo >> 8);
    file[28] = static_cast<std::uint8_t>(tempo);
    return file;
}

// A body that every chip and option changes: a PSG tone off its equal-tempered
// pitch (so with a pitch bend), an SCC tone and an OPLL note.
inline Bytes tune(int version = 16, int frequency = 50) {
    SoundLog log(version, frequency);
    log.psg(0, 254)
        .psg(7, 0x3E)
        .psg(8, 12)
        .scc(0x80, 0x1D)
        .scc(0x81, 0x01)
        .scc(0x8A, 15)
        .scc(0x8F, 0x01)
        .opll(0x10, 0xAB)
        .opll(0x30, 0x10)
        .opll(0x20, 0x15)
        .wait(3);
    return log.bytes;
}

// A log whose MIDI file is several times the size of one block of output.
inline Bytes long_tune() {
    SoundLog log;
    for (int i = 0; i < 40000; ++i) log.psg(0, 20 + i % 200).psg(7, 0x3E).wait(1).psg(7, 0x3F).wait(1);
    return log.bytes;
}

inline Bytes converted_in_memory(const Bytes& log, const Options& options) {
    const Converted c = convert_bytes(log, options);
    EXPECT_EQ(c.status, Status::ok);
    return c.midi;
}

inline std::optional<Bytes> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string safe_name(std::string text) {
    for (char& c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) c = '.';
    }
    return text;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "regtune-cli-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // A program that leaves before it has read all of its standard input
        // must not end the tests.
        std::signal(SIGPIPE, SIG_IGN);
        dir = pattern;
        // Open to every user, for the cases run without privileges.
        fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    }

    void TearDown() override {
        for (const auto& [name, bytes] : inputs) {
            EXPECT_EQ(read_file(dir / name), bytes) << "the input " << name << " was changed";
        }
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
            if (entry.is_directory(error) && !entry.is_symlink(error)) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
            }
        }
        fs::remove_all(dir, error);
    }

    fs::path at(const std::string& name) const { return dir / name; }

    // An input file, checked to be unchanged at the end of the case.
    void put_input(const std::string& name, const Bytes& bytes) {
        write_file(at(name), bytes);
        fs::permissions(
            at(name), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        inputs[name] = bytes;
    }

    Result run(std::vector<std::string> args) {
        Launch l;
        l.args = std::move(args);
        return launch(dir, l);
    }

    Result run(const Launch& l) { return launch(dir, l); }

    Result run_as_nobody(std::vector<std::string> args) {
        Launch l;
        l.args = std::move(args);
        l.as_nobody = true;
        return launch(dir, l);
    }

    // Takes the write permission of a folder away; false where this user may
    // write into it all the same.
    bool lock_folder(const std::string& name) const {
        fs::permissions(at(name), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        return geteuid() == 0 || access(at(name).c_str(), W_OK) != 0;
    }

    bool exists(const std::string& name) const {
        std::error_code error;
        return fs::symlink_status(at(name), error).type() != fs::file_type::not_found;
    }

    // The names in the case's directory, sorted.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Compares a MIDI file the program wrote with the expected bytes and
    // keeps a copy for the independent reading of every output.
    void expect_midi(const std::string& name, const Bytes& expected) {
        const std::optional<Bytes> actual = read_file(at(name));
        ASSERT_TRUE(actual.has_value()) << name << " was not written";
        EXPECT_EQ(hex(*actual), hex(expected));
        keep(*actual);
    }

    void keep(const Bytes& midi) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = safe_name(std::string(info->test_suite_name()) + "." + info->name()) + "." +
                                 std::to_string(++kept) + ".mid";
        std::error_code error;
        fs::create_directories(kept_outputs, error);
        write_file(fs::path(kept_outputs) / name, midi);
    }

    fs::path dir;
    std::map<std::string, Bytes> inputs;
    int kept = 0;
};

// The note on a MIDI file without a note, with what the conversion knows.
inline std::string no_note(const std::string& name, const std::string& known) {
    return "regtune: note: " + name + ": no note in the music of the chips converted (" + known + ")\n";
}
inline const std::string empty_log_note =
    no_note("in.psg", "converted: the PSG; written: none of the PSG, SCC and OPLL");
inline const std::string nothing_converted_note =
    no_note("in.psg", "converted: none; written: the PSG, the SCC and the OPLL");

// What a command line stands for, every chip decided: the sound log's
// defaults unless a field says otherwise.
struct Meant {
    bool psg = true;
    bool scc = false;
    bool opll = false;
    bool wheel = true;
    std::int32_t ifreq = 0;
};

inline Options options(const Meant& m) {
    Options o;
    o.psg = m.psg ? Options::Pick::on : Options::Pick::off;
    o.scc = m.scc ? Options::Pick::on : Options::Pick::off;
    o.opll = m.opll ? Options::Pick::on : Options::Pick::off;
    o.wheel = m.wheel;
    o.ifreq = m.ifreq;
    return o;
}

inline const Options defaults = options({});

// The notes after a conversion of a log that writes to every chip.
inline const std::string scc_note = "regtune: note: the input also writes to the SCC; add -scc to convert it\n";
inline const std::string opll_note = "regtune: note: the input also writes to the OPLL; add -opll to convert it\n";

// A short tune on the PSG and, when `scc` is set, the SCC too; with `opll` the OPLL as well.
inline Bytes vgm_tune(bool scc, bool opll) {
    VgmFile f;
    f.psg_clock(1789773).rate(60);
    f.psg(8, 15).psg(0, 0x1C).psg(1, 1).psg(7, 0x3E).wait(735 * 4);
    if (scc) f.scc_clock(1789773).scc(1, 0, 0x1C).scc(1, 1, 1).scc(2, 0, 15).scc(3, 0, 1).wait(735 * 2);
    if (opll) f.opll_clock(3579545).opll(0x30, 0x10).opll(0x10, 0xAC).opll(0x20, 0x18).wait(735);
    f.psg(7, 0x3F).wait(735).end();
    return f.bytes();
}

}  // namespace regtune::test
