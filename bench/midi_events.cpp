// midi_events: counts the events of a Standard MIDI File, for the
// benchmark's events per second.
//
//   midi_events FILE
//
// Prints the number of events in all its tracks, meta events included, to
// standard output. Reads the file a block at a time, so any size takes the
// same memory. Exits with 1 when the file cannot be read or is not a MIDI
// file as the converter writes them.
#include <array>
#include <cstdint>
#include <cstdio>

namespace {

class Input {
public:
    explicit Input(std::FILE* f) : file_(f) {}
    // The next byte, or -1 at the end of the file.
    int next() {
        if (at_ == end_) {
            end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
            at_ = 0;
            if (end_ == 0) return -1;
        }
        return buffer_[at_++];
    }
    bool skip(std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) {
            if (next() < 0) return false;
        }
        return true;
    }
    // A big-endian number of `n` bytes, or -1 at the end of the file.
    std::int64_t number(int n) {
        std::int64_t v = 0;
        for (int i = 0; i < n; ++i) {
            const int b = next();
            if (b < 0) return -1;
            v = v << 8 | b;
        }
        return v;
    }
    // A variable-length quantity, or -1 when the file ends inside it.
    std::int64_t variable_length(std::uint64_t& left) {
        std::int64_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const int b = next();
            if (b < 0 || left == 0) return -1;
            --left;
            v = v << 7 | (b & 0x7F);
            if ((b & 0x80) == 0) return v;
        }
        return -1;
    }

private:
    std::FILE* file_;
    std::array<std::uint8_t, 1 << 20> buffer_{};
    std::size_t at_ = 0;
    std::size_t end_ = 0;
};

// The data bytes of a channel message of `status`.
int data_bytes(int status) {
    const int kind = status >> 4;
    return kind == 0xC || kind == 0xD ? 1 : 2;
}

// Counts the events of one track of `length` bytes; false when it is cut short.
bool count_track(Input& in, std::uint64_t length, std::uint64_t& events) {
    std::uint64_t left = length;
    int running = 0;
    while (left > 0) {
        if (in.variable_length(left) < 0 || left == 0) return false;
        int status = in.next();
        --left;
        if (status < 0) return false;
        int skip_data = 0;
        if (status == 0xFF) {  // meta: type, length, data
            if (left == 0 || in.next() < 0) return false;
            --left;
            const std::int64_t size = in.variable_length(left);
            if (size < 0 || static_cast<std::uint64_t>(size) > left || !in.skip(static_cast<std::uint64_t>(size))) {
                return false;
            }
            left -= static_cast<std::uint64_t>(size);
            running = 0;
        } else if (status == 0xF0 || status == 0xF7) {  // system exclusive: length, data
            const std::int64_t size = in.variable_length(left);
            if (size < 0 || static_cast<std::uint64_t>(size) > left || !in.skip(static_cast<std::uint64_t>(size))) {
                return false;
            }
            left -= static_cast<std::uint64_t>(size);
            running = 0;
        } else {
            if (status < 0x80) {  // running status: this was the first data byte
                if (running == 0) return false;
                skip_data = data_bytes(running) - 1;
            } else {
                running = status;
                skip_data = data_bytes(status);
            }
            if (static_cast<std::uint64_t>(skip_data) > left || !in.skip(static_cast<std::uint64_t>(skip_data))) {
                return false;
            }
            left -= static_cast<std::uint64_t>(skip_data);
        }
        ++events;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("Usage: midi_events FILE\n", stderr);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    static Input in(f);
    std::uint64_t events = 0;
    bool ok = true;
    bool header = true;
    for (;;) {
        const std::int64_t id = in.number(4);
        if (id < 0) break;  // the end of the file, between chunks
        const std::int64_t length = in.number(4);
        if (length < 0) {
            ok = false;
            break;
        }
        constexpr std::int64_t track_id = 0x4D54726B;   // "MTrk"
        constexpr std::int64_t header_id = 0x4D546864;  // "MThd"
        if (header) {
            header = false;
            if (id != header_id || !in.skip(static_cast<std::uint64_t>(length))) {
                ok = false;
                break;
            }
        } else if (id == track_id) {
            if (!count_track(in, static_cast<std::uint64_t>(length), events)) {
                ok = false;
                break;
            }
        } else if (!in.skip(static_cast<std::uint64_t>(length))) {
            ok = false;
            break;
        }
    }
    std::fclose(f);
    if (!ok || header) {
        std::fprintf(stderr, "midi_events: %s is not a MIDI file\n", argv[1]);
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(events));
    return 0;
}
