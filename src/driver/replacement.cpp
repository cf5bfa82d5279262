#include "driver/replacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace regtune {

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

std::string directory_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

int open_directory(const char* path) {
#ifdef O_PATH
    constexpr int dir_access = O_PATH;
#else
    constexpr int dir_access = O_RDONLY;
#endif
    return ::open(path, dir_access | O_DIRECTORY | O_CLOEXEC);
}

Replacement::Opened Replacement::open(const std::string& name, const struct stat* existing, int& fd, int open_flags) {
    const std::size_t slash = name.rfind('/');
    target_name_ = slash == std::string::npos ? name : name.substr(slash + 1);
    if (target_name_.empty()) {
        errno = name.empty() ? ENOENT : EISDIR;  // a name ending in a slash names a directory
        return Opened::refused;
    }
    dir_fd_ = open_directory(directory_of(name).c_str());
    if (dir_fd_ < 0) return Opened::refused;
    // The longest name the directory's file system takes: a longer one
    // could never be renamed into.
    const long longest_name = fpathconf(dir_fd_, _PC_NAME_MAX);
    if (longest_name > 0 && target_name_.size() > static_cast<std::size_t>(longest_name)) {
        errno = ENAMETOOLONG;
        return Opened::refused;
    }
    unsigned create_mode = 0666;
    if (existing != nullptr) {
        // A file the user may not write stays refused, as it was when the
        // file itself was opened for writing.
        if (faccessat(dir_fd_, target_name_.c_str(), W_OK, 0) != 0) return Opened::refused;
        // In a sticky directory (such as /tmp) only the owner of a file, or
        // of the directory, may rename over it: another user's file that
        // this user may write is written in place, as the shell writes it.
        struct stat folder {};
        const uid_t user = geteuid();
        if (fstat(dir_fd_, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && user != 0 && existing->st_uid != user &&
            folder.st_uid != user) {
            fd = ::openat(dir_fd_, target_name_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | open_flags);
            return fd >= 0 ? Opened::in_place : Opened::refused;
        }
        keep_mode_ = true;
        mode_bits_ = existing->st_mode & 07777;
        uid_ = existing->st_uid;
        gid_ = existing->st_gid;
        // Never readable by more users than the file it replaces.
        create_mode &= mode_bits_ | 0600;
    }
    fd = guard_.create(dir_fd_, create_mode, temp_name_, false);
    if (fd < 0) {
        // A writable file in a directory the user may not write: no temporary
        // file can stand beside it, so it is replaced in place, as it always
        // was. A failure then leaves it empty rather than half written.
        if (existing != nullptr && (errno == EACCES || errno == EPERM)) {
            fd = ::openat(dir_fd_, target_name_.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC | open_flags);
            if (fd >= 0) return Opened::in_place;
        }
        return Opened::refused;
    }
    return Opened::temporary;
}

void Replacement::keep_owner_and_mode(int fd) const {
    if (!keep_mode_) return;
    if (fchown(fd, static_cast<uid_t>(uid_), static_cast<gid_t>(gid_)) != 0) {
        // Another owner cannot be kept: the file is the user's.
    }
    fchmod(fd, static_cast<mode_t>(mode_bits_));
}

bool Replacement::rename_into_place() {
    const bool renamed = guard_.rename_into_place(dir_fd_, temp_name_, target_name_.c_str());
    if (renamed) temp_name_[0] = '\0';
    return renamed;
}

void Replacement::discard() {
    if (temp_name_[0] != '\0') unlinkat(dir_fd_, temp_name_, 0);
    temp_name_[0] = '\0';
    guard_.release();
    if (dir_fd_ >= 0) ::close(dir_fd_);
    dir_fd_ = -1;
}

}  // namespace regtune
