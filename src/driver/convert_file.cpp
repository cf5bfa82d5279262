// One file converted into another: the input opened so that it can be told
// apart from the output before a byte is read, and the conversion run under
// the signal handling that keeps the user's files whole.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "driver/file_identity.h"
#include "driver/file_io.h"
#include "driver/file_sink.h"
#include "driver/signals.h"
#include "regtune/regtune.h"

namespace regtune {

namespace {

// A sound log read from a file descriptor. A FIFO is opened without waiting
// for a writer, so that it can be compared with the output first; its reads
// then wait for data (or for the end) the way a blocking open would have.
class DescriptorSource final : public Source {
public:
    DescriptorSource(int fd, bool wait_for_writer, ReadMeter* meter)
        : fd_(fd), wait_for_writer_(wait_for_writer), start_(lseek(fd, 0, SEEK_CUR)), meter_(meter) {}
    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        if (wait_for_writer_) {
            pollfd p{fd_, POLLIN, 0};
            while (poll(&p, 1, -1) < 0) {
                if (errno != EINTR) return fail();
            }
        }
        for (;;) {
            const ssize_t n = ::read(fd_, data, size);
            if (n > 0 && meter_ != nullptr) meter_->read(data, static_cast<std::size_t>(n));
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
    ReadMeter* meter_;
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
        size_ = regular_ ? static_cast<std::uint64_t>(st.st_size) : 0;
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
    std::uint64_t size() const { return size_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    FileId id_;
    bool regular_ = false;
    bool fifo_ = false;
    std::uint64_t size_ = 0;  // a regular file's, else 0
};

}  // namespace

std::string file_stem(const char* path) {
    std::string name = path;
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    return name;
}

namespace {

Status convert_path(const char* input_path, const char* output_path, const Options& options, Report* report,
                    bool refuse_links, ReadMeter* meter) {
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
    if (!input.regular() && same_file(id_of_path(output_path, STDOUT_FILENO), input.id())) {
        return Status::output_is_input;
    }
    try {
        if (meter != nullptr) meter->start(input.size());
        DescriptorSource source(input.fd(), input.fifo(), meter);
        FileSink sink(output_path, input.fd());
        if (refuse_links) sink.refuse_links();
        Status status = convert(source, sink, named, report);
        sink.close();
        if (report != nullptr) report->input_error = source.error();
        return sink.settle(status, report);
    } catch (const std::bad_alloc&) {
        // Everything the conversion made is gone with its stack.
        return Status::out_of_memory;
    }
}

}  // namespace

Status convert_file(const char* input_path, const char* output_path, const Options& options, Report* report) {
    return convert_path(input_path, output_path, options, report, false, nullptr);
}

Status convert_file_metered(const char* input_path, const char* output_path, const Options& options, Report* report,
                            ReadMeter* meter) {
    return convert_path(input_path, output_path, options, report, false, meter);
}

Status convert_into_folder(const char* input_path, const char* output_path, const Options& options, Report* report,
                           ReadMeter* meter) {
    return convert_path(input_path, output_path, options, report, true, meter);
}

}  // namespace regtune
