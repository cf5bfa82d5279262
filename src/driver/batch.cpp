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

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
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
#include "driver/progress_line.h"
#include "driver/zip_archive.h"
#include "input/input_kind.h"

namespace regtune {

namespace {

// A zip archive named: its files as its directory listed them, the file
// that was listed (a worker that finds another at its path reads none of
// it), and what its members have written so far, all of them together, for
// the bound of what one archive writes.
struct Pack {
    std::string path;
    struct stat listed {};
    std::vector<ZipEntry> entries;
    std::atomic<std::uint64_t> written{0};
};

// A job: a file given, or one member of a zip archive given.
struct Job {
    std::string name;     // for messages: the path, or "archive:member"
    std::string path;     // the file, or the archive
    bool member = false;  // a member of the archive at `path`
    std::shared_ptr<Pack> pack;
    std::size_t index = 0;  // of the member in pack->entries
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
    bool not_run = false;  // left when the run stopped
    bool bound = false;    // a member stopped by the bound of its archive
    std::string messages;  // lines for the error stream
};

// The archive a worker reads its members from, opened once for all the
// members of that archive it takes in turn, not once for each.
class PackReader {
public:
    PackReader() = default;
    ~PackReader() { close(); }
    PackReader(const PackReader&) = delete;
    PackReader& operator=(const PackReader&) = delete;

    // The archive's descriptor, or -1 when it cannot be opened or is no
    // longer the file that was listed; reason() then says why.
    int descriptor(const Pack& pack) {
        if (pack_ == &pack) return fd_;
        close();
        pack_ = &pack;
        fd_ = ::open(pack.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0) {
            error_ = errno;
            close();
            return -1;
        }
        const struct stat& was = pack.listed;
        if (st.st_dev != was.st_dev || st.st_ino != was.st_ino || st.st_size != was.st_size ||
            st.st_mtim.tv_sec != was.st_mtim.tv_sec || st.st_mtim.tv_nsec != was.st_mtim.tv_nsec) {
            error_ = 0;
            close();
            return -1;
        }
        error_ = 0;
        return fd_;
    }
    // The system's reason, or why a file that opened is refused.
    std::string reason() const {
        return error_ != 0 ? std::strerror(error_) : "the archive changed after its directory was read";
    }

private:
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    const Pack* pack_ = nullptr;
    int fd_ = -1;
    int error_ = 0;
};

// "4 GiB", or the bound in the largest unit that says it exactly.
std::string amount(std::uint64_t bytes) {
    static constexpr const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    std::size_t unit = 0;
    while (bytes != 0 && bytes % 1024 == 0 && unit + 1 < std::size(units)) {
        bytes /= 1024;
        ++unit;
    }
    return std::to_string(bytes) + " " + units[unit];
}

// The MIDI file of a member, kept only when the member was read to its end
// and found whole (the conversion of a VGM stops at its end command, and a
// damage after it would otherwise pass), and only within the bound of what
// the members of its archive write together. A file not kept is removed
// with the FileSink.
class MemberSink final : public Sink {
public:
    MemberSink(FileSink& file, ZipMember& member, Pack& pack, std::uint64_t bound)
        : file_(file), member_(member), pack_(pack), bound_(bound) {}

    bool open() override { return file_.open(); }
    bool write(const std::uint8_t* data, std::size_t size) override {
        if (pack_.written.fetch_add(size) + size > bound_) {
            over_ = true;
            return false;
        }
        return file_.write(data, size);
    }
    bool overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) override {
        return file_.overwrite(offset, data, size);
    }
    bool close() override {
        if (over_ || !member_.read_to_end()) return false;
        return file_.close();
    }
    std::unique_ptr<Scratch> scratch() override { return file_.scratch(); }

