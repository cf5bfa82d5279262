// Sources and sinks over memory, C streams and files, and the
// conversion of one file into another without ever costing the user a file.
#include "driver/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "regtune/regtune.h"

namespace regtune {

std::ptrdiff_t MemorySource::read(std::uint8_t* data, std::size_t size) {
    const std::size_t count = std::min(size, size_ - position_);
    if (count > 0) std::memcpy(data, data_ + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
}

bool MemorySource::rewind() {
    position_ = 0;
    return true;
}

bool FileSource::rewind() {
    if (start_ < 0 || std::fseek(file_, start_, SEEK_SET) != 0) return false;
    std::clearerr(file_);
    return true;
}

std::ptrdiff_t FileSource::read(std::uint8_t* data, std::size_t size) {
    const std::size_t count = std::fread(data, 1, size, file_);
    if (count == 0 && std::ferror(file_)) return -1;
    return static_cast<std::ptrdiff_t>(count);
}

bool BufferSink::open() {
    buffer_.clear();
    return true;
}

bool BufferSink::write(const std::uint8_t* data, std::size_t size) {
    buffer_.insert(buffer_.end(), data, data + size);
    return true;
}

bool BufferSink::overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (offset > buffer_.size() || size > buffer_.size() - offset) return false;
    std::memcpy(buffer_.data() + offset, data, size);
    return true;
}

namespace {

bool is_dash(const char* path) { return path[0] == '-' && path[1] == '\0'; }

// What a file is, whatever names it: its device and inode.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }

bool same_file(const FileId& a, const FileId& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

FileId id_of_descriptor(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? id_of(st) : FileId{};
}

// The file an output path writes, following links; "-" is standard output.
FileId id_of_output(const char* path) {
    if (is_dash(path)) return id_of_descriptor(STDOUT_FILENO);
    struct stat st {};
    return stat(path, &st) == 0 ? id_of(st) : FileId{};
}

// The file an input path reads; "-" is standard input.
FileId id_of_input(const char* path) {
    if (is_dash(path)) return id_of_descriptor(STDIN_FILENO);
    struct stat st {};
    return stat(path, &st) == 0 ? id_of(st) : FileId{};
}

// The temporary files that a signal handler removes: the outputs' and the
// scratch files beside them. A handler can reach nothing but what is in
// static storage, so they are a fixed table for the process: each file takes
// a free place while it exists, and a file that finds none goes without.
struct PendingRemoval {
    std::atomic<int> state{0};  // 0 free, 1 taken, 2 armed
    int dir = -1;
    char name[32] = {};
};

constexpr std::size_t pending_places = 512;
PendingRemoval pending_removals[pending_places];

// The place of a file named `name` in `dir`, or -1 when none is free.
int hold_pending(int dir, const char (&name)[32]) {
    for (std::size_t i = 0; i < pending_places; ++i) {
        int free_place = 0;
        if (pending_removals[i].state.compare_exchange_strong(free_place, 1)) {
            pending_removals[i].dir = dir;
            std::memcpy(pending_removals[i].name, name, sizeof name);
            pending_removals[i].state.store(2);
            return static_cast<int>(i);
        }
    }
    return -1;
}

void release_pending(int place) {
    if (place >= 0) pending_removals[static_cast<std::size_t>(place)].state.store(0);
}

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
void remove_pending_file() {
    for (PendingRemoval& p : pending_removals) {
        if (p.state.load() == 2) unlinkat(p.dir, p.name, 0);
    }
}

extern "C" void exit_on_signal(int signal_number) {
    if (run_end.in_place.load() != 0) return;
    remove_pending_file();
    _exit(128 + signal_number);
}

extern "C" void end_as_by_default(int signal_number) {
    if (run_end.in_place.load() != 0) {
        run_end.held.store(signal_number);
        return;
    }
    remove_pending_file();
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

// The signal handling of convert_file, for the time of one conversion: only
// signals left at their default action are taken over, and given back.
class SignalScope {
public:
    SignalScope() {
        run_end.in_place.store(0);
        run_end.held.store(0);
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
            taken_[i] = sigaction(ending_signals[i], nullptr, &old_[i]) == 0 && has_default_action(old_[i]);
            if (taken_[i]) install(ending_signals[i], end_as_by_default);
        }
        size_limit_taken_ = sigaction(SIGXFSZ, nullptr, &old_size_limit_) == 0 && has_default_action(old_size_limit_);
        if (size_limit_taken_) std::signal(SIGXFSZ, SIG_IGN);
    }
    ~SignalScope() {
        int held = 0;
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
            if (!taken_[i]) continue;
            sigaction(ending_signals[i], &old_[i], nullptr);
            if (run_end.held.load() == ending_signals[i]) held = ending_signals[i];
        }
        if (size_limit_taken_) sigaction(SIGXFSZ, &old_size_limit_, nullptr);
        // A signal that came once the new file was in place does now what
        // it would have done.
        if (held != 0) std::raise(held);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

private:
    struct sigaction old_[std::size(ending_signals)]{};
    bool taken_[std::size(ending_signals)] = {};
    struct sigaction old_size_limit_ {};
    bool size_limit_taken_ = false;
};

// The name a path ends at once its symbolic links are followed, relative
// ones from the directory of the link: the file that a replacement takes the
// place of, so that the links stay links.
std::string final_name(const char* path) {
    std::string name = path;
    std::string target;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
        target.resize(256);
        ssize_t n = 0;
        while ((n = readlink(name.c_str(), target.data(), target.size())) == static_cast<ssize_t>(target.size())) {
            target.resize(target.size() * 2);
        }
        if (n <= 0) return name;
        target.resize(static_cast<std::size_t>(n));
        const std::size_t slash = name.rfind('/');
        if (target[0] == '/' || slash == std::string::npos) {
            name = target;
        } else {
            name.resize(slash + 1);
            name += target;
        }
    }
    return name;
}

std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53u;
    return x ^ (x >> 33);
}

// Creates a file of a name no other file in `dir` has, open for writing
// (and reading, with `readable`).
int create_temporary(int dir, unsigned mode, char (&name)[32], bool readable = false) {
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const std::uint64_t seed = static_cast<std::uint64_t>(getpid()) << 40 ^
                                   static_cast<std::uint64_t>(now.tv_nsec) << 8 ^
                                   static_cast<std::uint64_t>(now.tv_sec) << 20 ^ attempt;
        std::snprintf(name, sizeof name, ".regtune-%08x.tmp", static_cast<unsigned>(mixed(seed)));
        const int access = readable ? O_RDWR : O_WRONLY;
        const int fd = openat(dir, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

FileSink::FileSink(const char* path, const char* input_path) : path_(path), input_path_(input_path) {}

FileSink::FileSink(const char* path, int input_descriptor) : path_(path), input_descriptor_(input_descriptor) {}

FileSink::~FileSink() { discard(); }

bool FileSink::open() {
    if (path_ == nullptr) return false;
    errno = 0;
    const bool opened = open_output();
    if (!opened && !is_input_) error_ = errno;
    return opened;
}

bool FileSink::open_output() {
    const FileId input = input_path_ != nullptr ? id_of_input(input_path_) : id_of_descriptor(input_descriptor_);
    if (is_dash(path_)) {
        if (same_file(id_of_descriptor(STDOUT_FILENO), input)) {
            is_input_ = true;
            return false;
        }
        return open_direct(STDOUT_FILENO, false);
    }
    struct stat st {};
    const bool exists = stat(path_, &st) == 0;
    // A name too long for the file system, and symbolic links that lead
    // round in a loop, are refused before anything is made: the one could
    // never be renamed into, the other would be replaced by a file.
    if (!exists && (errno == ENAMETOOLONG || errno == ELOOP)) return false;
    if (exists && same_file(id_of(st), input)) {
        is_input_ = true;
        return false;
    }
    if (!exists || S_ISREG(st.st_mode)) {
        const std::string name = final_name(path_);
        struct stat at_name {};
        // A link that does not lead by name to the file it opens (one in
        // /proc to a file since removed): written in place, as it is.
        const bool by_name = !exists || (stat(name.c_str(), &at_name) == 0 && same_file(id_of(at_name), id_of(st)));
        if (by_name) return open_replacement(name, exists ? &st : nullptr);
        const int fd = ::open(path_, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        return fd >= 0 && open_direct(fd, true);
    }
    const int fd = ::open(path_, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (same_file(id_of_descriptor(fd), input)) {
        ::close(fd);
        is_input_ = true;
        return false;
    }
    return open_direct(fd, true);
}

bool FileSink::open_replacement(const std::string& name, const void* existing) {
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    target_name_ = slash == std::string::npos ? name : name.substr(slash + 1);
    if (target_name_.empty()) {
        errno = name.empty() ? ENOENT : EISDIR;  // a name ending in a slash names a directory
        return false;
    }
#ifdef O_PATH
    constexpr int dir_access = O_PATH;
#else
    constexpr int dir_access = O_RDONLY;
#endif
    dir_fd_ = ::open(dir.c_str(), dir_access | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return false;
    // The longest name the directory's file system takes: a longer one
    // could never be renamed into.
    const long longest_name = fpathconf(dir_fd_, _PC_NAME_MAX);
    if (longest_name > 0 && target_name_.size() > static_cast<std::size_t>(longest_name)) {
        errno = ENAMETOOLONG;
        return false;
    }
    unsigned create_mode = 0666;
    if (existing != nullptr) {
        const auto* st = static_cast<const struct stat*>(existing);
        // A file the user may not write stays refused, as it was when the
        // file itself was opened for writing.
        if (faccessat(dir_fd_, target_name_.c_str(), W_OK, 0) != 0) return false;
        // In a sticky directory (such as /tmp) only the owner of a file, or
        // of the directory, may rename over it: another user's file that
        // this user may write is written in place, as the shell writes it.
        struct stat folder {};
        const uid_t user = geteuid();
        if (fstat(dir_fd_, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && user != 0 && st->st_uid != user &&
            folder.st_uid != user) {
            const int fd = ::openat(dir_fd_, target_name_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
            return fd >= 0 && open_direct(fd, true);
        }
        keep_mode_ = true;
        mode_bits_ = st->st_mode & 07777;
        uid_ = st->st_uid;
        gid_ = st->st_gid;
        // Never readable by more users than the file it replaces.
        create_mode &= mode_bits_ | 0600;
    }
    fd_ = create_temporary(dir_fd_, create_mode, temp_name_);
    if (fd_ < 0) {
        temp_name_[0] = '\0';
        // A writable file in a directory the user may not write: no temporary
        // file can stand beside it, so it is replaced in place, as it always
        // was. A failure then leaves it empty rather than half written.
        if (existing != nullptr && (errno == EACCES || errno == EPERM)) {
            const int fd = ::openat(dir_fd_, target_name_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0) return open_direct(fd, true);
        }
        return false;
    }
    owns_fd_ = true;
    created_ = true;
    mode_ = Mode::replace;
    pending_place_ = hold_pending(dir_fd_, temp_name_);
    return true;
}

bool FileSink::open_direct(int fd, bool owned) {
    fd_ = fd;
    owns_fd_ = owned;
    created_ = true;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (isatty(fd) == 1) {
        // A MIDI file is binary: not a byte of it goes onto a screen. Every
        // write fails, so the conversion ends as a failed write.
        fault_ = Fault::terminal;
        failed_ = true;
        mode_ = Mode::stream;
        return true;
    }
    const int flags = fcntl(fd, F_GETFL);
    const bool appends = flags != -1 && (flags & O_APPEND) != 0;
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISREG(st.st_mode) && appends)) {
        mode_ = Mode::buffered;
        return true;
    }
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && !appends) {
        mode_ = Mode::seekable;
        start_ = static_cast<std::uint64_t>(at);
        truncate_on_failure_ = S_ISREG(st.st_mode);
    } else {
        mode_ = Mode::stream;
    }
    return true;
}

bool FileSink::write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error_ = errno;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileSink::write(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    if (mode_ != Mode::buffered) {
        failed_ = !write_all(data, size);
        return !failed_;
    }
    if (size > pipe_buffer_limit - buffered_) {
        fault_ = Fault::pipe_full;
        failed_ = true;
        return false;
    }
    if (buffered_ + size > capacity_) {
        std::size_t capacity = std::max<std::size_t>(capacity_, std::size_t{1} << 16);
        while (capacity < buffered_ + size) capacity *= 2;
        capacity = std::min(capacity, pipe_buffer_limit);
        void* grown = std::realloc(buffer_, capacity);
        if (grown == nullptr) {
            out_of_memory_ = true;
            failed_ = true;
            return false;
        }
        buffer_ = static_cast<std::uint8_t*>(grown);
        capacity_ = capacity;
    }
    std::memcpy(buffer_ + buffered_, data, size);
    buffered_ += size;
    return true;
}

bool FileSink::overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    bool done = false;
    if (mode_ == Mode::buffered) {
        done = offset <= buffered_ && size <= buffered_ - offset;
        if (done) std::memcpy(buffer_ + offset, data, size);
    } else if (mode_ == Mode::replace || mode_ == Mode::seekable) {
        done = true;
        for (std::uint64_t at = start_ + offset; size > 0 && done;) {
            const ssize_t n = pwrite(fd_, data, size, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            done = n > 0;
            if (done) {
                data += n;
                size -= static_cast<std::size_t>(n);
                at += static_cast<std::uint64_t>(n);
            }
        }
    }
    patched_ = done;
    failed_ = !done;
    return done;
}

bool FileSink::close() {
    if (mode_ == Mode::none) {
        discard();
        return true;
    }
    bool complete = !failed_ && patched_;
    if (complete && mode_ == Mode::buffered) complete = write_all(buffer_, buffered_);
    if (complete && mode_ == Mode::replace) {
        // Where the user may keep them, the owner and the permission bits of
        // the file replaced; writing may have cleared set-user-ID bits.
        if (keep_mode_) {
            if (fchown(fd_, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
                // Another owner cannot be kept: the file is the user's.
            }
            fchmod(fd_, static_cast<mode_t>(mode_bits_));
        }
        const int closed = ::close(fd_);
        fd_ = -1;
        complete = closed == 0 && rename_into_place();
        if (!complete) error_ = errno;
    }
    if (complete && owns_fd_ && fd_ >= 0) {
        complete = ::close(fd_) == 0;
        if (!complete) error_ = errno;
        fd_ = -1;
    }
    if (!complete && truncate_on_failure_ && fd_ >= 0 && ftruncate(fd_, static_cast<off_t>(start_)) != 0) {
        // The output stays as the failed write left it.
    }
    discard();
    return complete;
}

// The complete temporary file takes the place of the old one. The signals
// that end the program wait for the rename: one that comes before it still
// leaves the old file as it was, and one that comes with or after it finds
// the new file in place and no longer ends the conversion.
bool FileSink::rename_into_place() {
    const sigset_t ending = ending_signal_set();
    sigset_t before;
    const bool blocked = pthread_sigmask(SIG_BLOCK, &ending, &before) == 0;
    const bool renamed = renameat(dir_fd_, temp_name_, dir_fd_, target_name_.c_str()) == 0;
    const int error = errno;
    if (renamed) {
        temp_name_[0] = '\0';
        release_pending(pending_place_);
        pending_place_ = -1;
        if (run_end.one_output.load() != 0) run_end.in_place.store(1);
    }
    if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return renamed;
}

// Closes what is still open, removes a temporary file not renamed, and lets
// go of the buffer.
void FileSink::discard() {
    if (fd_ >= 0 && owns_fd_) ::close(fd_);
    fd_ = -1;
    if (temp_name_[0] != '\0') unlinkat(dir_fd_, temp_name_, 0);
    temp_name_[0] = '\0';
    release_pending(pending_place_);
    pending_place_ = -1;
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
    std::free(buffer_);
    buffer_ = nullptr;
    buffered_ = 0;
    capacity_ = 0;
    mode_ = Mode::none;
}

// The bytes of a scratch file, from `offset` on, after what the output has
// been written: copied by the system from file to file, where the output is
// a file and the system can (not across file systems on older kernels).
Scratch::Copy FileSink::copy_from(int fd, std::uint64_t offset, std::uint64_t size) {
#ifdef __linux__
    if (failed_) return Scratch::Copy::failed;
    if (mode_ != Mode::replace && mode_ != Mode::seekable) return Scratch::Copy::unable;
    auto from = static_cast<off_t>(offset);
    bool first = true;
    while (size > 0) {
        constexpr std::uint64_t most = std::uint64_t{1} << 30;
        const ssize_t n = copy_file_range(fd, &from, fd_, nullptr, static_cast<std::size_t>(std::min(size, most)), 0);
        if (n < 0 && errno == EINTR) continue;
        // Refused before a byte was copied: a system or a pair of files
        // that cannot, and the bytes take the program's way.
        if (n < 0 && first &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EBADF)) {
            return Scratch::Copy::unable;
        }
        if (n <= 0) {
            if (n < 0) error_ = errno;
            failed_ = true;
            return Scratch::Copy::failed;
        }
        first = false;
        size -= static_cast<std::uint64_t>(n);
    }
    return Scratch::Copy::done;
#else
    (void)fd;
    (void)offset;
    (void)size;
    return Scratch::Copy::unable;
#endif
}

// A temporary file in a directory, removed with the scratch, and by the
// signals while it exists.
class FileSink::ScratchFile final : public Scratch {
public:
    // `owner` is the output it was made for: it gets the system's reason
    // when a write fails, as its own failures give theirs, and can take the
    // bytes straight from the file.
    explicit ScratchFile(FileSink* owner) : owner_(owner), error_(&owner->error_) {}
    ~ScratchFile() override {
        if (fd_ >= 0) ::close(fd_);
        if (name_[0] != '\0') unlinkat(dir_, name_, 0);
        release_pending(place_);
        if (dir_ >= 0) ::close(dir_);
    }

    // Takes `dir` (a descriptor of the directory, closed with the scratch).
    bool create(int dir) {
        dir_ = dir;
        if (dir_ < 0) return false;
        fd_ = create_temporary(dir_, 0600, name_, true);
        if (fd_ < 0) {
            name_[0] = '\0';
            return false;
        }
        place_ = hold_pending(dir_, name_);
        return true;
    }

    bool write(const std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t n = pwrite(fd_, data, size, static_cast<off_t>(written_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                *error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
            written_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        for (;;) {
            const ssize_t n = pread(fd_, data, size, static_cast<off_t>(read_));
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) read_ += static_cast<std::uint64_t>(n);
            return n;
        }
    }

    Copy copy_to(Sink& sink, std::uint64_t size) override {
        if (&sink != owner_) return Copy::unable;
        const Copy copy = owner_->copy_from(fd_, read_, size);
        if (copy == Copy::done) read_ += size;
        return copy;
    }

private:
    FileSink* owner_;
    int* error_;
    int dir_ = -1;
    int fd_ = -1;
    char name_[32] = {};
    int place_ = -1;
    std::uint64_t written_ = 0;
    std::uint64_t read_ = 0;
};

namespace {

int open_directory(const char* path) {
#ifdef O_PATH
    constexpr int dir_access = O_PATH;
#else
    constexpr int dir_access = O_RDONLY;
#endif
    return ::open(path, dir_access | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<Scratch> FileSink::scratch() {
    int dir = -1;
    if (dir_fd_ >= 0) {
        dir = fcntl(dir_fd_, F_DUPFD_CLOEXEC, 0);
    } else if (!is_dash(path_)) {
        const std::string name = final_name(path_);
        const std::size_t slash = name.rfind('/');
        dir = open_directory(slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash).c_str());
    }
    auto file = std::make_unique<ScratchFile>(this);
    if (file->create(dir)) return file;
    // A directory the user may not write (/dev for a device): the scratch
    // goes where temporary files go.
    auto elsewhere = std::make_unique<ScratchFile>(this);
    if (elsewhere->create(open_directory("/tmp"))) return elsewhere;
    return nullptr;
}

namespace {

// A sound log read from a file descriptor. A FIFO is opened without waiting
// for a writer, so that it can be compared with the output first; its reads
// then wait for data (or for the end) the way a blocking open would have.
class DescriptorSource final : public Source {
public:
    DescriptorSource(int fd, bool wait_for_writer)
        : fd_(fd), wait_for_writer_(wait_for_writer), start_(lseek(fd, 0, SEEK_CUR)) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        if (wait_for_writer_) {
            pollfd p{fd_, POLLIN, 0};
            while (poll(&p, 1, -1) < 0) {
                if (errno != EINTR) return fail();
            }
        }
        for (;;) {
            const ssize_t n = ::read(fd_, data, size);
            if (n >= 0) return n;
            if (errno != EINTR) return fail();
        }
    }
    // A file, or anything else that seeks: standard input redirected from a
    // file is read again from where it stood.
    bool rewind() override { return start_ >= 0 && lseek(fd_, start_, SEEK_SET) == start_; }
    // The system's error number of the first read that failed, else 0.
    int error() const { return error_; }

private:
    std::ptrdiff_t fail() {
        if (error_ == 0) error_ = errno;
        return -1;
    }

    int fd_;
    bool wait_for_writer_;
    off_t start_;  // -1 for a pipe, a FIFO or a terminal
    int error_ = 0;
};

// The input of convert_file, open for reading.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() {
        if (owned_) ::close(fd_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens without waiting: a FIFO without a writer, or a terminal, could
    // otherwise keep the program waiting for ever, for instance for itself.
    bool open(const char* path) {
        errno = 0;
        if (is_dash(path)) {
            fd_ = STDIN_FILENO;
        } else {
            fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) return false;
            owned_ = true;
        }
        struct stat st {};
        if (fstat(fd_, &st) != 0) return false;
        id_ = id_of(st);
        regular_ = S_ISREG(st.st_mode);
        fifo_ = owned_ && S_ISFIFO(st.st_mode);
        if (owned_) {
            const int flags = fcntl(fd_, F_GETFL);
            if (flags == -1 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == -1) return false;
        }
        return true;
    }

    int fd() const { return fd_; }
    const FileId& id() const { return id_; }
    bool regular() const { return regular_; }
    bool fifo() const { return fifo_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    FileId id_;
    bool regular_ = false;
    bool fifo_ = false;
};

}  // namespace

bool names_standard_output(const char* path) {
    return is_dash(path) || same_file(id_of_output(path), id_of_descriptor(STDOUT_FILENO));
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

std::string file_stem(const char* path) {
    std::string name = path;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

Status convert_file(const char* input_path, const char* output_path, const Options& options, Report* report) {
    if (!options_valid(options)) return Status::bad_options;
    if (input_path == nullptr) return Status::cannot_open_input;
    if (output_path == nullptr) return Status::cannot_create_output;
    // -tracks: the input's name names the first track where the input has none.
    Options named = options;
    const std::string stem = file_stem(input_path);
    if (named.tracks && named.title == nullptr && !is_dash(input_path)) named.title = stem.c_str();
    const SignalScope signals;
    InputFile input;
    if (!input.open(input_path)) {
        if (report != nullptr) report->input_error = errno;
        return Status::cannot_open_input;
    }
    // Reading an input that is not a regular file can wait for ever, for a
    // writer or a typist: one that is also the output is refused at once.
    if (!input.regular() && same_file(id_of_output(output_path), input.id())) return Status::output_is_input;
    try {
        DescriptorSource source(input.fd(), input.fifo());
        FileSink sink(output_path, input.fd());
        Status status = convert(source, sink, named, report);
        sink.close();
        if (report != nullptr) {
            report->input_error = source.error();
            if (status == Status::cannot_create_output || status == Status::write_failed) {
                report->output_error = sink.error();
                if (sink.fault() != Fault::none) report->fault = sink.fault();
            }
        }
        if (status == Status::cannot_create_output && sink.is_input()) status = Status::output_is_input;
        if (status == Status::write_failed && sink.out_of_memory()) status = Status::out_of_memory;
        return status;
    } catch (const std::bad_alloc&) {
        // Everything the conversion made is gone with its stack.
        return Status::out_of_memory;
    }
}

}  // namespace regtune
