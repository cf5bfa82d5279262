// Runs the built regtune program as a user runs it, for the command-line
// tests: the argument list passed exactly (fork and execv), in a directory of
// the test's, with standard input, output and error set up as a case asks
// (pipes, files, a terminal, /dev/full, a broken pipe), resource limits, no
// privileges, and reads or renames of the program failed or interrupted
// through a system-call filter. Standard output and the error stream are
// captured to their ends.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/midi_dump.h"

namespace regtune::test {

enum class Stdout { captured, closed, full, broken_pipe, file, terminal };

struct Launch {
    std::vector<std::string> args;  // after the program name
    std::string program = "regtune";
    Stdout out = Stdout::captured;
    bool err_terminal = false;  // the error stream a pseudo-terminal, passing bytes unchanged, read as captured
    std::string out_file;       // for Stdout::file: a file of the case's directory, created empty
    std::string in_file;        // standard input: a file of the case's directory
    std::optional<Bytes> in;    // fed into standard input through a pipe, which then closes
    bool in_held_open = false;  // standard input a pipe in which nothing comes and that stays open
    bool as_nobody = false;     // drop to uid/gid 65534 when root
    rlim_t file_size_limit = RLIM_INFINITY;  // with SIGXFSZ as the program leaves it
    rlim_t address_space = RLIM_INFINITY;    // the most memory the program may map
    rlim_t stack_size = 0;                   // the stack's limit, which sizes every thread's stack too; 0 keeps it
    bool fail_second_input_read = false;     // the body read of in.psg fails with EIO
    int signal_at_rename = 0;                // sent as the first rename of the program has been let through
    unsigned slow_input_reads_ms = 0;        // each read of in.psg held this long before it goes through
    unsigned time_limit = 60;                // seconds before SIGALRM ends the program
    std::vector<std::string> deeper;         // folders entered one by one from the case's directory
};

// Exit statuses the child uses before exec when it cannot set itself up.
constexpr int cannot_drop_privileges = 120;
constexpr int cannot_filter_reads = 121;
constexpr int cannot_exec = 122;

struct Result {
    int status = -1;  // the exit status, or 1000 + the signal that ended it
    std::string out;
    std::string err;
};

// A program started and not yet waited for.
struct Running {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
    int in_fd = -1;  // the test's end of standard input
    int listener_socket = -1;
};

// Starts the program in `dir`; a pid of -1 when it could not be started.
Running start(const std::filesystem::path& dir, const Launch& l);

// Feeds standard input, reads the output and the error stream to their ends
// and waits for the program.
Result finish(Running& running, const Launch& l, const std::filesystem::path& dir);

// Runs the program in `dir` and waits for it.
Result launch(const std::filesystem::path& dir, const Launch& l);

// Waits for `done` to hold, for about 20 seconds at most.
template <class Done>
bool soon(const Done& done) {
    for (int i = 0; i < 20000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace regtune::test
