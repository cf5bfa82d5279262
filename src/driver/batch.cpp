// Many conversions in one process: the inputs and the members of zip
// archives become a list of jobs, each with its output name, which worker
// threads take in turn. What each job has to say is printed in the order of
// the list, whatever the order the jobs finish in, so the messages are the
// same for any number of threads; so are the files, as each conversion is
// one of its own.
#include "driver/batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "driver/diagnostic_text.h"
#include "driver/file_io.h"
#include "driver/file_sink.h"
#include "driver/messages.h"
#include "driver/progress_line.h"
#include "input/input_kind.h"

namespace regtune {

namespace {

// A job: a file given, or one member of a zip archive given.
struct Job {
    std::string name;     // for messages: the path, or "archive:member"
    std::string path;     // the file, or the archive
    bool member = false;  // a member of the archive at `path`
    zip_uint64_t index = 0;
    std::string stem;       // the output's name without ".mid", after the folders of `subfolder`
    std::string subfolder;  // for a file found in a folder given: its folders below that one, or empty
    std::string output;     // the MIDI file's path
    // Set before the workers start: a job that fails at once, or a member
    // that is no sound file.
    int refused = 0;
    std::string refusal;
    bool skipped = false;
};

// What a job ended with.
struct Outcome {
    int status = 0;
    bool skipped = false;  // a member that is no sound file
    std::string messages;  // lines for the error stream
};

// A member of a zip archive read as it is inflated. The archive is opened
// by the source itself, so that each thread has its own; going back to the
// start opens the member again.
class ZipMemberSource final : public Source {
public:
    ZipMemberSource(const std::string& archive, zip_uint64_t index) : index_(index) {
        int error = 0;
        zip_ = zip_open(archive.c_str(), ZIP_RDONLY, &error);
        if (zip_ != nullptr) file_ = zip_fopen_index(zip_, index_, 0);
    }
    ~ZipMemberSource() override {
        if (file_ != nullptr) zip_fclose(file_);
        if (zip_ != nullptr) zip_discard(zip_);
    }
    ZipMemberSource(const ZipMemberSource&) = delete;
    ZipMemberSource& operator=(const ZipMemberSource&) = delete;

    bool opened() const { return file_ != nullptr; }

    std::ptrdiff_t read(std::uint8_t* data, std::size_t size) override {
        if (file_ == nullptr) return -1;
        const zip_int64_t n = zip_fread(file_, data, size);
        return n < 0 ? -1 : static_cast<std::ptrdiff_t>(n);
    }

