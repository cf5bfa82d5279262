#include "driver/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>

#include "driver/file_io.h"

namespace regtune {

// A place of the table of temporary files that the handlers remove.
struct PendingRemoval {
    std::atomic<int> state{0};  // 0 free, 1 taken, 2 holding a file
    int dir = -1;
    char name[temporary_name_size] = {};
};

namespace {

// The table of temporary files that the handlers remove: parts of a fixed
// number of places, the first one static, the others added as files need
// them and kept to the end of the process.
constexpr std::size_t places_in_a_part = 64;

struct TablePart {
    PendingRemoval places[places_in_a_part];
    std::atomic<TablePart*> next{nullptr};
};

TablePart first_part;
std::mutex growing;  // taken to add a part

// Once a signal has begun to end the process, no file is made; the handler
// waits for those being made, each counted while its creation runs.
std::atomic<int> stopping{0};
std::atomic<int> creating{0};

// Once a new file has been renamed into place the conversion has done what
// it was for: a signal then no longer ends it. The command line's handlers
// let it finish with its own status; convert_file's handlers keep the signal
// and raise it once the caller's handling is back, when every conversion of
// the process has its file in place. A run of many outputs is not done when
// one of them is, so there a signal always ends it.
struct RunEnd {
    std::atomic<int> one_output{1};  // the process writes one output
    std::atomic<int> in_place{0};    // a new file has been renamed into place
    std::atomic<int> running{0};     // convert_file's conversions (SignalScopes) going on
    std::atomic<int> placed{0};      // those of them whose new file is in place
    std::atomic<int> held{0};        // a signal that came once they were all in place, for convert_file
};

RunEnd run_end;

// Whether this thread's conversion has renamed its file into place, for its
// SignalScope to count out at its end.
thread_local bool placed_here = false;

// True when a signal should leave the process alone: its one output, or
// that of every conversion going on, is in place.
bool all_in_place() {
    const int running = run_end.running.load();
    if (running == 0) return run_end.in_place.load() != 0;
    return run_end.placed.load() >= running;
}

// Async-signal-safe: atomic loads, a wait for files being made, and unlinkat.
void remove_pending_files() {
    stopping.store(1);
    while (creating.load() != 0) {
    }
    for (TablePart* part = &first_part; part != nullptr; part = part->next.load()) {
        for (PendingRemoval& p : part->places) {
            if (p.state.load() == 2) unlinkat(p.dir, p.name, 0);
        }
    }
}

extern "C" void exit_on_signal(int signal_number) {
    if (all_in_place()) return;
    remove_pending_files();
    _exit(128 + signal_number);
}

extern "C" void end_as_by_default(int signal_number) {
    if (all_in_place()) {
        run_end.held.store(signal_number);
        return;
    }
    remove_pending_files();
    // Blocked while the handler runs: the default action follows its return.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The signals whose default action ends the process and that a handler can
// catch, apart from SIGPIPE and SIGXFSZ, which the program turns into failed
// writes. The command line ends with 128 plus the number on the first three,
// as it always has; every other one ends it as it would have without a
// handler.
constexpr int ending_signals[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU};
constexpr std::size_t exiting_signals = 3;
static_assert(std::size(ending_signals) == SignalScope::ending_signal_count);

sigset_t ending_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : ending_signals) sigaddset(&set, s);
    return set;
}

void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = ending_signal_set();
    sigaction(signal_number, &action, nullptr);
}

bool has_default_action(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

}  // namespace

namespace {

// A free place of the table, taken; a new part where every place is
// taken. nullptr when no part can be added.
PendingRemoval* take_place() {
    for (;;) {
        TablePart* last = &first_part;
        for (TablePart* part = &first_part; part != nullptr; part = part->next.load()) {
            for (PendingRemoval& p : part->places) {
                int free_place = 0;
                if (p.state.compare_exchange_strong(free_place, 1)) return &p;
            }
            last = part;
        }
        const std::lock_guard<std::mutex> lock(growing);
        // Another thread may have added one meanwhile: look again.
        if (last->next.load() != nullptr) continue;
        auto* part = new (std::nothrow) TablePart;
        if (part == nullptr) return nullptr;
        last->next.store(part);
    }
}

std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53u;
    return x ^ (x >> 33);
}

