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
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver/diagnostic_text.h"
#include "driver/file_io.h"
#include "driver/file_sink.h"
#include "driver/messages.h"

namespace regtune {

namespace {

// A job: a file given, or one member of a zip archive given.
struct Job {
    std::string name;     // for messages: the path, or "archive:member"
    std::string path;     // the file, or the archive
    bool member = false;  // a member of the archive at `path`
    zip_uint64_t index = 0;
    std::string stem;    // the output's name without ".mid"
    std::string output;  // the MIDI file's path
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

// A zip archive by its first bytes: a local file header, or the end of the
// central directory of an empty archive. Only a regular file can be one: a
// pipe or a FIFO named by a path would lose the bytes looked at.
bool is_zip(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    unsigned char head[4] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::fclose(file);
    return got == 4 && head[0] == 'P' && head[1] == 'K' &&
           ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// A sound log, a VGM or a VGZ, by its first bytes.
bool is_sound_file(const std::uint8_t* head, std::size_t size) {
    if (size >= 4 && std::memcmp(head, "Vgm ", 4) == 0) return true;
    if (size >= 2 && head[0] == 0x1F && head[1] == 0x8B) return true;
    return size >= 3 && std::memcmp(head, "PSG", 3) == 0;
}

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

// The jobs of one input: itself, or each file in the archive it is.
void add_jobs(const char* input, std::vector<Job>& jobs) {
    Job job;
    job.name = input;
    job.path = input;
    if (is_dash(job.path)) {
        job.refused = exit_status(Status::cannot_open_input);
        job.refusal = "regtune: -: standard input cannot be converted with -o\n";
        jobs.push_back(job);
        return;
    }
    if (!is_zip(job.path)) {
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

// Makes `folder` and the folders above it that are missing.
bool make_folder(const std::string& folder) {
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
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
    sink.refuse_links();
    Status status = convert(source, sink, options, &report);
    sink.close();
    if (status == Status::cannot_create_output && sink.is_input()) status = Status::output_is_input;
    if (status == Status::cannot_create_output && sink.fault() == Fault::output_is_link) report.fault = sink.fault();
    if (status == Status::write_failed && sink.out_of_memory()) status = Status::out_of_memory;
    return status;
}

Outcome run_job(const CommandLine& line, const Job& job) {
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
        status = convert_into_folder(job.path.c_str(), job.output.c_str(), options, &report);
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

// The jobs' outcomes, printed in the order of the jobs, and the progress
// line on a terminal.
class Progress {
public:
    Progress(std::size_t total, bool shown) : outcomes_(total), finished_(total, false), shown_(shown) {}

    void finished(std::size_t job, Outcome outcome) {
        const std::lock_guard<std::mutex> lock(mutex_);
        outcomes_[job] = std::move(outcome);
        finished_[job] = true;
        ++done_;
        bool cleared = false;
        for (; printed_ < outcomes_.size() && finished_[printed_]; ++printed_) {
            const std::string& text = outcomes_[printed_].messages;
            if (text.empty()) continue;
            if (shown_ && !cleared) std::fputs("\r\033[K", stderr);
            cleared = true;
            std::fputs(text.c_str(), stderr);
        }
        if (shown_) std::fprintf(stderr, "\rregtune: %zu of %zu files", done_, outcomes_.size());
        std::fflush(stderr);
    }

    void clear() const {
        if (shown_ && !outcomes_.empty()) std::fputs("\r\033[K", stderr);
    }

    const std::vector<Outcome>& outcomes() const { return outcomes_; }

private:
    std::mutex mutex_;
    std::vector<Outcome> outcomes_;
    std::vector<bool> finished_;
    std::size_t done_ = 0;
    std::size_t printed_ = 0;
    bool shown_;
};

}  // namespace

int run_batch(const CommandLine& line) {
    keep_signals_ending_the_run();
    std::vector<Job> jobs;
    for (const char* input : line.inputs) add_jobs(input, jobs);

    std::string folder = line.output_folder;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!make_folder(folder)) {
        std::fprintf(stderr, "regtune: cannot make the folder %s: %s\n", printable_name(line.output_folder).c_str(),
                     std::strerror(errno));
        return exit_status(Status::cannot_create_output);
    }
    // Two inputs of one name: the second is refused, so that nothing the
    // run wrote is written over.
    std::map<std::string, std::string> writers;
    for (Job& job : jobs) {
        if (job.refused != 0 || job.skipped) continue;
        job.output = folder + "/" + job.stem + ".mid";
        const auto [at, fresh] = writers.emplace(job.output, job.name);
        if (!fresh) {
            job.refused = exit_status(Status::cannot_create_output);
            job.refusal = "regtune: " + printable_name(job.name) + ": not converted: " + printable_name(job.output) +
                          " is the output of " + printable_name(at->second) + "\n";
        }
    }

    Progress progress(jobs.size(), !line.quiet && isatty(STDERR_FILENO) != 0);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) progress.finished(i, run_job(line, jobs[i]));
    };
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t threads =
        std::min<std::size_t>(jobs.size(), line.jobs != 0 ? static_cast<std::size_t>(line.jobs) : processors);
    // A thread the system cannot start (a limit on processes, or on memory
    // for its stack) leaves the work to those that did start, this one at
    // least; the run says so at its end.
    std::vector<std::thread> workers;
    int start_error = 0;
    try {
        workers.reserve(threads);
        for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    } catch (const std::system_error& e) {
        start_error = e.code().value();
    } catch (const std::bad_alloc&) {
        start_error = ENOMEM;
    }
    work();
    for (std::thread& t : workers) t.join();
    progress.clear();
    if (start_error != 0) {
        std::fprintf(stderr, "regtune: note: %zu of the %zu threads asked for could be started: %s\n",
                     workers.size() + 1, threads, std::strerror(start_error));
    }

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
    std::fprintf(stderr, "regtune: %d converted, %d failed\n", converted, failed);
    return first_failure;
}

}  // namespace regtune
