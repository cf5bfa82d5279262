// make_logs: writes large, deterministic PSG sound logs for the benchmark.
//
//   make_logs KIND SIZE PATH [COUNT]
//
// KIND   psg            PSG music: three tone channels, noise, mixer changes,
//                       fixed volumes and the hardware envelope, one to a few
//                       interrupts between groups of writes
//        psg-player     PSG music as a player routine writes it, once per
//                       interrupt: in some songs every register of the frame,
//                       in others only those that changed, in ascending order
//        fm             PSG and OPLL music: nine FM channels, rhythm mode with
//                       the five drums, instruments and volumes, and a PSG part
//        scc            PSG and SCC music: five wave-table channels, their
//                       volumes with software fades, the channel enable, now
//                       and then a waveform, and a PSG part
//        rest-plain     long rests, no channel on the envelope
//        rest-clamped   long rests, all three channels on repeating shapes at
//                       the clamped speed (5 positions per tick)
//        rest-slow      long rests, all three channels on slow repeating shapes
//                       (levels change all through the rests)
//        rest-ended     long rests, channels on one-shot shapes that have ended
// SIZE   bytes of the file, header included; a suffix K, M or G multiplies by
//        1024, 1024^2 or 1024^3. The body ends at the first whole group of
//        records at or past the size, so a file may be a few bytes longer.
// COUNT  for the rest kinds: the count n of every 254 n rest record
//        (default 255). Files that differ only in COUNT hold the same records
//        with the same lengths; only the count bytes differ.
//
// Every file starts with the 16-byte header "PSG", 0x1A, version 16, 50 Hz.
// The same arguments always give the same bytes.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Record codes of the sound log.
constexpr int code_scc_base = 16;
constexpr int code_opll_base = 160;
constexpr int code_unused = 224;
constexpr int code_interrupts = 254;  // 254 n: n interrupts
constexpr int code_interrupt = 255;   // one interrupt

// PSG registers.
constexpr int psg_tone_low = 0;   // + 2 * channel
constexpr int psg_tone_high = 1;  // + 2 * channel
constexpr int psg_noise = 6;
constexpr int psg_mixer = 7;
constexpr int psg_level = 8;  // + channel; bit 4 follows the envelope
constexpr int psg_env_low = 11;
constexpr int psg_env_high = 12;
constexpr int psg_env_shape = 13;
constexpr int level_envelope = 0x10;

// OPLL registers.
constexpr int opll_user = 0x00;      // 0x00-0x07 user instrument
constexpr int opll_rhythm = 0x0E;    // --R BSTCH: rhythm mode, drum keys
constexpr int opll_fnum_low = 0x10;  // + channel
constexpr int opll_key = 0x20;       // + channel: --S K BBB F8
constexpr int opll_inst = 0x30;      // + channel: IIII VVVV
constexpr int rhythm_on = 0x20;

// SCC registers.
constexpr int scc_waveform = 0x00;  // 0x00-0x7F, 32 bytes a channel
constexpr int scc_period = 0x80;    // + 2 * channel: low 8 bits, then high 4
constexpr int scc_volume = 0x8A;    // + channel: ----VVVV
constexpr int scc_enable = 0x8F;    // ---EEEEE
constexpr double scc_clock = 3579545.0;

constexpr double psg_clock = 1789772.5;
constexpr double opll_sample_rate = 3579545.0 / 72.0;

constexpr std::array<int, 8> repeating_shapes = {8, 10, 12, 14, 8, 10, 12, 14};
constexpr std::array<int, 12> one_shot_shapes = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 15};
constexpr std::array<int, 7> scale = {0, 2, 4, 5, 7, 9, 11};

// splitmix64: small, fast and the same everywhere.
struct Random {
    std::uint64_t state;
};

