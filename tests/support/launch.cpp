#include "support/launch.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace regtune::test {

namespace {

namespace fs = std::filesystem;

// The program under test: the build gives its path to the test programs
// that compile this file.
const char* const binary = REGTUNE_BINARY;

void write_all(int fd, const char* text) {
    const std::size_t n = std::strlen(text);
    if (write(fd, text, n) < 0) {
        // Nothing more can be done in the child.
    }
}

// Hands a file descriptor to the other end of a Unix socket.
bool send_fd(int socket, int fd) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(socket, &msg, 0) == 1;
}

int receive_fd(int socket) {
    char byte = 0;
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (recvmsg(socket, &msg, 0) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// Every read() of the process goes to a listener, which lets it through or
// answers it with an error. Returns the listener, or -1.
int filter_reads() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_read, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(program)), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

// Every rename of the process goes to a listener, as filter_reads does.
int filter_renames() {
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
#ifdef SYS_rename
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rename, 3, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 3, 0),
#endif
#ifdef SYS_renameat
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat, 2, 0),
#else
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 2, 0),
#endif
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    sock_fprog prog{static_cast<unsigned short>(std::size(program)), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
}

// Answers the child's filtered system calls until `stop`: each goes through
// unless `answer` (given the request and the response, set to let it through)
// changes the response; `after` runs once each answer has been sent.
template <typename Answer, typename After>
void answer_filtered_calls(int listener, const std::atomic<bool>& stop, Answer answer, After after) {
    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return;
    std::vector<std::uint8_t> request_buffer(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<std::uint8_t> response_buffer(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    auto* request = reinterpret_cast<seccomp_notif*>(request_buffer.data());
    auto* response = reinterpret_cast<seccomp_notif_resp*>(response_buffer.data());
    while (!stop) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return;
        std::fill(request_buffer.begin(), request_buffer.end(), 0);
        if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) != 0) continue;
        std::fill(response_buffer.begin(), response_buffer.end(), 0);
        response->id = request->id;
        response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        answer(*request, *response);
        ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);
        after();
    }
}

// Lets the renames of the child through; once the first has been let
// through, and so is sure to be made, sends `signal_number` to the child,
// which is then inside the rename or just out of it.
void signal_at_the_first_rename(int listener, pid_t pid, int signal_number, const std::atomic<bool>& stop) {
    bool sent = false;
    answer_filtered_calls(
        listener, stop, [](const seccomp_notif&, seccomp_notif_resp&) {},
        [&] {
            if (!sent) kill(pid, signal_number);
            sent = true;
        });
}

// Answers the filtered reads of the child: the reads of `input` pass until
// the first one, which brings the header, and fail with EIO after it.
void fail_reads_after_the_first(int listener, const fs::path& input, const std::atomic<bool>& stop) {
    int input_reads = 0;
    answer_filtered_calls(
        listener, stop,
        [&](const seccomp_notif& request, seccomp_notif_resp& response) {
            const std::string link = "/proc/" + std::to_string(request.pid) + "/fd/" +
                                     std::to_string(static_cast<int>(request.data.args[0]));
            std::error_code error;
            if (fs::read_symlink(link, error) == input && ++input_reads >= 2) {
                response.flags = 0;
                response.error = -EIO;
            }
        },
        [] {});
}

// Reads both pipes to their ends.
void drain(int out_fd, int err_fd, Result& r) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* texts[2] = {&r.out, &r.err};
    int open_count = out_fd >= 0 ? 2 : 1;
    if (out_fd < 0) fds[0].fd = -1;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
}

// Lets the filtered reads of the child through, each read of `input` only
// after `delay`: a slow disk, or a network file system.
void slow_down_reads(int listener, const fs::path& input, std::chrono::milliseconds delay,
                     const std::atomic<bool>& stop) {
    answer_filtered_calls(
        listener, stop,
        [&](const seccomp_notif& request, seccomp_notif_resp&) {
            const std::string link = "/proc/" + std::to_string(request.pid) + "/fd/" +
                                     std::to_string(static_cast<int>(request.data.args[0]));
            std::error_code error;
            if (fs::read_symlink(link, error) == input) std::this_thread::sleep_for(delay);
        },
        [] {});
}

}  // namespace