    bool rewind() override {
        if (zip_ == nullptr) return false;
        if (file_ != nullptr) zip_fclose(file_);
        file_ = zip_fopen_index(zip_, index_, 0);
        return file_ != nullptr;
    }

private:
    zip_uint64_t index_;
    zip_t* zip_ = nullptr;
    zip_file_t* file_ = nullptr;
};

bool is_dash(const std::string& path) { return path == "-"; }

// A sound log, a VGM or a VGZ, by its first bytes.
bool is_sound_file(const std::uint8_t* head, std::size_t size) { return input_kind(head, size) != InputKind::other; }

// The last part of a path inside an archive, whatever separator it uses.
std::string last_part(const std::string& name) {
    const std::size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

std::string stem_of(const std::string& path) { return file_stem(last_part(path).c_str()); }

// The first bytes of a member, as many as there are up to `size`; -1 when
// it cannot be read.
std::ptrdiff_t peek_member(ZipMemberSource& source, std::uint8_t* head, std::size_t size) {
    if (!source.opened()) return -1;
    std::size_t got = 0;
    while (got < size) {
        const std::ptrdiff_t n = source.read(head + got, size - got);
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(got);
}

// The first bytes of the file at `path`, as many as there are up to
// `size`; -1 when it cannot be read.
std::ptrdiff_t peek_file(const std::string& path, std::uint8_t* head, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return -1;
    const std::size_t got = std::fread(head, 1, size, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return failed ? -1 : static_cast<std::ptrdiff_t>(got);
}

// The jobs of a folder: every sound log, VGM and VGZ in it and in the
// folders below, by their first bytes, in the order of their paths; other
// files are passed over with a note. Links to folders are not followed, so
// that no folder is walked twice, and the output folder is not walked.
void add_folder_jobs(const std::string& folder, const std::string& output_folder, std::vector<Job>& jobs) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path top = folder;
    std::vector<fs::path> files;
    std::vector<Job> unreadable;
    fs::recursive_directory_iterator walk(top, error);
    const auto refuse = [&unreadable](const std::string& name, const std::error_code& why) {
        Job j;
        j.name = name;
        j.path = name;
        j.refused = exit_status(Status::read_failed);
        j.refusal = "regtune: " + printable_name(name) + ": cannot be read: " + why.message() + "\n";
        unreadable.push_back(j);
    };
    if (error) refuse(folder, error);
    const bool walked = !error;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        std::error_code kind_error;
        if (entry.is_directory(kind_error)) {
            if (entry.is_symlink(kind_error) || fs::equivalent(entry.path(), output_folder, kind_error)) {
                walk.disable_recursion_pending();
            }
            continue;
        }
        files.push_back(entry.path());
    }
    // A folder below that cannot be read ends the walk: the files found stand.
    if (walked && error) refuse(folder, error);
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        Job job;
        job.name = file.string();
        job.path = job.name;
        const fs::path relative = file.lexically_relative(top);
        job.subfolder = relative.parent_path().string();
        job.stem = file_stem(relative.filename().string().c_str());
        // A FIFO, a socket or a device found in a folder is no music file,
        // and reading it could wait for ever: passed over unread.
        std::error_code kind_error;
        if (!fs::is_regular_file(file, kind_error)) {
            job.skipped = true;
            jobs.push_back(job);
            continue;
        }
        std::uint8_t head[4] = {};
        const std::ptrdiff_t got = peek_file(job.path, head, sizeof head);
        if (got < 0) {
            job.refused = exit_status(Status::read_failed);
            job.refusal = "regtune: " + printable_name(job.name) + ": cannot be read\n";
        } else if (!is_sound_file(head, static_cast<std::size_t>(got))) {
            job.skipped = true;
        }
        jobs.push_back(job);
    }
    jobs.insert(jobs.end(), unreadable.begin(), unreadable.end());
}

// The jobs of one input: itself, each file in the archive it is, or each
// music file in the folder it is.
void add_jobs(const char* input, const std::string& output_folder, std::vector<Job>& jobs) {
    Job job;
    job.name = input;
    job.path = input;
    struct stat st {};
    if (!is_dash(job.path) && stat(input, &st) == 0 && S_ISDIR(st.st_mode)) {
        add_folder_jobs(job.path, output_folder, jobs);
        return;
    }
    if (is_dash(job.path)) {
        job.refused = exit_status(Status::cannot_open_input);
        job.refusal = "regtune: -: standard input cannot be converted with -o\n";
        jobs.push_back(job);
        return;
    }
    if (!is_zip(job.path.c_str())) {
        job.stem = stem_of(job.path);
        jobs.push_back(job);
        return;
    }
    int error = 0;
    zip_t* zip = zip_open(job.path.c_str(), ZIP_RDONLY, &error);
    if (zip == nullptr) {
        const bool unreadable = error == ZIP_ER_READ || error == ZIP_ER_OPEN || error == ZIP_ER_MEMORY;
        job.refused = exit_status(unreadable ? Status::read_failed : Status::not_a_sound_log);
        job.refusal =
            "regtune: " + printable_name(job.name) + (unreadable ? ": cannot be read\n" : ": a damaged zip archive\n");
        jobs.push_back(job);
        return;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* entry = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        if (entry == nullptr) continue;
        const std::string member = entry;
        if (member.empty() || member.back() == '/') continue;  // a folder
        Job m;
        m.name = job.path + ":" + member;
        m.path = job.path;
        m.member = true;
        m.index = static_cast<zip_uint64_t>(i);
        // Only the member's own name: no path inside the archive can write
        // outside the folder.
        m.stem = stem_of(member);
        // Members are converted by what they hold, not by their names.
        ZipMemberSource source(m.path, m.index);
        std::uint8_t head[4] = {};
        const std::ptrdiff_t got = peek_member(source, head, sizeof head);
        if (got < 0) {
            m.refused = exit_status(Status::read_failed);
            m.refusal = "regtune: " + printable_name(m.name) + ": cannot be read\n";
        } else if (!is_sound_file(head, static_cast<std::size_t>(got))) {
            m.skipped = true;
        }
        jobs.push_back(m);
    }
    zip_discard(zip);
}

// The bytes the conversions of the files given read, as far as they can be
// told before: each file's size times its passes. Members of archives count
// as files done only.
std::uint64_t bytes_to_read(const std::vector<Job>& jobs, const Options& options) {
    std::uint64_t whole = 0;
    for (const Job& job : jobs) {
        if (job.member || job.skipped || job.refused != 0) continue;
        struct stat st {};
        if (stat(job.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::uint8_t head[32] = {};
        const std::ptrdiff_t got = peek_file(job.path, head, sizeof head);
        if (got < 0) continue;
        whole += static_cast<std::uint64_t>(st.st_size) *
                 reading_passes(head, static_cast<std::size_t>(got), options.follow_input, options.loops);
    }
    return whole;
}

// Makes `folder` and the folders above it that are missing, adding those
// it made to `made`, the highest first.
bool make_folder(const std::string& folder, std::vector<std::string>& made) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0777) == 0) made.push_back(part);
        else if (errno != EEXIST) return false;
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
}

Status convert_member(const Job& job, const Options& options, Report& report) {
    ZipMemberSource source(job.path, job.index);
    if (!source.opened()) return Status::read_failed;
    FileSink sink(job.output.c_str(), job.path.c_str());
    Status status = convert(source, sink, options, &report);
    sink.close();
    if (status == Status::cannot_create_output && sink.is_input()) status = Status::output_is_input;
    if (status == Status::write_failed && sink.out_of_memory()) status = Status::out_of_memory;
    return status;
}

// The jobs' outcomes, printed in the order of the jobs, and the progress
// line on a terminal: the files done, and the share of the bytes to read of
// the files given (`whole`, 0 for none known) that has been read.
class Progress {
public:
    Progress(std::size_t total, bool shown, std::uint64_t whole)
        : outcomes_(total), finished_(total, false), shown_(shown), whole_(whole) {}