// Creates the file of a fresh name in `dir` and notes it in `place`: the
// signals that end the process are blocked on this thread meanwhile, and a
// handler on another one waits until the file is held.
int create_held(PendingRemoval& place, int dir, unsigned mode, char (&name)[temporary_name_size], bool readable) {
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    const bool blocked = pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
    creating.fetch_add(1);
    int fd = -1;
    int error = EINTR;
    if (stopping.load() == 0) {
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            const std::uint64_t seed =
                static_cast<std::uint64_t>(getpid()) << 40 ^ static_cast<std::uint64_t>(now.tv_nsec) << 8 ^
                static_cast<std::uint64_t>(now.tv_sec) << 20 ^ reinterpret_cast<std::uintptr_t>(&place) ^ attempt;
            std::snprintf(name, sizeof name, ".regtune-%08x.tmp", static_cast<unsigned>(mixed(seed)));
            const int access = readable ? O_RDWR : O_WRONLY;
            fd = openat(dir, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            error = errno;
            if (fd >= 0 || error != EEXIST) break;
        }
        if (fd >= 0) {
            place.dir = dir;
            std::memcpy(place.name, name, sizeof name);
            place.state.store(2);
        }
    }
    creating.fetch_sub(1);
    if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return fd;
}

}  // namespace

int TempFileGuard::create(int dir, unsigned mode, char (&name)[temporary_name_size], bool readable) {
    release();
    name[0] = '\0';
    place_ = take_place();
    if (place_ == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    const int fd = create_held(*place_, dir, mode, name, readable);
    if (fd < 0) {
        const int error = errno;
        release();
        name[0] = '\0';
        errno = error;
    }
    return fd;
}

void TempFileGuard::release() {
    if (place_ != nullptr) place_->state.store(0);
    place_ = nullptr;
}

bool TempFileGuard::rename_into_place(int dir, const char* name, const char* target) {
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    const bool blocked = pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
    const bool renamed = renameat(dir, name, dir, target) == 0;
    const int error = errno;
    if (renamed) {
        release();
        if (run_end.one_output.load() != 0) {
            run_end.in_place.store(1);
            if (!placed_here) run_end.placed.fetch_add(1);
            placed_here = true;
        }
    }
    if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return renamed;
}

namespace {

// The handlers convert_file's scopes share: taken over by the first scope,
// given back by the last one.
struct SharedHandlers {
    std::mutex mutex;
    int scopes = 0;
    struct sigaction old[SignalScope::ending_signal_count] {};
    bool taken[SignalScope::ending_signal_count] = {};
    struct sigaction old_size_limit {};
    bool size_limit_taken = false;
};

SharedHandlers shared_handlers;

}  // namespace

SignalScope::SignalScope() {
    SharedHandlers& h = shared_handlers;
    const std::lock_guard<std::mutex> lock(h.mutex);
    placed_here = false;
    run_end.running.fetch_add(1);
    if (h.scopes++ != 0) return;
    run_end.held.store(0);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        h.taken[i] = sigaction(ending_signals[i], nullptr, &h.old[i]) == 0 && has_default_action(h.old[i]);
        if (h.taken[i]) install(ending_signals[i], end_as_by_default);
    }
    h.size_limit_taken = sigaction(SIGXFSZ, nullptr, &h.old_size_limit) == 0 && has_default_action(h.old_size_limit);
    if (h.size_limit_taken) std::signal(SIGXFSZ, SIG_IGN);
}

SignalScope::~SignalScope() {
    SharedHandlers& h = shared_handlers;
    const std::lock_guard<std::mutex> lock(h.mutex);
    // This conversion's place in the count, with or without its file: a
    // signal blocked meanwhile sees both counts change together.
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    const bool blocked = pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
    if (placed_here) run_end.placed.fetch_sub(1);
    placed_here = false;
    run_end.running.fetch_sub(1);
    if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (--h.scopes != 0) return;
    int held = 0;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (!h.taken[i]) continue;
        sigaction(ending_signals[i], &h.old[i], nullptr);
        if (run_end.held.load() == ending_signals[i]) held = ending_signals[i];
    }
    if (h.size_limit_taken) sigaction(SIGXFSZ, &h.old_size_limit, nullptr);
    // A signal that came once the new files were in place does now what it
    // would have done.
    if (held != 0) std::raise(held);
}

void keep_signals_ending_the_run() { run_end.one_output.store(0); }

void end_on_signals() {
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        const int s = ending_signals[i];
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        install(s, i < exiting_signals ? exit_on_signal : end_as_by_default);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace regtune
