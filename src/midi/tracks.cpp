#include "midi/tracks.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>

namespace regtune {

namespace {

constexpr std::uint8_t meta_status = 0xFF;
constexpr std::array<std::uint8_t, 4> header_chunk = {'M', 'T', 'h', 'd'};
constexpr std::array<std::uint8_t, 4> track_chunk = {'M', 'T', 'r', 'k'};
constexpr std::uint32_t header_chunk_size = 6;

}  // namespace

// The delta time from the track's last event to `now`. A gap too long for
// one delta time is carried by empty text events, as in a format 0 file.
static void add_track_delta(Track& t, std::uint64_t now) {
    std::uint64_t delta = now - t.lane->last;
    t.lane->last = now;
    while (delta > max_delta_time) {
        const VariableLength v = variable_length(static_cast<std::uint32_t>(max_delta_time));
        t.bytes.add(v.bytes.data(), v.size);
        const std::uint8_t empty_text[] = {meta_status, meta_text, 0};
        t.bytes.add(empty_text, sizeof empty_text);
        t.lane->running_status = 0;
        delta -= max_delta_time;
    }
    const VariableLength v = variable_length(static_cast<std::uint32_t>(delta));
    t.bytes.add(v.bytes.data(), v.size);
}

namespace {

void add_meta(Track& t, std::uint64_t now, std::uint8_t type, const std::uint8_t* data, std::size_t size) {
    add_track_delta(t, now);
    const std::uint8_t head[] = {meta_status, type};
    t.bytes.add(head, sizeof head);
    const VariableLength v = variable_length(static_cast<std::uint32_t>(size));
    t.bytes.add(v.bytes.data(), v.size);
    t.bytes.add(data, size);
    t.lane->running_status = 0;
}

// A block handed straight to the sink, after what the writer holds.
void write_block(MidiWriter& w, const std::uint8_t* data, std::size_t size) {
    flush_writer(w);
    if (!w.failed && !w.sink->write(data, size)) w.failed = true;
    w.flushed += size;
}

// The events every track starts with at tick 0: its name, and for the
// first track the tempo.
std::vector<std::uint8_t> track_start(const std::string& name, const std::uint32_t* tempo) {
    std::vector<std::uint8_t> bytes;
    const auto append = [&bytes](const std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) bytes.push_back(data[i]);
    };
    if (!name.empty()) {
        const std::uint8_t head[] = {0, meta_status, meta_track_name};
        append(head, sizeof head);
        const VariableLength v = variable_length(static_cast<std::uint32_t>(name.size()));
        append(v.bytes.data(), v.size);
        append(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    }
    if (tempo != nullptr) {
        const auto t = big_endian<3>(*tempo);
        const std::uint8_t event[] = {0, meta_status, meta_tempo, 3, t[0], t[1], t[2]};
        append(event, sizeof event);
    }
    return bytes;
}

}  // namespace

void TrackBytes::add(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const std::size_t n = std::min(size, block_size);
        std::memcpy(room(n), data, n);
        added(n);
        data += n;
        size -= n;
    }
}

// The block being filled is full (for the next bytes): it stays in memory
// while all tracks together hold less than the bound, else it goes to the
// scratch. Once a track spills, all its later blocks do, as the bound only
// fills up.
void TrackBytes::make_room() {
    if (block_ == nullptr) {
        block_ = std::make_unique<Block>();
        lane_->cursor = block_->data();
        lane_->limit = lane_->cursor + block_size;
        return;
    }
    const std::size_t filled = used();
    limit_of_all_->gathered += filled;
    if (limit_of_all_->gathered > max_track_length) limit_of_all_->failed = limit_of_all_->too_long = failed_ = true;
    if (limit_of_all_->sink != nullptr && !limit_of_all_->failed &&
        !limit_of_all_->sink->fits(limit_of_all_->gathered)) {
        limit_of_all_->failed = failed_ = true;
    }
    const bool over = *held_in_all_ + filled + EventSorter::pool_bytes > bound_;
    if (over && scratch_ == nullptr && !failed_ && sink_ != nullptr) {
        scratch_ = sink_->scratch();
        // Without a scratch the tracks stay in memory, whatever they hold.
        if (scratch_ == nullptr) sink_ = nullptr;
    }
    if (over && scratch_ != nullptr) {
        if (!failed_ && !scratch_->write(block_->data(), filled)) failed_ = limit_of_all_->failed = true;
        spilled_ += filled;
        lane_->cursor = block_->data();
        return;
    }
    // A block not quite full is kept with its size.
    sizes_.push_back(filled);
    blocks_.push_back(std::move(block_));
    held_ += filled;
    *held_in_all_ += filled;
    block_ = std::make_unique<Block>();
    lane_->cursor = block_->data();
    lane_->limit = lane_->cursor + block_size;
}

