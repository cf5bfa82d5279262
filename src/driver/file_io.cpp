// Sources and sinks over memory, C streams, C++ streams and files, and the
// conversion of one file into another.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>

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

std::ptrdiff_t FileSource::read(std::uint8_t* data, std::size_t size) {
    const std::size_t count = std::fread(data, 1, size, file_);
    if (count == 0 && std::ferror(file_)) return -1;
    return static_cast<std::ptrdiff_t>(count);
}

bool FileSource::rewind() {
    if (std::fseek(file_, 0, SEEK_SET) != 0) return false;
    std::clearerr(file_);
    return true;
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

FileSink::~FileSink() {
    if (file_ != nullptr) std::fclose(file_);
}

bool FileSink::open() {
    // Creating the output truncates it, so it must not be the input itself,
    // whether by the same name, another name or a link.
    std::error_code error;
    if (std::filesystem::equivalent(path_, input_path_, error)) {
        is_input_ = true;
        return false;
    }
    file_ = std::fopen(path_, "wb");
    if (file_ == nullptr) return false;
    created_ = true;
    // The writer hands over large blocks; let them go straight to the file.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

bool FileSink::write(const std::uint8_t* data, std::size_t size) { return std::fwrite(data, 1, size, file_) == size; }

bool FileSink::overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fwrite(data, 1, size, file_) == size;
}

bool FileSink::close() {
    if (file_ == nullptr) return true;
    const bool flushed = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return flushed && closed;
}

namespace {

// Removes an incomplete output. Through a symbolic link it is the file written
// that goes, not the link.
void remove_if_regular(const char* path) {
    std::error_code error;
    std::filesystem::path written = std::filesystem::canonical(path, error);
    if (error) return;
    if (std::filesystem::is_regular_file(written, error)) std::filesystem::remove(written, error);
}

}  // namespace

Status convert_file(const char* input_path, const char* output_path, const Options& options, Report* report) {
    if (!options_valid(options)) return Status::bad_options;
    std::FILE* input = std::fopen(input_path, "rb");
    if (input == nullptr) return Status::cannot_open_input;
    std::setvbuf(input, nullptr, _IONBF, 0);
    FileSource source(input);
    FileSink sink(output_path, input_path);
    Status status = convert(source, sink, options, report);
    std::fclose(input);
    sink.close();
    if (status == Status::cannot_create_output && sink.is_input()) status = Status::output_is_input;
    if ((status == Status::write_failed || status == Status::read_failed) && sink.created()) {
        remove_if_regular(output_path);
    }
    return status;
}

}  // namespace regtune
