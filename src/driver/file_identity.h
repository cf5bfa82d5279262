// What a file is, whatever names it: its device and inode. The output is
// compared with the input by it, so that a conversion never writes the file
// it reads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace regtune {

// "-": standard input as an input, standard output as an output.
inline bool is_dash(const char* path) { return path[0] == '-' && path[1] == '\0'; }

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool known = false;
};

inline FileId id_of(const struct stat& st) { return {st.st_dev, st.st_ino, true}; }

// False when either is not known.
inline bool same_file(const FileId& a, const FileId& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

FileId id_of_descriptor(int fd);

// The file at `path`, following links; "-" is the file open at the
// descriptor `dash` (standard input for an input, standard output for an
// output).
FileId id_of_path(const char* path, int dash);

}  // namespace regtune