    bool over() const { return over_; }

private:
    FileSink& file_;
    ZipMember& member_;
    Pack& pack_;
    std::uint64_t bound_;
    bool over_ = false;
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
std::ptrdiff_t peek_member(ZipMember& source, std::uint8_t* head, std::size_t size) {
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
    ZipArchive archive;
    const ZipArchive::Result listed = archive.open(job.path.c_str());
    auto pack = std::make_shared<Pack>();
    if (listed == ZipArchive::Result::ok && fstat(archive.descriptor(), &pack->listed) != 0) {
        job.refused = exit_status(Status::read_failed);
        job.refusal = "regtune: " + printable_name(job.name) + ": cannot be read: " + std::strerror(errno) + "\n";
        jobs.push_back(job);
        return;
    }
    if (listed != ZipArchive::Result::ok) {
        const bool unreadable = listed != ZipArchive::Result::damaged;
        job.refused = exit_status(unreadable ? Status::read_failed : Status::not_a_sound_log);
        job.refusal = "regtune: " + printable_name(job.name) +
                      (unreadable ? ": cannot be read: " + std::string(std::strerror(archive.error())) + "\n"
                                  : ": a damaged zip archive\n");
        jobs.push_back(job);
        return;
    }
    pack->path = job.path;
    pack->entries = std::move(archive.entries());
    for (std::size_t i = 0; i < pack->entries.size(); ++i) {
        const std::string& member = pack->entries[i].name;
        if (member.empty() || member.back() == '/') continue;  // a folder
        Job m;
        m.name = job.path + ":" + member;
        m.path = job.path;
        m.member = true;
        m.pack = pack;
        m.index = i;
        // Only the member's own name: no path inside the archive can write
        // outside the folder.
        m.stem = stem_of(member);
        // Members are converted by what they hold, not by their names.
        ZipMember source(archive.descriptor(), archive.size(), pack->entries[i]);
        std::uint8_t head[4] = {};
        const std::ptrdiff_t got = peek_member(source, head, sizeof head);
        if (got < 0) {
            m.refused = exit_status(Status::read_failed);
            m.refusal = "regtune: " + printable_name(m.name) + ": cannot be read: " + source.reason() + "\n";
        } else if (!is_sound_file(head, static_cast<std::size_t>(got))) {
            m.skipped = true;
        }
        jobs.push_back(m);
    }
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

// What a worker keeps from one job to the next: its open archive, and the
// bound of what the members of one archive write together.
struct Worker {
    PackReader reader;
    std::uint64_t pack_bound = 0;
};

Outcome convert_member(const CommandLine& line, const Job& job, const Options& options, Worker& worker) {
    Outcome outcome;
    const int fd = worker.reader.descriptor(*job.pack);
    if (fd < 0) {
        outcome.status = exit_status(Status::read_failed);
        outcome.messages =
            "regtune: " + printable_name(job.name) + ": cannot be read: " + worker.reader.reason() + "\n";
        return outcome;
    }
    const ZipEntry& entry = job.pack->entries[job.index];
    ZipMember member(fd, static_cast<std::uint64_t>(job.pack->listed.st_size), entry);
    FileSink file(job.output.c_str(), job.path.c_str());
    file.refuse_links();
    MemberSink sink(file, member, *job.pack, worker.pack_bound);
    Report report;
    Status status = convert(member, sink, options, &report);
    // A member refused for what its first bytes say may be a damaged one.
    if (status == Status::not_a_sound_log || status == Status::unsupported_version) member.read_to_end();
    report.input_error = member.error();
    status = file.settle(status, &report);
    if (member.fault() == ZipFault::memory) status = Status::out_of_memory;
    if (member.fault() != ZipFault::none && status != Status::out_of_memory) {
        outcome.status = exit_status(Status::read_failed);
        outcome.messages = "regtune: " + printable_name(job.name) + ": cannot be read: " + member.reason() + "\n";
        return outcome;
    }
    if (sink.over()) {
        outcome.status = exit_status(Status::write_failed);
        outcome.bound = true;
        outcome.messages = "regtune: " + printable_name(job.name) + ": cannot write " + printable_name(job.output) +
                           ": the members of " + printable_name(job.path) + " would write more than " +
                           amount(worker.pack_bound) + " of MIDI files together\n";
        return outcome;
    }
    outcome.status = exit_status(status);
    outcome.messages = batch_messages(line, job.name, job.output, status, report);
    return outcome;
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

Outcome run_job(const CommandLine& line, const Job& job, Worker& worker, Progress& progress) {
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
    if (job.member) {
        try {
            return convert_member(line, job, options, worker);
        } catch (const std::bad_alloc&) {
            outcome.status = exit_status(Status::out_of_memory);
            outcome.messages = batch_messages(line, job.name, job.output, Status::out_of_memory, Report{});
            return outcome;
        }
    }
    Report report;
    JobMeter meter(progress);
    const Status status = convert_into_folder(job.path.c_str(), job.output.c_str(), options, &report, &meter);
    outcome.status = exit_status(status);
    outcome.messages = batch_messages(line, job.name, job.output, status, report);
    return outcome;
}

}  // namespace

int run_batch(const CommandLine& line, const BatchLimits& limits) {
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
    // Once the members of an archive reach the bound, no job starts.
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> stopping_job{jobs.size()};
    const auto work = [&] {
        Worker worker;
        worker.pack_bound = limits.pack_output;
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            if (stopped) {
                Outcome left;
                left.not_run = true;
                progress.finished(i, std::move(left));
                continue;
            }
            Outcome outcome = run_job(line, jobs[i], worker, progress);
            if (outcome.bound && !stopped.exchange(true)) stopping_job = i;
            progress.finished(i, std::move(outcome));
        }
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
    std::size_t left = 0;
    for (const Outcome& o : progress.outcomes()) {
        if (o.not_run) ++left;
        if (o.skipped || o.not_run) continue;
        if (o.status == 0) {
            ++converted;
        } else {
            ++failed;
            if (first_failure == 0) first_failure = o.status;
        }
    }
    if (stopped) {
        std::fprintf(stderr, "regtune: the run stopped at the bound of %s, with %zu files not converted\n",
                     printable_name(jobs[stopping_job].path).c_str(), left);
    }
    // A run that converted nothing leaves no folder of its own behind; one
    // that is not empty stays.
    if (converted == 0) {
        for (auto at = made.rbegin(); at != made.rend(); ++at) rmdir(at->c_str());
    }
    std::fprintf(stderr, "regtune: %d converted, %d failed\n", converted, failed);
    return first_failure;
}

int run_batch(const CommandLine& line) { return run_batch(line, BatchLimits{}); }

}  // namespace regtune
