// A new file that takes the place of the file a path names only once it is
// complete: it is written under a temporary name beside that file and
// renamed over it at the end, with the old file's owner and permission bits.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "driver/signals.h"

namespace regtune {

// The name a path ends at once its symbolic links are followed, relative
// ones from the directory of the link: the file that a replacement takes the
// place of, so that the links stay links.
std::string final_name(const char* path);

// The directory of a file's name: "." for a name without one.
std::string directory_of(const std::string& name);

// A descriptor of the directory at `path`, to make files in; -1 on failure.
int open_directory(const char* path);

class Replacement {
public:
    Replacement() = default;
    ~Replacement() { discard(); }
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    enum class Opened {
        temporary,  // a temporary file, for rename_into_place()
        in_place,   // no temporary file can replace it: the file itself, emptied, as the shell's ">" opens it
        refused,    // nothing made; errno says why
    };
    // Prepares the replacement of the file at `name` (a final name), of which
    // `existing` is the status, or nullptr where there is none yet. Gives the
    // descriptor to write in `fd`, unless refused. `open_flags` (O_NOFOLLOW)
    // are added where the file itself is opened in place.
    Opened open(const std::string& name, const struct stat* existing, int& fd, int open_flags = 0);

    // Where the user may keep them, the owner and the permission bits of the
    // file replaced onto the temporary file open at `fd`; writing may have
    // cleared its set-user-ID bits.
    void keep_owner_and_mode(int fd) const;
    // The temporary file, complete and closed, takes the place of the old
    // one; errno says why it did not.
    bool rename_into_place();
    // Removes a temporary file not renamed, and closes the directory.
    void discard();

    // The directory of the file replaced, open; -1 before open().
    int directory() const { return dir_fd_; }

private:
    int dir_fd_ = -1;
    char temp_name_[temporary_name_size] = {};
    std::string target_name_;  // the name in dir_fd_ that the temporary file replaces
    unsigned mode_bits_ = 0;
    bool keep_mode_ = false;
    std::uint64_t uid_ = 0;
    std::uint64_t gid_ = 0;
    TempFileGuard guard_;
};

}  // namespace regtune
