/*
 * Looks up a file's device and inode by descriptor or by path; a failed lookup gives an unknown
 * id, which matches nothing.
 */
#include "driver/file_identity.h"

#include <unistd.h>

#include "driver/file_io.h"

namespace regtune {

FileId id_of_descriptor(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? id_of(st) : FileId{};
}

FileId id_of_path(const char* path, int dash) {
    if (is_dash(path)) return id_of_descriptor(dash);
    struct stat st {};
    return stat(path, &st) == 0 ? id_of(st) : FileId{};
}

bool names_standard_output(const char* path) {
    // With standard output closed its id is unknown, so only "-" gives true.
    return is_dash(path) || same_file(id_of_path(path, STDOUT_FILENO), id_of_descriptor(STDOUT_FILENO));
}

}  // namespace regtune
