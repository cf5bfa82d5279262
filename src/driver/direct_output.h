// A MIDI file written straight into an open descriptor, the way the kind of
// output asks: one that can seek gets its track length patched in place; a
// pipe, FIFO or socket, or a file opened for appending, gets the whole file
// at the end from a buffer in memory; a terminal takes no byte; any other
// output is written as a stream and fails at the track length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "regtune/regtune.h"

namespace regtune {

class DirectOutput {
public:
    DirectOutput() = default;
    ~DirectOutput() { discard(); }
    DirectOutput(const DirectOutput&) = delete;
    DirectOutput& operator=(const DirectOutput&) = delete;

    // Takes `fd` (closed here when `owned`) and finds how it is written:
    // false when the system cannot say what it is.
    bool open(int fd, bool owned);
    // Takes a file of its own, new and empty, that can seek (a temporary file).
    void open_new_file(int fd);

    bool write(const std::uint8_t* data, std::size_t size);
    // False, failing as a write past it does, when a file of `size` bytes
    // would not fit in a pipe's buffer.
    bool fits(std::uint64_t size);
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    // The bytes of the file `fd`, from `offset` on, after what has been
    // written, copied by the system from file to file where it can.
    Scratch::Copy copy_from(int fd, std::uint64_t offset, std::uint64_t size);

    // True when every write went through and the track length was written.
    bool complete() const { return !failed_ && patched_; }
    // Writes out what is held, then closes what is owned: false when the
    // file is not complete. A regular file written in place that is not
    // complete is cut back to where the MIDI file started.
    bool close();
    // Closes what is still open and lets go of the buffer.
    void discard();

    // The descriptor being written, or -1.
    int descriptor() const { return fd_; }

    // Why a write or the close failed: the system's error number, else 0;
    // and a fault the system gave no number for. A scratch file of the
    // output tells its failures here too.
    int error() const { return error_; }
    void note_error(int error) { error_ = error; }
    Fault fault() const { return fault_; }
    // True when memory for the buffer ran out.
    bool out_of_memory() const { return out_of_memory_; }

    // The most a pipe's MIDI file may hold: 16 MiB.
    static constexpr std::size_t pipe_buffer_limit = std::size_t{16} << 20;

private:
    enum class Kind { none, seekable, buffered, stream };
    bool write_all(const std::uint8_t* data, std::size_t size);

    Kind kind_ = Kind::none;
    int fd_ = -1;
    bool owns_fd_ = false;
    std::uint64_t start_ = 0;  // where the file starts in a seekable output
    std::uint8_t* buffer_ = nullptr;
    std::size_t buffered_ = 0;
    std::size_t capacity_ = 0;
    bool truncate_on_failure_ = false;  // a regular file written in place
    bool patched_ = false;              // the track length has been written
    bool failed_ = false;               // a write failed
    bool out_of_memory_ = false;
    int error_ = 0;
    Fault fault_ = Fault::none;
};

}  // namespace regtune
