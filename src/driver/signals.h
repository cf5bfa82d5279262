// The signals that end the process, while files are being written: they
// remove the temporary files first, so that none is left behind, and a new
// file that has been renamed into place is never lost to them. The program's
// own handling is end_on_signals() (driver/file_io.h); convert_file's is a
// SignalScope around one conversion.
#pragma once

#include <csignal>
#include <cstddef>

namespace regtune {

// Room for a temporary file's name, its terminating zero included.
constexpr std::size_t temporary_name_size = 32;

struct PendingRemoval;

// A temporary file that the signals ending the process remove while the
// guard holds it: an output's new file, or a scratch file beside it. The
// handlers can reach nothing but static storage, so the files held are in a
// table of the process that grows, a part at a time, before the file that
// needs a new place is made; a part is never given back, only its places
// are. A file is made only with its place taken, and no file is made once
// a signal has begun to end the process: the handler waits for the files
// being made at that moment, then removes every file held.
class TempFileGuard {
public:
    TempFileGuard() = default;
    ~TempFileGuard() { release(); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    // Creates a file of a name no other file in `dir` has
    // (".regtune-XXXXXXXX.tmp", written into `name`), open for writing (and
    // reading, with `readable`), and holds it. `dir` must stay open until
    // the guard lets go of the file. -1, with errno, when it cannot be made:
    // no place for it (ENOMEM), or a signal is ending the process (EINTR).
    int create(int dir, unsigned mode, char (&name)[temporary_name_size], bool readable);
    // The signals no longer remove the file: it has been removed or renamed.
    void release();
    // Renames the held file `name` over `target` in `dir`. The signals that
    // end the process wait for the rename: one that comes before it leaves
    // the old file as it was, and one that comes with or after it finds the
    // new file in place, released from the guard, and (where the process
    // writes one output) no longer ends the conversion. errno says why a
    // rename failed.
    bool rename_into_place(int dir, const char* name, const char* target);

private:
    PendingRemoval* place_ = nullptr;  // the file's place in the table
};

// The signal handling of convert_file, for the time of its conversions:
// only the signals left at their default action are taken over, by the
// first scope to begin, and given back when the last one ends, so that
// conversions on several threads keep their temporary files safe however
// they end. A signal that came once every conversion's new file was in
// place is held, and raised when the last scope ends.
class SignalScope {
public:
    SignalScope();
    ~SignalScope();
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

    // How many signals end the process and remove the temporary files.
    static constexpr std::size_t ending_signal_count = 10;
};

}  // namespace regtune