bool TrackBytes::write_to(MidiWriter& w) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) write_block(w, blocks_[i]->data(), sizes_[i]);
    // The spilled bytes go from file to file inside the system where it can.
    Scratch::Copy copy = Scratch::Copy::unable;
    if (spilled_ != 0 && !failed_ && !w.failed) {
        flush_writer(w);
        copy = scratch_->copy_to(*w.sink, spilled_);
        if (copy != Scratch::Copy::unable) w.flushed += spilled_;
        if (copy == Scratch::Copy::failed) w.failed = true;
    }
    if (spilled_ != 0 && !failed_ && copy == Scratch::Copy::unable) {
        const auto buffer = std::make_unique<Block>();
        std::uint64_t left = spilled_;
        while (left > 0) {
            const std::ptrdiff_t got = scratch_->read(buffer->data(), buffer->size());
            if (got <= 0) {
                failed_ = true;
                break;
            }
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(got)));
            write_block(w, buffer->data(), n);
            left -= n;
        }
    }
    if (block_ != nullptr) write_block(w, block_->data(), used());
    return !failed_;
}

void start_tracks(TrackSet& set, std::uint32_t tempo, Sink* sink) {
    set.tempo = tempo;
    set.sorter.attach(&set);
    for (Track& t : set.tracks) t.bytes.attach(t.lane, &set.held, set.memory_bound, sink, &set.limit);
    set.limit.sink = sink;
}