    // Bytes read by a conversion; the line shows them a few times a second.
    void advance(std::size_t size) {
        read_ += size;
        if (!shown_ || whole_ == 0) return;
        const std::int64_t now = Clock::now().time_since_epoch().count();
        std::int64_t next = next_.load();
        if (now < next || !next_.compare_exchange_strong(next, now + update_every)) return;
        const std::lock_guard<std::mutex> lock(mutex_);
        show();
    }

    // A file converted counts as done when it is; one refused, failed or
    // skipped when its message is printed, in the order of the jobs.
    void finished(std::size_t job, Outcome outcome) {
        const std::lock_guard<std::mutex> lock(mutex_);
        outcomes_[job] = std::move(outcome);
        finished_[job] = true;
        if (said_nothing_wrong(outcomes_[job])) ++done_;
        bool cleared = false;
        for (; printed_ < outcomes_.size() && finished_[printed_]; ++printed_) {
            if (!said_nothing_wrong(outcomes_[printed_])) ++done_;
            const std::string& text = outcomes_[printed_].messages;
            if (text.empty()) continue;
            if (shown_ && !cleared) std::fputs("\r\033[K", stderr);
            cleared = true;
            std::fputs(text.c_str(), stderr);
        }
        if (shown_) show();
        std::fflush(stderr);
    }

    void clear() const {
        if (shown_ && !outcomes_.empty()) std::fputs("\r\033[K", stderr);
    }

    const std::vector<Outcome>& outcomes() const { return outcomes_; }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::int64_t update_every =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(250)).count();

    // With the mutex held.
    void show() const {
        std::fprintf(stderr, "\rregtune: %zu of %zu files", done_, outcomes_.size());
        if (whole_ != 0) {
            const int p = done_ == outcomes_.size() ? 100 : percent_read(read_, whole_);
            std::fprintf(stderr, ", %d%%", p);
        }
        std::fflush(stderr);
    }

    static bool said_nothing_wrong(const Outcome& o) { return o.status == 0 && !o.skipped; }

