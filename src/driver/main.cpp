// regtune: converts a PSG sound log into a Standard MIDI File.
#include <csignal>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "driver/batch.h"
#include "driver/command_line.h"
#include "driver/file_io.h"

namespace {

// With standard output closed, the next file opened would take its number
// and receive the messages; keep 0-2 taken, by /dev/null if need be.
void keep_standard_streams_taken() {
#if defined(__unix__) || defined(__APPLE__)
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened > 2) close(opened);
        }
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
    keep_standard_streams_taken();
#ifdef SIGPIPE
    // An output or a standard output that is a closed pipe is reported as a
    // failed write (or, for messages, ignored) instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    regtune::end_on_signals();
    return regtune::run_command_line(argc, argv, regtune::run_batch);
}