namespace {

constexpr std::size_t longest_event = 3;

// The tracks past their limit, or a scratch that failed: the conversion
// stops as when a write fails. Only a new block can bring either about.
void take_failure(MidiWriter& w) {
    if (w.tracks->limit.failed) [[unlikely]] {
        w.failed = true;
        w.too_long = w.tracks->limit.too_long;
        w.out_of_memory = w.tracks->limit.out_of_memory;
    }
}

// The status and data bytes of a channel message at `p`, after its delta
// time: the status where it differs from the track's running status, and
// `size` data bytes (all of them stored).
REGTUNE_HOT std::size_t put_message(TrackLane& lane, std::uint8_t* p, std::uint8_t status, std::uint8_t data1,
                                    std::uint8_t data2, std::size_t size) {
    const std::size_t with_status = status != lane.running_status ? 1 : 0;
    p[0] = status;
    p[with_status] = data1;
    p[with_status + 1] = data2;
    lane.running_status = keeps_running_status(status) ? status : 0;
    return with_status + size;
}

// The track of a channel message from the writer's buffer, and its status
// there: its channel's, or the drums' of their own track.
constexpr std::size_t track_of(std::uint8_t status) {
    return is_track_drums(status) ? drums_track : std::size_t{1} + (status & 0x0F);
}
constexpr std::uint8_t status_in_track(std::uint8_t status) {
    return is_track_drums(status) ? static_cast<std::uint8_t>(status + track_drums_shift) : status;
}

// An event whose delta time in its track takes more than a byte, or that
// finds its track's block full.
[[gnu::noinline]] void add_track_event(TrackSet& set, std::uint64_t now, std::uint8_t status, std::uint8_t data1,
                                       std::uint8_t data2, std::size_t size) {
    Track& t = set.tracks[track_of(status)];
    add_track_delta(t, now);
    std::uint8_t* const p = t.bytes.room(longest_event);
    t.bytes.added(put_message(*t.lane, p, status_in_track(status), data1, data2, size));
}

// The data bytes of a channel message of `status`: one for a program change
// or channel pressure, two for the others.
constexpr std::size_t data_size(std::uint8_t status) {
    const int kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

// A variable-length quantity at `p`, of at most four bytes before `end`:
// its value, and the bytes it takes (0 when it is cut off by `end`).
std::size_t read_variable_length(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& value) {
    value = 0;
    for (std::size_t i = 0; i < 4 && p + i < end; ++i) {
        value = value << 7 | (p[i] & 0x7F);
        if (p[i] < 0x80) return i + 1;
    }
    return 0;
}

}  // namespace

namespace {

// The events from `p` to `end`, as a format 0 track holds them, handed out
// to their tracks. Nearly every event has a one-byte delta time, in the
// buffer and in its track, and room in its track's block: it is stored in
// one step. The long gaps' empty text events carry time only, as every
// track carries its own gaps. A message's length follows from its status:
// the voice layer hands the writer no data byte of 0x80 or more (notes,
// velocities, volumes and programs are 0-127, bends two 7-bit halves) but
// the program change's missing second one, so write_event leaves nothing
// else out. Returns where an event cut off by `end` starts, else `end`.
const std::uint8_t* sort_bytes(TrackSet& set, const std::uint8_t* p, const std::uint8_t* const end) {
    std::uint64_t now = set.now;
    std::uint8_t running = set.stream_status;
    // Room before `end` for the longest event that comes in one step: a
    // one-byte delta time, the status and two data bytes.
    constexpr std::ptrdiff_t longest_short = 4;
    while (p < end) {
        if (end - p >= longest_short && p[0] < 0x80 && p[1] != meta_status) [[likely]] {
            const std::size_t with_status = p[1] >> 7;
            const std::uint8_t status = with_status != 0 ? p[1] : running;
            const std::uint8_t data1 = p[1 + with_status];
            const std::uint8_t data2 = p[2 + with_status];
            const std::size_t size = data_size(status);
            now += p[0];
            p += 1 + with_status + size;
            running = keeps_running_status(status) ? status : 0;
            TrackLane& lane = set.lanes[track_of(status)];
            const std::uint64_t delta = now - lane.last;
            if (delta >= 0x80 || static_cast<std::size_t>(lane.limit - lane.cursor) < 1 + longest_event) [[unlikely]] {
                add_track_event(set, now, status, data1, data2, size);
                continue;
            }
            std::uint8_t* const q = lane.cursor;
            q[0] = static_cast<std::uint8_t>(delta);
            lane.last = now;
            lane.cursor = q + 1 + put_message(lane, q + 1, status_in_track(status), data1, data2, size);
            continue;
        }
        // A longer delta time, an empty text event, or the buffer's end.
        std::uint64_t delta = 0;
        const std::size_t delta_size = read_variable_length(p, end, delta);
        const std::uint8_t* const next = p + delta_size;
        if (delta_size == 0 || next == end) break;
        if (*next == meta_status) {
            std::uint64_t length = 0;
            const std::size_t length_size = next + 2 < end ? read_variable_length(next + 2, end, length) : 0;
            if (length_size == 0 || static_cast<std::uint64_t>(end - (next + 2 + length_size)) < length) break;
            now += delta;
            running = 0;
            p = next + 2 + length_size + length;
            continue;
        }
        const std::size_t with_status = *next >> 7;
        const std::uint8_t status = with_status != 0 ? *next : running;
        const std::size_t size = data_size(status);
        if (static_cast<std::size_t>(end - next) < with_status + size) break;
        const std::uint8_t data1 = next[with_status];
        const std::uint8_t data2 = size == 2 ? next[with_status + 1] : 0x80;
        now += delta;
        p = next + with_status + size;
        running = keeps_running_status(status) ? status : 0;
        add_track_event(set, now, status, data1, data2, size);
    }
    set.now = now;
    set.stream_status = running;
    return p;
}

}  // namespace

void sort_events(MidiWriter& w, bool all) {
    TrackSet& set = *w.tracks;
    if (set.sorter.hand(w)) {
        if (all) set.sorter.wait();
        set.sorter.take_failure(w);
        return;
    }
    const std::uint8_t* const left = sort_bytes(set, w.buffer.data(), w.buffer.data() + w.used);
    const auto size = static_cast<std::size_t>(w.buffer.data() + w.used - left);
    if (size != 0 && !all) std::memmove(w.buffer.data(), left, size);
    w.used = all ? 0 : size;
    take_failure(w);
}

bool EventSorter::hand(MidiWriter& w) {
    if (!started_ && !unable_) unable_ = !start();
    if (unable_) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ < slots; });
    Slot& slot = *slots_[(first_ + queued_) % slots];
    lock.unlock();
    // The thread takes no slot that is not queued.
    std::memcpy(slot.bytes.data() + headroom, w.buffer.data(), w.used);
    slot.size = w.used;
    w.used = 0;
    lock.lock();
    ++queued_;
    changed_.notify_all();
    return true;
}

void EventSorter::wait() {
    if (!started_) return;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queued_ == 0; });
}

void EventSorter::take_failure(MidiWriter& w) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) [[unlikely]] {
        w.failed = true;
        w.too_long = too_long_;
        w.out_of_memory = out_of_memory_;
    }
}

void EventSorter::discard(std::unique_ptr<Scratch> scratch) {
    if (!started_ || scratch == nullptr) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    discarded_[discards_++] = std::move(scratch);
    changed_.notify_all();
}

void EventSorter::finish() {
    if (!started_) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
        changed_.notify_all();
    }
    pthread_join(thread_, nullptr);
    started_ = false;
    for (auto& slot : slots_) slot.reset();
}

