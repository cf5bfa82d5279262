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

// A temporary file that the signals ending the process remove while the
// guard holds it: an output's new file, or a scratch file beside it. The
// handlers can reach nothing but static storage, so the files held are in a
// fixed table of the process; a file that finds the table full goes without.
class TempFileGuard {
public:
    TempFileGuard() = default;
    ~TempFileGuard() { release(); }
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

    // Holds the file `name` in the directory `dir`, which must stay open
    // until the guard lets go of it.
    void hold(int dir, const char (&name)[temporary_name_size]);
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
    int place_ = -1;  // the file's place in the table, or -1
};

// The signal handling of convert_file, for the time of one conversion: only
// the signals left at their default action are taken over, and given back
// at the end; one that came once the new file was in place is raised then.
class SignalScope {
public:
    SignalScope();
    ~SignalScope();
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

    // How many signals end the process and remove the temporary files.
    static constexpr std::size_t ending_signal_count = 10;

private:
    struct sigaction old_[ending_signal_count] {};
    bool taken_[ending_signal_count] = {};
    struct sigaction old_size_limit_ {};
    bool size_limit_taken_ = false;
};

}  // namespace regtune
