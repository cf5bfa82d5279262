#include "driver/signals.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "driver/file_io.h"

namespace regtune {

namespace {

// A place of the table of temporary files that the handlers remove.
struct PendingRemoval {
    std::atomic<int> state{0};  // 0 free, 1 taken, 2 armed
    int dir = -1;
    char name[temporary_name_size] = {};
};

constexpr std::size_t pending_places = 512;
PendingRemoval pending_removals[pending_places];

// Once a new file has been renamed into place the conversion has done what
// it was for: a signal then no longer ends it. The command line's handlers
// let it finish with its own status; convert_file's handlers keep the signal
// and raise it once the caller's handling is back. A run of many outputs is
// not done when one of them is, so there a signal always ends it.
struct RunEnd {
    std::atomic<int> one_output{1};  // the process writes one output
    std::atomic<int> in_place{0};    // that output's new file has been renamed into place
    std::atomic<int> held{0};        // a signal that came after that, for convert_file
};

RunEnd run_end;

// Async-signal-safe: atomic loads and unlinkat.
void remove_pending_files() {
    for (PendingRemoval& p : pending_removals) {
        if (p.state.load() == 2) unlinkat(p.dir, p.name, 0);
    }
}

extern "C" void exit_on_signal(int signal_number) {
    if (run_end.in_place.load() != 0) return;
    remove_pending_files();
    _exit(128 + signal_number);
}

extern "C" void end_as_by_default(int signal_number) {
    if (run_end.in_place.load() != 0) {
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

void TempFileGuard::hold(int dir, const char (&name)[temporary_name_size]) {
    release();
    for (std::size_t i = 0; i < pending_places; ++i) {
        int free_place = 0;
        if (pending_removals[i].state.compare_exchange_strong(free_place, 1)) {
            pending_removals[i].dir = dir;
            std::memcpy(pending_removals[i].name, name, sizeof name);
            pending_removals[i].state.store(2);
            place_ = static_cast<int>(i);
            return;
        }
    }
}

void TempFileGuard::release() {
    if (place_ >= 0) pending_removals[static_cast<std::size_t>(place_)].state.store(0);
    place_ = -1;
}

bool TempFileGuard::rename_into_place(int dir, const char* name, const char* target) {
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    const bool blocked = pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
    const bool renamed = renameat(dir, name, dir, target) == 0;
    const int error = errno;
    if (renamed) {
        release();
        if (run_end.one_output.load() != 0) run_end.in_place.store(1);
    }
    if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return renamed;
}

SignalScope::SignalScope() {
    run_end.in_place.store(0);
    run_end.held.store(0);
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        taken_[i] = sigaction(ending_signals[i], nullptr, &old_[i]) == 0 && has_default_action(old_[i]);
        if (taken_[i]) install(ending_signals[i], end_as_by_default);
    }
    size_limit_taken_ = sigaction(SIGXFSZ, nullptr, &old_size_limit_) == 0 && has_default_action(old_size_limit_);
    if (size_limit_taken_) std::signal(SIGXFSZ, SIG_IGN);
}

SignalScope::~SignalScope() {
    int held = 0;
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (!taken_[i]) continue;
        sigaction(ending_signals[i], &old_[i], nullptr);
        if (run_end.held.load() == ending_signals[i]) held = ending_signals[i];
    }
    if (size_limit_taken_) sigaction(SIGXFSZ, &old_size_limit_, nullptr);
    // A signal that came once the new file was in place does now what it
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