std::uint64_t next(Random& r) {
    std::uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// 0 .. n - 1, from the high 32 bits by multiplication (no division).
int below(Random& r, int n) { return static_cast<int>(((next(r) >> 32) * static_cast<std::uint64_t>(n)) >> 32); }
bool chance(Random& r, int percent) { return below(r, 100) < percent; }
int between(Random& r, int low, int high) { return low + below(r, high - low + 1); }

// The file being written, a large block at a time.
constexpr std::size_t block_size = 1 << 22;

struct Output {
    std::FILE* file = nullptr;
    std::vector<std::uint8_t> block = std::vector<std::uint8_t>(block_size);
    std::size_t used = 0;
    std::uint64_t written = 0;
    bool failed = false;
};

void flush(Output& out) {
    if (out.used != 0 && std::fwrite(out.block.data(), 1, out.used, out.file) != out.used) out.failed = true;
    out.written += out.used;
    out.used = 0;
}

inline void put(Output& out, int byte) {
    out.block[out.used++] = static_cast<std::uint8_t>(byte);
    if (out.used == block_size) flush(out);
}

std::uint64_t size(const Output& out) { return out.written + out.used; }

void write_header(Output& out) {
    const std::uint8_t header[16] = {'P', 'S', 'G', 0x1A, 16, 50};
    for (std::uint8_t byte : header) put(out, byte);
}

void psg(Output& out, int reg, int value) {
    put(out, reg);
    put(out, value & 0xFF);
}

void scc(Output& out, int reg, int value) {
    put(out, code_scc_base + reg);
    put(out, value & 0xFF);
}

void opll(Output& out, int reg, int value) {
    put(out, code_opll_base + reg);
    put(out, value & 0xFF);
}

// A 254 n record, whatever n is.
void rest(Output& out, int count) {
    put(out, code_interrupts);
    put(out, count);
}

void interrupts(Output& out, int count) {
    if (count == 1) {
        put(out, code_interrupt);
    } else {
        rest(out, count);
    }
}

// Note numbers as MIDI counts them, 69 = 440 Hz.
double frequency(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

int compute_psg_period(int note) {
    const long period = std::lround(psg_clock / (16.0 * frequency(note)));
    return static_cast<int>(period < 1 ? 1 : period > 4095 ? 4095 : period);
}

// The SCC's 12-bit period of a note: the clock / (32 (period + 1)) hertz.
int compute_scc_period(int note) {
    const long period = std::lround(scc_clock / (32.0 * frequency(note))) - 1;
    return static_cast<int>(period < 1 ? 1 : period > 4095 ? 4095 : period);
}

// Block and 9-bit F-number of an OPLL note, as block * 512 + F-number.
int compute_opll_block_fnum(int note) {
    const double f = frequency(note);
    for (int block = 0; block < 8; ++block) {
        const double fnum = f * static_cast<double>(1 << (19 - block)) / opll_sample_rate;
        if (fnum < 512.0) return block * 512 + static_cast<int>(fnum);
    }
    return 7 * 512 + 511;
}

// Both chips' pitch settings for every note, worked out once.
struct NoteTables {
    std::array<int, 128> psg_period{};
    std::array<int, 128> opll_block_fnum{};
    std::array<int, 128> scc_period{};
};

NoteTables make_note_tables() {
    NoteTables t;
    for (int note = 0; note < 128; ++note) {
        t.psg_period[static_cast<std::size_t>(note)] = compute_psg_period(note);
        t.opll_block_fnum[static_cast<std::size_t>(note)] = compute_opll_block_fnum(note);
        t.scc_period[static_cast<std::size_t>(note)] = compute_scc_period(note);
    }
    return t;
}

const NoteTables note_tables = make_note_tables();

int psg_period(int note) { return note_tables.psg_period[static_cast<std::size_t>(note & 127)]; }
int scc_period_of(int note) { return note_tables.scc_period[static_cast<std::size_t>(note & 127)]; }
int opll_block_fnum(int note) { return note_tables.opll_block_fnum[static_cast<std::size_t>(note & 127)]; }

int note_in_scale(Random& r, int lowest, int octaves) {
    return lowest + 12 * below(r, octaves) + scale[static_cast<std::size_t>(below(r, 7))];
}

void set_tone(Output& out, int ch, int period) {
    psg(out, psg_tone_low + 2 * ch, period & 0xFF);
    psg(out, psg_tone_high + 2 * ch, period >> 8);
}

void set_envelope_period(Output& out, int period) {
    psg(out, psg_env_low, period & 0xFF);
    psg(out, psg_env_high, period >> 8);
}

// An envelope period: clamped (up to 223 at 50 Hz), medium or slow.
int envelope_period(Random& r) {
    switch (below(r, 3)) {
    case 0: return between(r, 1, 223);
    case 1: return between(r, 224, 4000);
    default: return between(r, 4000, 65535);
    }
}

// The time between two groups of writes, as music has it: mostly one
// interrupt, sometimes a few, now and then none.
void music_pause(Output& out, Random& r) {
    const int roll = below(r, 100);
    if (roll < 78) interrupts(out, 1);
    else if (roll < 96) interrupts(out, between(r, 2, 8));
    else if (roll < 98) interrupts(out, 0);
}

// ---- PSG music ---------------------------------------------------------

struct PsgVoice {
    int period = 0;
    int level = 0;  // fixed level while not on the envelope
    bool envelope = false;
    bool vibrato = false;
    int vibrato_phase = 0;
};

struct PsgSong {
    std::array<PsgVoice, 3> voice{};
    int mixer = 0x38;  // tones on, noise off
    int speed = 6;     // interrupts per row
    int frame = 0;
};

void psg_note(Output& out, Random& r, PsgSong& song, int ch) {
    PsgVoice& v = song.voice[static_cast<std::size_t>(ch)];
    v.period = psg_period(note_in_scale(r, 36 + 12 * ch, 3));
    v.vibrato = chance(r, 20);
    set_tone(out, ch, v.period);
    if (chance(r, 30)) {
        if (chance(r, 50)) {
            psg(out, psg_env_shape,
                chance(r, 50) ? repeating_shapes[static_cast<std::size_t>(below(r, 4))]
                              : one_shot_shapes[static_cast<std::size_t>(below(r, 12))]);
        }
        if (chance(r, 40)) set_envelope_period(out, envelope_period(r));
        v.envelope = true;
        psg(out, psg_level + ch, level_envelope | below(r, 16));
    } else {
        v.envelope = false;
        v.level = between(r, 9, 15);
        psg(out, psg_level + ch, v.level);
    }
}

void psg_drum(Output& out, Random& r, PsgSong& song) {
    const int ch = below(r, 3);
    psg(out, psg_noise, between(r, 0, 31));
    song.mixer &= ~(8 << ch);
    if (chance(r, 50)) song.mixer |= 1 << ch;  // noise alone
    psg(out, psg_mixer, song.mixer);
}

void psg_frame(Output& out, Random& r, PsgSong& song) {
    const bool row = song.frame % song.speed == 0;
    if (row) {
        for (int ch = 0; ch < 3; ++ch) {
            if (chance(r, 55)) psg_note(out, r, song, ch);
        }
        if (chance(r, 30)) psg_drum(out, r, song);
        if (chance(r, 2)) song.speed = between(r, 3, 8);
    } else if (song.mixer != 0x38 && chance(r, 40)) {
        song.mixer = 0x38;
        psg(out, psg_mixer, song.mixer);
    }
    for (int ch = 0; ch < 3; ++ch) {
        PsgVoice& v = song.voice[static_cast<std::size_t>(ch)];
        if (!v.envelope && v.level > 0 && chance(r, 35)) psg(out, psg_level + ch, --v.level);
        if (v.vibrato) {
            v.vibrato_phase = (v.vibrato_phase + 1) & 3;
            const int wobble = v.vibrato_phase == 1 ? 1 : v.vibrato_phase == 3 ? -1 : 0;
            psg(out, psg_tone_low + 2 * ch, (v.period + wobble) & 0xFF);
        }
    }
    ++song.frame;
    music_pause(out, r);
}

void write_psg_music(Output& out, std::uint64_t target) {
    Random r{0x5053470001ull};
    PsgSong song;
    psg(out, psg_mixer, song.mixer);
    set_envelope_period(out, 1000);
    while (size(out) < target) psg_frame(out, r, song);
}

// ---- PSG music as a player routine writes it -------------------------------
//
// Once per interrupt the player works out the registers of the frame and
// writes them in ascending order: in some songs every register (0-12, and 13
// when an envelope starts), in others only those that changed.

struct PlayerVoice {
    int period = 0;
    int level = 0;          // software volume, 0-15
    int decay_every = 2;    // frames for each step down of the level
    int age = 0;            // frames since the note started
    bool envelope = false;  // on the hardware envelope
    bool vibrato = false;
};

struct Player {
    std::array<PlayerVoice, 3> voice{};
    std::array<int, 14> reg{};      // this frame's registers
    std::array<int, 14> written{};  // as last written, -1 for not yet
    bool every_register = false;
    bool start_envelope = false;  // write register 13 this frame
    int speed = 6;
    int frame = 0;
    int song_left = 0;  // frames until the next song
    int drum_left = 0;
    int drum_channel = 0;
};

void player_new_song(Random& r, Player& p) {
    p.every_register = chance(r, 50);
    p.speed = between(r, 3, 8);
    p.song_left = between(r, 1500, 6000);
    p.written.fill(-1);
}

void player_note(Random& r, Player& p, int ch) {
    PlayerVoice& v = p.voice[static_cast<std::size_t>(ch)];
    if (chance(r, 15)) {  // a rest
        v.level = 0;
        v.envelope = false;
        return;
    }
    v.period = psg_period(note_in_scale(r, 36 + 12 * ch, 3));
    v.vibrato = chance(r, 20);
    v.age = 0;
    v.envelope = chance(r, 25);
    if (!v.envelope) {
        v.level = between(r, 11, 15);
        v.decay_every = between(r, 1, 4);
        return;
    }
    // A buzzing bass on a repeating shape follows the tone; a pluck decays once.
    if (chance(r, 50)) {
        p.reg[psg_env_shape] = repeating_shapes[static_cast<std::size_t>(below(r, 4))];
        const int period = v.period / between(r, 8, 32);
        p.reg[psg_env_low] = period & 0xFF;
        p.reg[psg_env_high] = period >> 8;
    } else {
        p.reg[psg_env_shape] = one_shot_shapes[static_cast<std::size_t>(below(r, 12))];
        const int period = between(r, 500, 8000);
        p.reg[psg_env_low] = period & 0xFF;
        p.reg[psg_env_high] = period >> 8;
    }
    p.start_envelope = true;
}

void player_frame(Output& out, Random& r, Player& p) {
    if (p.song_left-- == 0) player_new_song(r, p);
    p.start_envelope = false;
    if (p.frame % p.speed == 0) {
        for (int ch = 0; ch < 3; ++ch) {
            if (chance(r, 50)) player_note(r, p, ch);
        }
        if (chance(r, 30)) {
            p.drum_left = between(r, 3, 6);
            p.drum_channel = below(r, 3);
            p.reg[psg_noise] = below(r, 32);
        }
    }
    int mixer = 0x38;
    if (p.drum_left > 0) {
        --p.drum_left;
        mixer &= ~(8 << p.drum_channel);
        p.reg[psg_noise] = (p.reg[psg_noise] + 3) & 31;
    }
    p.reg[psg_mixer] = mixer;
    for (int ch = 0; ch < 3; ++ch) {
        PlayerVoice& v = p.voice[static_cast<std::size_t>(ch)];
        ++v.age;
        if (!v.envelope && v.level > 0 && v.age % v.decay_every == 0) --v.level;
        const int wobble = v.vibrato ? (v.age & 3) == 1 ? 1 : (v.age & 3) == 3 ? -1 : 0 : 0;
        const int period = v.period + wobble;
        p.reg[static_cast<std::size_t>(psg_tone_low + 2 * ch)] = period & 0xFF;
        p.reg[static_cast<std::size_t>(psg_tone_high + 2 * ch)] = period >> 8 & 0x0F;
        p.reg[static_cast<std::size_t>(psg_level + ch)] = v.envelope ? level_envelope : v.level;
    }
    for (int reg = 0; reg < psg_env_shape; ++reg) {
        const std::size_t i = static_cast<std::size_t>(reg);
        if (p.every_register || p.reg[i] != p.written[i]) {
            psg(out, reg, p.reg[i]);
            p.written[i] = p.reg[i];
        }
    }
    if (p.start_envelope) psg(out, psg_env_shape, p.reg[psg_env_shape]);
    ++p.frame;
    if (chance(r, 95)) interrupts(out, 1);
    else interrupts(out, between(r, 2, 6));
}

void write_player_music(Output& out, std::uint64_t target) {
    Random r{0x504C415904ull};
    Player p;
    while (size(out) < target) player_frame(out, r, p);
}

// The end of a frame of the music of two chips: now and then a record that
// writes nothing, then the time to the next frame.
void end_frame(Output& out, Random& r, int& frame) {
    if (chance(r, 1)) {
        put(out, code_unused + below(r, 30));
        put(out, below(r, 256));
    }
    ++frame;
    music_pause(out, r);
}

// ---- PSG and OPLL music ------------------------------------------------

struct FmSong {
    bool rhythm = true;
    int drums = 0;              // drum keys held
    std::array<int, 9> key{};   // register 0x20 + n as last written
    std::array<int, 9> inst{};  // register 0x30 + n as last written
    PsgSong psg;
    int speed = 6;
    int frame = 0;
};

int melodic_channels(const FmSong& song) { return song.rhythm ? 6 : 9; }

void fm_note(Output& out, Random& r, FmSong& song, int ch) {
    const std::size_t n = static_cast<std::size_t>(ch);
    const int bf = opll_block_fnum(note_in_scale(r, 36 + 6 * ch, 3));
    opll(out, opll_key + ch, song.key[n] & ~0x10);  // key off first
    opll(out, opll_fnum_low + ch, bf & 0xFF);
    if (chance(r, 40)) {
        song.inst[n] = below(r, 16) << 4 | below(r, 6);
        opll(out, opll_inst + ch, song.inst[n]);
    }
    song.key[n] = 0x10 | (chance(r, 30) ? 0x20 : 0) | (bf >> 8);
    opll(out, opll_key + ch, song.key[n]);
}

void fm_drums(Output& out, Random& r, FmSong& song) {
    if (chance(r, 20)) {
        opll(out, 0x36, below(r, 16));
        opll(out, 0x37, below(r, 256));
        opll(out, 0x38, below(r, 256));
    }
    song.drums = below(r, 32);
    opll(out, opll_rhythm, rhythm_on | song.drums);
}

void fm_switch_rhythm(Output& out, FmSong& song) {
    song.rhythm = !song.rhythm;
    opll(out, opll_rhythm, song.rhythm ? rhythm_on : 0);
    song.drums = 0;
}

void fm_frame(Output& out, Random& r, FmSong& song) {
    const bool row = song.frame % song.speed == 0;
    if (row) {
        for (int ch = 0; ch < melodic_channels(song); ++ch) {
            if (chance(r, 45)) fm_note(out, r, song, ch);
        }
        if (song.rhythm && chance(r, 70)) fm_drums(out, r, song);
        if (chance(r, 1)) fm_switch_rhythm(out, song);
        if (chance(r, 2)) song.speed = between(r, 3, 8);
        // A bass line and a noise drum on the PSG.
        if (chance(r, 50)) psg_note(out, r, song.psg, 0);
        if (chance(r, 15)) psg_drum(out, r, song.psg);
    } else if (song.rhythm && song.drums != 0 && chance(r, 60)) {
        song.drums = 0;
        opll(out, opll_rhythm, rhythm_on);  // release the drums
    }
    // Software fades and the odd write that changes nothing.
    for (int ch = 0; ch < melodic_channels(song); ++ch) {
        const std::size_t n = static_cast<std::size_t>(ch);
        if ((song.key[n] & 0x10) && (song.inst[n] & 0x0F) < 15 && chance(r, 25)) {
            opll(out, opll_inst + ch, ++song.inst[n]);
        }
    }
    if (chance(r, 3)) opll(out, opll_user + below(r, 8), below(r, 256));
    end_frame(out, r, song.frame);
}

void write_fm_music(Output& out, std::uint64_t target) {
    Random r{0x4F504C4C02ull};
    FmSong song;
    song.psg.voice[0].level = 12;
    psg(out, psg_mixer, 0x3E);  // tone A only
    opll(out, opll_rhythm, rhythm_on);
    opll(out, 0x36, 0x02);
    opll(out, 0x37, 0x21);
    opll(out, 0x38, 0x13);
    while (size(out) < target) fm_frame(out, r, song);
}

// ---- PSG and SCC music ------------------------------------------------

constexpr int scc_channels = 5;

struct SccSong {
    std::array<int, scc_channels> volume{};
    int enable = 0x1F;
    PsgSong psg;
    int speed = 6;
    int frame = 0;
};

void scc_note(Output& out, Random& r, SccSong& song, int ch) {
    const int period = scc_period_of(note_in_scale(r, 36 + 6 * ch, 3));
    scc(out, scc_period + 2 * ch, period & 0xFF);
    scc(out, scc_period + 2 * ch + 1, period >> 8);
    song.volume[static_cast<std::size_t>(ch)] = between(r, 9, 15);
    scc(out, scc_volume + ch, song.volume[static_cast<std::size_t>(ch)]);
}

void scc_frame(Output& out, Random& r, SccSong& song) {
    const bool row = song.frame % song.speed == 0;
    if (row) {
        for (int ch = 0; ch < scc_channels; ++ch) {
            if (chance(r, 45)) scc_note(out, r, song, ch);
        }
        if (chance(r, 10)) {
            song.enable = between(r, 0, 31) | 0x01;  // the melody stays on
            scc(out, scc_enable, song.enable);
        }
        if (chance(r, 3)) {
            // A new waveform for one channel, as a song sets its instruments.
            const int ch = below(r, 4);
            for (int i = 0; i < 32; ++i) scc(out, scc_waveform + 32 * ch + i, below(r, 256));
        }
        if (chance(r, 2)) song.speed = between(r, 3, 8);
        // A bass line and a noise drum on the PSG.
        if (chance(r, 50)) psg_note(out, r, song.psg, 0);
        if (chance(r, 15)) psg_drum(out, r, song.psg);
    }
    // Software fades, the low byte of a period moved now and then, and the
    // odd record that writes nothing.
    for (int ch = 0; ch < scc_channels; ++ch) {
        int& volume = song.volume[static_cast<std::size_t>(ch)];
        if (volume > 0 && chance(r, 30)) scc(out, scc_volume + ch, --volume);
        if (chance(r, 10)) scc(out, scc_period + 2 * ch, below(r, 256));
    }
    end_frame(out, r, song.frame);
}

void write_scc_music(Output& out, std::uint64_t target) {
    Random r{0x5343430301ull};
    SccSong song;
    song.psg.voice[0].level = 12;
    psg(out, psg_mixer, 0x3E);  // tone A only
    scc(out, scc_enable, song.enable);
    while (size(out) < target) scc_frame(out, r, song);
}

// ---- Long rests ----------------------------------------------------------

enum class Rest { plain, clamped, slow, ended };

constexpr int clamped_period = 100;  // step limited to 5 positions per tick
constexpr int slow_period = 65535;   // a position every 59 ticks or so

void start_rests(Output& out, Rest kind) {
    psg(out, psg_mixer, 0x30);  // all tones, noise on channel A
    psg(out, psg_noise, 7);
    for (int ch = 0; ch < 3; ++ch) set_tone(out, ch, psg_period(48 + 7 * ch));
    switch (kind) {
    case Rest::plain:
        for (int ch = 0; ch < 3; ++ch) psg(out, psg_level + ch, 13);
        return;
    case Rest::clamped:
        set_envelope_period(out, clamped_period);
        psg(out, psg_env_shape, 10);
        break;
    case Rest::slow:
        set_envelope_period(out, slow_period);
        psg(out, psg_env_shape, 14);
        break;
    case Rest::ended:
        set_envelope_period(out, clamped_period);
        psg(out, psg_env_shape, 0);
        break;
    }
    for (int ch = 0; ch < 3; ++ch) psg(out, psg_level + ch, level_envelope);
}

// A few writes between the rests: new notes, the mixer, and what keeps the
// variant's envelopes as they are meant to be.
void rest_writes(Output& out, Random& r, Rest kind) {
    const int ch = below(r, 3);
    set_tone(out, ch, psg_period(note_in_scale(r, 36 + 12 * ch, 3)));
    if (chance(r, 10)) psg(out, psg_mixer, chance(r, 50) ? 0x30 : 0x38);
    switch (kind) {
    case Rest::plain:
        if (chance(r, 30)) psg(out, psg_level + ch, between(r, 8, 15));
        return;
    case Rest::clamped:
        if (chance(r, 20)) psg(out, psg_env_shape, repeating_shapes[static_cast<std::size_t>(below(r, 8))]);
        if (chance(r, 10)) psg(out, psg_env_low, between(r, 1, 223));
        return;
    case Rest::slow:
        if (chance(r, 20)) psg(out, psg_env_shape, repeating_shapes[static_cast<std::size_t>(below(r, 8))]);
        if (chance(r, 10)) psg(out, psg_env_low, below(r, 256));
        return;
    case Rest::ended:
        // A one-shot started again ends within a few ticks of the next rest.
        if (chance(r, 30)) {
            psg(out, psg_env_shape, one_shot_shapes[static_cast<std::size_t>(below(r, 12))]);
            psg(out, psg_level + ch, level_envelope);
        }
        return;
    }
}

void write_rests(Output& out, std::uint64_t target, Rest kind, int count) {
    Random r{0x5245535403ull};
    start_rests(out, kind);
    while (size(out) < target) {
        const int rests = between(r, 8, 40);
        for (int i = 0; i < rests; ++i) rest(out, count);
        rest_writes(out, r, kind);
    }
}

// ---- Command line --------------------------------------------------------

bool parse_size(const char* text, std::uint64_t& bytes) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (end == text) return false;
    std::uint64_t unit = 1;
    if (*end == 'K' || *end == 'k') unit = 1ull << 10, ++end;
    else if (*end == 'M' || *end == 'm') unit = 1ull << 20, ++end;
    else if (*end == 'G' || *end == 'g') unit = 1ull << 30, ++end;
    if (*end != '\0') return false;
    bytes = value * unit;
    return true;
}

int usage() {
    std::fputs(
        "Usage: make_logs psg|psg-player|fm|scc|rest-plain|rest-clamped|rest-slow|rest-ended SIZE PATH [COUNT]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) return usage();
    const std::string kind = argv[1];
    std::uint64_t target = 0;
    if (!parse_size(argv[2], target)) return usage();
    int count = 255;
    if (argc == 5) {
        count = std::atoi(argv[4]);
        if (count < 1 || count > 255) return usage();
    }

    Output out;
    out.file = std::fopen(argv[3], "wb");
    if (out.file == nullptr) {
        std::fprintf(stderr, "make_logs: cannot create %s\n", argv[3]);
        return 1;
    }
    write_header(out);
    if (kind == "psg") write_psg_music(out, target);
    else if (kind == "fm") write_fm_music(out, target);
    else if (kind == "psg-player") write_player_music(out, target);
    else if (kind == "scc") write_scc_music(out, target);
    else if (kind == "rest-plain") write_rests(out, target, Rest::plain, count);
    else if (kind == "rest-clamped") write_rests(out, target, Rest::clamped, count);
    else if (kind == "rest-slow") write_rests(out, target, Rest::slow, count);
    else if (kind == "rest-ended") write_rests(out, target, Rest::ended, count);
    else {
        std::fclose(out.file);
        std::remove(argv[3]);
        return usage();
    }
    flush(out);
    const bool closed = std::fclose(out.file) == 0;
    if (out.failed || !closed) {
        std::fprintf(stderr, "make_logs: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
