#include "driver/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/file_identity.h"
#include "driver/signals.h"
#include "input/input_kind.h"

namespace regtune {

namespace {

// What an existing regular file is by its first bytes, when it is music
// this program reads. A file that cannot be read is taken as no music.
Fault music_kind(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Fault::none;
    unsigned char head[4] = {};
    ssize_t got = 0;
    while (got < 4) {
        const ssize_t n = ::read(fd, head + got, sizeof head - static_cast<std::size_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += n;
    }
    ::close(fd);
    switch (input_kind(head, static_cast<std::size_t>(got))) {
    case InputKind::sound_log: return Fault::output_sound_log;
    case InputKind::vgm: return Fault::output_vgm;
    case InputKind::vgz: return Fault::output_vgz;
    case InputKind::other: break;
    }
    return Fault::none;
}

}  // namespace

FileSink::FileSink(const char* path, const char* input_path) : path_(path), input_path_(input_path) {}

FileSink::FileSink(const char* path, int input_descriptor) : path_(path), input_descriptor_(input_descriptor) {}

FileSink::~FileSink() { discard(); }

bool FileSink::open() {
    if (path_ == nullptr) return false;
    errno = 0;
    const bool opened = open_output();
    if (!opened && !is_input_ && music_ == Fault::none) open_error_ = errno;
    return opened;
}

bool FileSink::open_output() {
    const FileId input =
        input_path_ != nullptr ? id_of_path(input_path_, STDIN_FILENO) : id_of_descriptor(input_descriptor_);
    if (is_dash(path_)) {
        if (same_file(id_of_descriptor(STDOUT_FILENO), input)) {
            is_input_ = true;
            return false;
        }
        return output_.open(STDOUT_FILENO, false);
    }
    struct stat st {};
    if (refuse_links_ && lstat(path_, &st) == 0 && S_ISLNK(st.st_mode)) {
        fault_ = Fault::output_is_link;
        errno = 0;
        return false;
    }
    const bool exists = stat(path_, &st) == 0;
    // A name too long for the file system, and symbolic links that lead
    // round in a loop, are refused before anything is made: the one could
    // never be renamed into, the other would be replaced by a file.
    if (!exists && (errno == ENAMETOOLONG || errno == ELOOP)) return false;
    if (exists && same_file(id_of(st), input)) {
        is_input_ = true;
        return false;
    }
    if (exists && S_ISREG(st.st_mode)) {
        music_ = music_kind(path_);
        if (music_ != Fault::none) return false;
    }
    if (!exists || S_ISREG(st.st_mode)) {
        // Where links are refused, the path itself: a link made there since
        // it was looked at is replaced, not followed.
        const std::string name = refuse_links_ ? std::string(path_) : final_name(path_);
        struct stat at_name {};
        // A link that does not lead by name to the file it opens (one in
        // /proc to a file since removed): written in place, as it is.
        const bool by_name = !exists || (stat(name.c_str(), &at_name) == 0 && same_file(id_of(at_name), id_of(st)));
        if (by_name) return open_replacement(name, exists ? &st : nullptr);
        const int fd = ::open(path_, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | no_follow());
        return fd >= 0 && output_.open(fd, true);
    }
    const int fd = ::open(path_, O_WRONLY | O_NOCTTY | O_CLOEXEC | no_follow());
    if (fd < 0) return false;
    if (same_file(id_of_descriptor(fd), input)) {
        ::close(fd);
        is_input_ = true;
        return false;
    }
    return output_.open(fd, true);
}

bool FileSink::open_replacement(const std::string& name, const struct stat* existing) {
    int fd = -1;
    switch (replacement_.open(name, existing, fd, no_follow())) {
    case Replacement::Opened::temporary:
        output_.open_new_file(fd);
        replacing_ = true;
        return true;
    case Replacement::Opened::in_place: return output_.open(fd, true);
    case Replacement::Opened::refused: break;
    }
    return false;
}

bool FileSink::write(const std::uint8_t* data, std::size_t size) { return output_.write(data, size); }

bool FileSink::overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    return output_.overwrite(offset, data, size);
}

// A replacement takes the path only once it is complete and closed.
bool FileSink::close() {
    bool complete = true;
    if (!replacing_) {
        complete = output_.close();
    } else {
        complete = output_.complete();
        if (complete) {
            replacement_.keep_owner_and_mode(output_.descriptor());
            complete = output_.close();
        }
        if (complete) {
            complete = replacement_.rename_into_place();
            if (!complete) output_.note_error(errno);
        }
    }
    discard();
    return complete;
}

Status FileSink::settle(Status status, Report* report) const {
    if (report != nullptr && (status == Status::cannot_create_output || status == Status::write_failed)) {
        report->output_error = error();
        if (fault() != Fault::none) report->fault = fault();
    }
    if (status == Status::cannot_create_output && is_input_) return Status::output_is_input;
    if (status == Status::write_failed && out_of_memory()) return Status::out_of_memory;
    return status;
}

void FileSink::discard() {
    output_.discard();
    replacement_.discard();
    replacing_ = false;
}

// A temporary file in a directory, removed with the scratch, and by the
// signals while it exists.
class FileSink::ScratchFile final : public Scratch {
public:
    // `owner` is the output it was made for: it gets the system's reason
    // when a write fails, as its own failures give theirs, and can take the
    // bytes straight from the file.
    explicit ScratchFile(FileSink* owner) : owner_(owner) {}
    ~ScratchFile() override {
        if (fd_ >= 0) ::close(fd_);
        if (name_[0] != '\0') unlinkat(dir_, name_, 0);
        guard_.release();
        if (dir_ >= 0) ::close(dir_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Takes `dir` (a descriptor of the directory, closed with the scratch).
    bool create(int dir) {
        dir_ = dir;
        if (dir_ < 0) return false;
        fd_ = guard_.create(dir_, 0600, name_, true);
        return fd_ >= 0;
    }

    bool write(const std::uint8_t* data, std::size_t size) override {
        while (size > 0) {
            const ssize_t n = pwrite(fd_, data, size, static_cast<off_t>(written_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                owner_->output_.note_error(n < 0 ? errno : ENOSPC);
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
        const Copy copy = owner_->output_.copy_from(fd_, read_, size);
        if (copy == Copy::done) read_ += size;
        return copy;
    }

private:
    FileSink* owner_;
    int dir_ = -1;
    int fd_ = -1;
    char name_[temporary_name_size] = {};
    TempFileGuard guard_;
    std::uint64_t written_ = 0;
    std::uint64_t read_ = 0;
};

// A scratch for tracks that have nowhere to go: its first write fails,
// and the output says why.
class UnmadeScratch final : public Scratch {
public:
    bool write(const std::uint8_t* /*data*/, std::size_t /*size*/) override { return false; }
    std::ptrdiff_t read(std::uint8_t* /*data*/, std::size_t /*size*/) override { return -1; }
};

std::unique_ptr<Scratch> FileSink::scratch() {
    int dir = -1;
    if (replacement_.directory() >= 0) {
        dir = fcntl(replacement_.directory(), F_DUPFD_CLOEXEC, 0);
    } else if (!is_dash(path_)) {
        // A regular file written in place; never a device's folder.
        struct stat st {};
        if (fstat(output_.descriptor(), &st) == 0 && S_ISREG(st.st_mode)) {
            dir = open_directory(directory_of(final_name(path_)).c_str());
        }
    }
    if (dir >= 0) {
        auto file = std::make_unique<ScratchFile>(this);
        if (file->create(dir)) return file;
    }
    // A directory the user may not write, and every output but a regular
    // file: the scratch goes where temporary files go.
    auto elsewhere = std::make_unique<ScratchFile>(this);
    if (elsewhere->create(open_directory("/tmp"))) return elsewhere;
    fault_ = Fault::no_scratch;
    return std::make_unique<UnmadeScratch>();
}

}  // namespace regtune