// The slots, and the thread, with every signal blocked: the signals stay
// with the thread that converts.
bool EventSorter::start() {
    if (set_ == nullptr) return false;
    for (auto& slot : slots_) slot = std::make_unique<Slot>();
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    const bool blocked = pthread_sigmask(SIG_SETMASK, &all, &before) == 0;
    started_ = pthread_create(&thread_, nullptr, &EventSorter::serve, this) == 0;
    if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started_) {
        for (auto& slot : slots_) slot.reset();
    }
    return started_;
}

void* EventSorter::serve(void* self) {
    static_cast<EventSorter*>(self)->serve();
    return nullptr;
}

// Each slot in turn, after the bytes of an event that the last one cut off.
void EventSorter::serve() {
    std::array<std::uint8_t, headroom> carried{};
    std::size_t carried_size = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ != 0 || discards_ != 0 || ending_; });
        if (queued_ == 0 && discards_ != 0) {
            std::unique_ptr<Scratch> scratch = std::move(discarded_[--discards_]);
            lock.unlock();
            scratch.reset();
            lock.lock();
            continue;
        }
        if (queued_ == 0) return;
        Slot& slot = *slots_[first_];
        lock.unlock();
        std::uint8_t* const start = slot.bytes.data() + headroom - carried_size;
        std::memcpy(start, carried.data(), carried_size);
        const std::uint8_t* const end = slot.bytes.data() + headroom + slot.size;
        // Memory for a block that runs out fails the tracks, as a scratch
        // that fails does: nothing more is sorted.
        if (!set_->limit.failed) {
            try {
                const std::uint8_t* const left = sort_bytes(*set_, start, end);
                carried_size = static_cast<std::size_t>(end - left);
                // No event is longer than a long delta time and three bytes.
                if (carried_size > headroom) carried_size = 0;
                std::memcpy(carried.data(), left, carried_size);
            } catch (const std::bad_alloc&) {
                set_->limit.failed = set_->limit.out_of_memory = true;
            }
        }
        const bool failed = set_->limit.failed;
        const bool too_long = set_->limit.too_long;
        const bool out_of_memory = set_->limit.out_of_memory;
        lock.lock();
        failed_ = failed;
        too_long_ = too_long;
        out_of_memory_ = out_of_memory;
        first_ = (first_ + 1) % slots;
        --queued_;
        changed_.notify_all();
    }
}

void add_track_meta(MidiWriter& w, std::uint8_t type, const std::uint8_t* data, std::size_t size) {
    add_meta(w.tracks->tracks[0], w.tracks->now, type, data, size);
    take_failure(w);
}

bool write_tracks(TrackSet& set, MidiWriter& w, std::uint32_t& first_length) {
    set.sorter.wait();
    set.writing = true;
    constexpr std::uint8_t end_of_track[] = {meta_status, meta_end_of_track, 0};
    // A track is written when its channel (or the drums apart) plays.
    std::array<bool, most_tracks> used{};
    std::uint16_t count = 0;
    for (std::size_t i = 0; i < set.tracks.size(); ++i) {
        Track& t = set.tracks[i];
        used[i] = i == 0 || (t.bytes.size() != 0 && (set.played >> (i - 1) & 1) != 0);
        if (!used[i]) continue;
        add_track_delta(t, set.end);
        t.bytes.add(end_of_track, sizeof end_of_track);
        ++count;
    }
    write_bytes(w, header_chunk.data(), header_chunk.size());
    const auto header_size = big_endian<4>(header_chunk_size);
    write_bytes(w, header_size.data(), header_size.size());
    const auto format = big_endian<2>(format_multi_track);
    write_bytes(w, format.data(), format.size());
    const auto tracks = big_endian<2>(count);
    write_bytes(w, tracks.data(), tracks.size());
    const auto division = big_endian<2>(ticks_per_quarter);
    write_bytes(w, division.data(), division.size());

    bool complete = true;
    for (std::size_t i = 0; i < set.tracks.size(); ++i) {
        Track& t = set.tracks[i];
        if (!used[i]) continue;
        const std::vector<std::uint8_t> start =
            i == 0 ? track_start(set.title, &set.tempo) : track_start(set.names[i - 1], nullptr);
        const std::uint64_t length = start.size() + t.bytes.size();
        if (length > 0xFFFFFFFFu) {  // a track this long cannot be described
            w.failed = true;
            return false;
        }
        if (i == 0) first_length = static_cast<std::uint32_t>(length);
        write_bytes(w, track_chunk.data(), track_chunk.size());
        const auto length_bytes = big_endian<4>(length);
        write_bytes(w, length_bytes.data(), length_bytes.size());
        write_bytes(w, start.data(), start.size());
        if (!t.bytes.write_to(w)) complete = false;
        set.sorter.discard(t.bytes.release_scratch());
    }
    flush_writer(w);
    if (!complete) w.failed = true;
    return complete;
}

}  // namespace regtune
