// The sink of convert_file and of the runs of many files: a MIDI file
// written at a path without ever costing the user a file.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "driver/direct_output.h"
#include "driver/replacement.h"
#include "regtune/regtune.h"

namespace regtune {

// Writes the file at a path as convert_file (regtune/regtune.h) describes:
// a regular file, or a path where nothing exists yet, through a Replacement;
// anything else, and a file no temporary file can replace, as a DirectOutput.
// A temporary file that was not renamed is removed at close(), at the latest
// by the destructor.
//
// The output is refused when it is the input: the same device and inode as
// the input's open descriptor, or the file at `input_path`; and when it is
// an existing sound log, VGM or VGZ, which a MIDI file never replaces.
class FileSink final : public Sink {
public:
    FileSink(const char* path, const char* input_path);
    FileSink(const char* path, int input_descriptor);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    // A symbolic link at the path is refused (Fault::output_is_link), not
    // followed: for the outputs a run of many files names in its folder,
    // where a link could lead anywhere.
    void refuse_links() { refuse_links_ = true; }
    bool open() override;
    bool write(const std::uint8_t* data, std::size_t size) override;
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override;
    bool close() override;
    // A temporary file beside the output when it is a regular file (in its
    // directory), else in /tmp (standard output, a device), and in /tmp too
    // where none can be made beside it; removed when the scratch is
    // destroyed and by the signals that remove the output's. Where none can
    // be made at all, a scratch that fails at once, with its own fault: the
    // tracks never outgrow their memory.
    std::unique_ptr<Scratch> scratch() override;
    // A pipe takes a file of at most DirectOutput::pipe_buffer_limit bytes.
    bool fits(std::uint64_t size) override { return output_.fits(size); }
    // True when open() refused because the path is the input file.
    bool is_input() const { return is_input_; }
    // True when memory for the buffer of a pipe ran out.
    bool out_of_memory() const { return output_.out_of_memory(); }
    // Why open() or a write failed: the system's error number, else 0; and a
    // fault the system gave no number for (a terminal, a full pipe buffer).
    int error() const { return open_error_ != 0 ? open_error_ : output_.error(); }
    Fault fault() const { return music_ != Fault::none ? music_ : fault_ != Fault::none ? fault_ : output_.fault(); }
    // The status of a conversion into this sink as the caller reports it:
    // the system's reason of a failed creation or write, and the sink's
    // fault, put into `report` (when there is one); a refusal because the
    // path is the input made Status::output_is_input, and a write that ran
    // out of memory Status::out_of_memory.
    Status settle(Status status, Report* report) const;

private:
    class ScratchFile;
    bool open_output();
    bool open_replacement(const std::string& name, const struct stat* existing);
    void discard();
    // O_NOFOLLOW where links are refused: one made since the path was
    // looked at is not followed either.
    int no_follow() const { return refuse_links_ ? O_NOFOLLOW : 0; }

    const char* path_;
    const char* input_path_ = nullptr;
    int input_descriptor_ = -1;
    Replacement replacement_;
    DirectOutput output_;  // the temporary file's descriptor while replacing_, else the output's own
    bool replacing_ = false;
    bool is_input_ = false;
    Fault music_ = Fault::none;  // the existing output is music of this kind, and kept
    int open_error_ = 0;
    Fault fault_ = Fault::none;  // a link refused, or no scratch could be made
    bool refuse_links_ = false;
};

}  // namespace regtune