// Starts the program in `dir`.
Running start(const fs::path& dir, const Launch& l) {
    // Everything the child needs is prepared here: after fork it only makes
    // system calls.
    std::vector<std::string> strings{l.program};
    strings.insert(strings.end(), l.args.begin(), l.args.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string where = dir.string();
    const std::string out_file = l.out_file;
    const std::string in_file = l.in_file;

    int out_pipe[2] = {-1, -1};
    int err_pipe[2];
    int in_pipe[2] = {-1, -1};
    int sockets[2] = {-1, -1};
    int broken[2] = {-1, -1};
    if (l.out == Stdout::captured && pipe2(out_pipe, O_CLOEXEC) != 0) return {};
    if (l.out == Stdout::terminal) {
        // A pseudo-terminal: what the program writes there is read from its
        // master side, as captured standard output.
        out_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (out_pipe[0] < 0 || grantpt(out_pipe[0]) != 0 || unlockpt(out_pipe[0]) != 0) return {};
        out_pipe[1] = open(ptsname(out_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (out_pipe[1] < 0) return {};
    }
    if (l.err_terminal) {
        // Raw, so that what the program writes is read back byte for byte.
        err_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (err_pipe[0] < 0 || grantpt(err_pipe[0]) != 0 || unlockpt(err_pipe[0]) != 0) return {};
        err_pipe[1] = open(ptsname(err_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (err_pipe[1] < 0 || tcgetattr(err_pipe[1], &raw) != 0) return {};
        cfmakeraw(&raw);
        if (tcsetattr(err_pipe[1], TCSANOW, &raw) != 0) return {};
    } else if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        return {};
    }
    if ((l.in || l.in_held_open) && pipe2(in_pipe, O_CLOEXEC) != 0) return {};
    const bool filters_reads = l.fail_second_input_read || l.slow_input_reads_ms != 0;
    const bool filtered = filters_reads || l.signal_at_rename != 0;
    if (filtered && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return {};
    if (l.out == Stdout::broken_pipe) {
        // A pipe whose reader is gone before the program starts.
        if (pipe2(broken, O_CLOEXEC) != 0) return {};
        close(broken[0]);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(where.c_str()) != 0) _exit(cannot_exec);
        for (const std::string& folder : l.deeper) {
            if (chdir(folder.c_str()) != 0) _exit(cannot_exec);
        }
        switch (l.out) {
        case Stdout::captured:
        case Stdout::terminal: dup2(out_pipe[1], 1); break;
        case Stdout::closed: close(1); break;
        case Stdout::full: {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0) _exit(cannot_exec);
            dup2(full, 1);
            if (full != 1) close(full);
            break;
        }
        case Stdout::broken_pipe: dup2(broken[1], 1); break;
        case Stdout::file: {
            const int file = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (file < 0) _exit(cannot_exec);
            dup2(file, 1);
            if (file != 1) close(file);
            break;
        }
        }
        dup2(err_pipe[1], 2);
        if (in_pipe[0] >= 0) dup2(in_pipe[0], 0);
        if (!in_file.empty()) {
            const int file = open(in_file.c_str(), O_RDONLY);
            if (file < 0) _exit(cannot_exec);
            dup2(file, 0);
            if (file != 0) close(file);
        }
        alarm(l.time_limit);         // kept through exec
        const rlimit no_core{0, 0};  // the signals that dump one leave no file in the case's directory
        setrlimit(RLIMIT_CORE, &no_core);
        if (l.file_size_limit != RLIM_INFINITY) {
            const rlimit limit{l.file_size_limit, l.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(cannot_exec);
        }
        if (l.address_space != RLIM_INFINITY) {
            const rlimit limit{l.address_space, l.address_space};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(cannot_exec);
        }
        if (l.stack_size != 0) {
            const rlimit limit{l.stack_size, l.stack_size};
            if (setrlimit(RLIMIT_STACK, &limit) != 0) _exit(cannot_exec);
        }
        if (l.as_nobody && geteuid() == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
                write_all(2, "cannot become the user nobody\n");
                _exit(cannot_drop_privileges);
            }
        }
        if (filtered) {
            const int listener = filters_reads ? filter_reads() : filter_renames();
            if (listener < 0 || !send_fd(sockets[1], listener)) {
                write_all(2, "cannot filter the reads of the program\n");
                _exit(cannot_filter_reads);
            }
            close(listener);
        }
        execv(binary, argv.data());
        write_all(2, "cannot run the program\n");
        _exit(cannot_exec);
    }

    Running r;
    r.pid = pid;
    r.out_fd = out_pipe[0];
    r.err_fd = err_pipe[0];
    r.in_fd = in_pipe[1];
    r.listener_socket = sockets[0];
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    close(err_pipe[1]);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (broken[1] >= 0) close(broken[1]);
    if (sockets[1] >= 0) close(sockets[1]);
    return r;
}

// Feeds standard input, reads the output and the error stream to their ends
// and waits for the program.
Result finish(Running& running, const Launch& l, const fs::path& dir) {
    const fs::path input = fs::weakly_canonical(dir / "in.psg");
    Result r;
    std::atomic<bool> stop{false};
    std::thread supervisor;
    if (running.listener_socket >= 0) {
        const int listener = receive_fd(running.listener_socket);
        close(running.listener_socket);
        if (listener >= 0 && l.signal_at_rename != 0) {
            supervisor = std::thread([listener, pid = running.pid, signal_number = l.signal_at_rename, &stop] {
                signal_at_the_first_rename(listener, pid, signal_number, stop);
                close(listener);
            });
        } else if (listener >= 0 && l.slow_input_reads_ms != 0) {
            supervisor =
                std::thread([listener, &input, delay = std::chrono::milliseconds(l.slow_input_reads_ms), &stop] {
                    slow_down_reads(listener, input, delay, stop);
                    close(listener);
                });
        } else if (listener >= 0) {
            supervisor = std::thread([listener, &input, &stop] {
                fail_reads_after_the_first(listener, input, stop);
                close(listener);
            });
        }
    }
    std::thread feeder;
    if (l.in && running.in_fd >= 0) {
        feeder = std::thread([fd = running.in_fd, &bytes = *l.in] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }
    drain(running.out_fd, running.err_fd, r);
    if (running.out_fd >= 0) close(running.out_fd);
    close(running.err_fd);
    int wstatus = 0;
    while (waitpid(running.pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    stop = true;
    if (supervisor.joinable()) supervisor.join();
    if (feeder.joinable()) feeder.join();
    if (l.in_held_open && running.in_fd >= 0) close(running.in_fd);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 1000 + WTERMSIG(wstatus);
    return r;
}

// Runs the program in `dir` and waits for it.
Result launch(const fs::path& dir, const Launch& l) {
    Running running = start(dir, l);
    if (running.pid < 0) return {};
    return finish(running, l, dir);
}

}  // namespace regtune::test