    std::mutex mutex_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> finished_;
    std::size_t done_ = 0;
    std::size_t printed_ = 0;
    bool shown_;
    std::uint64_t whole_;
    std::atomic<std::uint64_t> read_{0};
    std::atomic<std::int64_t> next_{0};  // the clock's count before which the line is not shown again
};

// Tells the progress line of the bytes a job reads.
class JobMeter final : public ReadMeter {
public:
    explicit JobMeter(Progress& progress) : progress_(progress) {}
    void start(std::uint64_t) override {}
    void read(const std::uint8_t*, std::size_t size) override { progress_.advance(size); }

private:
    Progress& progress_;
};

Outcome run_job(const CommandLine& line, const Job& job, Progress& progress) {
    Outcome outcome;
    if (job.skipped) {
        outcome.skipped = true;
        outcome.messages = "regtune: note: " + printable_name(job.name) + " is no sound file; skipped\n";
        return outcome;
    }
    if (job.refused != 0) {
        outcome.status = job.refused;
        outcome.messages = job.refusal;
        return outcome;
    }
    Options options = line.options;
    options.title = job.stem.c_str();
    Report report;
    Status status = Status::ok;
    if (!job.member) {
        JobMeter meter(progress);
        status = convert_file_metered(job.path.c_str(), job.output.c_str(), options, &report, &meter);
    } else {
        try {
            status = convert_member(job, options, report);
        } catch (const std::bad_alloc&) {
            status = Status::out_of_memory;
        }
    }
    outcome.status = exit_status(status);
    outcome.messages = batch_messages(line, job.name, job.output, status, report);
    return outcome;
}

}  // namespace

int run_batch(const CommandLine& line) {
    keep_signals_ending_the_run();
    std::vector<Job> jobs;
    std::string folder = line.output_folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    for (const char* input : line.inputs) add_jobs(input, folder, jobs);

    std::vector<std::string> made;
    if (!make_folder(folder, made)) {
        std::fprintf(stderr, "regtune: cannot make the folder %s: %s\n", printable_name(line.output_folder).c_str(),
                     std::strerror(errno));
        return exit_status(Status::cannot_create_output);
    }
    // Two inputs of one name: the second is refused, so that nothing the
    // run wrote is written over.
    std::map<std::string, std::string> writers;
    for (Job& job : jobs) {
        if (job.refused != 0 || job.skipped) continue;
        const std::string place = job.subfolder.empty() ? folder : folder + "/" + job.subfolder;
        job.output = place + "/" + job.stem + ".mid";
        const auto [at, fresh] = writers.emplace(job.output, job.name);
        if (!fresh) {
            job.refused = exit_status(Status::cannot_create_output);
            job.refusal = "regtune: " + printable_name(job.name) + ": not converted: " + printable_name(job.output) +
                          " is the output of " + printable_name(at->second) + "\n";
        } else if (place != folder && !make_folder(place, made)) {
            // A file of a folder given goes where it was, below the output folder.
            job.refused = exit_status(Status::cannot_create_output);
            job.refusal = "regtune: " + printable_name(job.name) + ": cannot make the folder " + printable_name(place) +
                          ": " + std::strerror(errno) + "\n";
        }
    }

    const bool shown = !line.quiet && isatty(STDERR_FILENO) != 0;
    Progress progress(jobs.size(), shown, shown ? bytes_to_read(jobs, line.options) : 0);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++)
            progress.finished(i, run_job(line, jobs[i], progress));
    };
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::min<std::size_t>(jobs.size(), line.jobs != 0 ? static_cast<std::size_t>(line.jobs) : processors);
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
    for (std::thread& t : workers) t.join();
    progress.clear();

    int converted = 0;
    int failed = 0;
    int first_failure = 0;
    for (const Outcome& o : progress.outcomes()) {
        if (o.skipped) continue;
        if (o.status == 0) {
            ++converted;
        } else {
            ++failed;
            if (first_failure == 0) first_failure = o.status;
        }
    }
    // A run that converted nothing leaves no folder of its own behind; one
    // that is not empty stays.
    if (converted == 0) {
        for (auto at = made.rbegin(); at != made.rend(); ++at) rmdir(at->c_str());
    }
    std::fprintf(stderr, "regtune: %d converted, %d failed\n", converted, failed);
    return first_failure;
}

}  // namespace regtune
