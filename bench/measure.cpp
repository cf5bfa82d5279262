// measure: runs a program and reports its wall-clock time, its processor
// time and its peak resident memory.
//
//   measure RESULT PROGRAM [ARGUMENTS...]
//
// Writes one line to the file RESULT:
//   wall_seconds user_seconds system_seconds peak_rss_kib exit_status
// The peak resident memory is the child's own, as wait4 reports it
// (ru_maxrss, in KiB on Linux). The program's standard streams are left as
// they are. Exits with 0 when the program ran and exited with 0.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Usage: measure RESULT PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("measure: fork");
        return 1;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror("measure: exec");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("measure: wait4");
        return 1;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) {
        std::perror("measure: result file");
        return 1;
    }
    std::fprintf(result, "%.6f %.6f %.6f %ld %d\n", wall.count(), seconds(usage.ru_utime), seconds(usage.ru_stime),
                 usage.ru_maxrss, exit_status);
    std::fclose(result);
    return exit_status == 0 ? 0 : 1;
}
