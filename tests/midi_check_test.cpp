// The output validator itself: it passes real conversions and catches each
// kind of broken file.
#include <gtest/gtest.h>

#include "support/expected_files.h"
#include "support/midi_check.h"
#include "support/sound_log_builder.h"

namespace regtune::test {
namespace {

Options without_psg() {
    Options o;
    o.psg = Options::Pick::off;
    return o;
}

Options with_opll() {
    Options o;
    o.opll = Options::Pick::on;
    return o;
}

// A bit of everything: PSG tones, noise and an envelope, SCC channels, OPLL
// melody and rhythm. Each chip's records reach only the enabled ones.
Bytes busy_log() {
    // The first line opens PSG tones on all three channels and noise on channel A alone (mixer
    // 0x30), with channel B following the envelope (volume 0x10). The rhythm register goes from
    // 0x31 (rhythm on, bass drum and hi-hat) to 0x22 (cymbal only), so held drums end while
    // another starts, and then to 0, which leaves rhythm mode.
    SoundLog log;
    log.psg(0, 0x1C).psg(1, 1).psg(6, 9).psg(7, 0x30).psg(8, 15).psg(9, 0x10).psg(11, 40).psg(13, 10);
    log.scc(0x80, 0x40).scc(0x81, 1).scc(0x8A, 12).scc(0x8F, 0x1F);
    log.opll(0x30, 0x30).opll(0x10, 0xAB).opll(0x20, 0x15).opll(0x36, 3).opll(0x0E, 0x31);
    log.wait(3).psg(2, 0x80).scc(0x82, 0x20).opll(0x0E, 0x22).wait_n(17).opll(0x20, 0x05).psg(8, 0);
    // The lone 254 at the end is a wait whose count is missing; it adds no time, and the
    // validator's count of ticks has to agree with the converter on that.
    log.wait_n(200).opll(0x0E, 0x00).raw({254});
    return log.bytes;
}

// A note held over a rest too long for one delta time.
Bytes long_gap_log() {
    SoundLog log;
    log.psg(0, 0x1C).psg(7, 0x3E).psg(8, 15);
    // One delta time holds at most 0x0FFFFFFF = 268435455 ticks. Here 263200 waits of 255
    // interrupts at 4 ticks each make 268464000, which is 28545 too many, so the gap has to be
    // split by an empty text event. A noticeably smaller loop count would no longer reach that
    // path.
    for (int i = 0; i < 263200; ++i) log.wait_n(255);
    // The new period comes after the gap, so there is PSG activity beyond it and not just the end
    // of the track.
    log.psg(0, 0x40).wait();
    return log.bytes;
}

// Converts four logs under each of eight option sets and expects no violation. The SCC and the
// OPLL are never switched on together, since that pair is refused as bad options.
TEST(MidiCheck, PassesRealConversions) {
    Options scc;
    scc.scc = Options::Pick::on;
    Options opll_nowheel = with_opll();
    opll_nowheel.wheel = false;
    // Leaves the OPLL as the only chip picked on, besides running it without the wheel.
    opll_nowheel.psg = Options::Pick::off;
    Options fast;
    fast.ifreq = 1000;
    Options drums;
    drums.drums = true;
    // Rhythm and PSG drums share the percussion channel in this set, the case where one key can be
    // struck by both.
    Options opll_drums = with_opll();
    opll_drums.drums = true;
    opll_drums.chiplevel = true;
    for (const Options& o : {Options{}, without_psg(), scc, with_opll(), opll_nowheel, fast, drums, opll_drums}) {
        for (const Bytes& log : {SoundLog().bytes, busy_log(), SoundLog(0, 60).wait(9).bytes, long_gap_log()}) {
            // The status goes in with the bytes because the check judges the two together: a
            // refusal must come with an empty file.
            const Converted c = convert_bytes(log, o);
            EXPECT_EQ(join_lines(check_conversion(log, o, c.status, c.midi)), "");
        }
    }
}

// The log is never converted here. It only tells the validator what to expect, namely the tempo
// and the total of ticks, while the events are the hand-written track that is held against it.
struct BrokenCase {
    // Also becomes the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    Options options;
    Bytes log;
    std::string events;  // after the tempo
    const char* fault;   // part of every violation expected, "" for none
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenFile : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFile, GivesItsViolation) {
    const BrokenCase& c = GetParam();
    const std::vector<std::string> found = check_midi(c.log, c.options, midi_file(from_hex(tempo_50hz + c.events)));
    // Cases with an empty fault are valid tracks near the edge of a rule; they guard against a
    // validator that is too strict.
    if (*c.fault == '\0') {
        EXPECT_EQ(join_lines(found), "");
        return;
    }
    // Needed before the loop, which would pass without a single check on an empty list. Since
    // every line must contain the fault, a defect may not set off unrelated violations as well.
    ASSERT_FALSE(found.empty());
    for (const std::string& line : found) EXPECT_NE(line.find(c.fault), std::string::npos) << line;
}

Options drums_with_opll() {
    Options o = with_opll();
    o.drums = true;
    return o;
}

Options drums_only() {
    Options o;
    o.drums = true;
    return o;
}

// The PSG's set-up with -drums: the tone channels alone.
const std::string drum_setup =
    "00 BA 00 01 00 BB 00 01 00 BC 00 01 00 CA 50 00 CB 50 00 CC 50 "
    "00 BA 07 00 00 BB 07 00 00 BC 07 00";

const Bytes empty_log = SoundLog().bytes;
// One interrupt by each form of wait, together 2 x 4 = 8 ticks.
const Bytes two_interrupts = SoundLog().wait(1).wait_n(1).bytes;

// The events are hex with a delta time before each; a missing status byte means running status,
// and a note-on of velocity 0 ends a note. In lost_ticks the log lasts 8 ticks but the only
// non-zero delta is 07, hence "add up to 7 ticks". A velocity 0 for a drum that never started is
// accepted once, as the first rhythm update writes all five drums; drum_ended_twice repeats it for
// key 2A and is caught. Cases without the PSG start from silent_setup, and those with -drums from
// drum_setup, because set-up events on a channel that is not enabled are violations themselves.
INSTANTIATE_TEST_SUITE_P(
    Events, BrokenFile,
    ::testing::Values(
        BrokenCase{"sound_file", {}, two_interrupts, psg_setup + "08 FF 2F 00", ""},
        BrokenCase{"no_end_of_track", {}, empty_log, psg_setup, "no end of track"},
        BrokenCase{"two_ends_of_track", {}, empty_log, psg_setup + "00 FF 2F 00 00 FF 2F 00", "after the end"},
        BrokenCase{"event_cut_short", {}, empty_log, psg_setup + "00 9A 40", "cut short"},
        BrokenCase{"data_byte_above_7F",
                   {},
                   empty_log,
                   psg_setup + "00 9A 80 64 00 9A 80 00 00 FF 2F 00",
                   "status byte where a data byte"},
        BrokenCase{"running_status_after_a_program_change",
                   {},
                   empty_log,
                   psg_setup + "00 CA 05 00 07 10 00 FF 2F 00",
                   "data byte where a status byte"},
        BrokenCase{"running_status_after_a_meta_event", without_psg(), empty_log,
                   silent_setup + "00 FF 01 00 00 07 00 00 FF 2F 00", "data byte where a status byte"},
        BrokenCase{"lost_ticks", {}, two_interrupts, psg_setup + "07 FF 2F 00", "add up to 7 ticks"},
        BrokenCase{"extra_ticks", {}, empty_log, psg_setup + "01 FF 2F 00", "add up to 1 ticks"},
        BrokenCase{"long_delta_without_its_text_event",
                   {},
                   empty_log,
                   psg_setup + "00 FF 01 00 00 FF 2F 00",
                   "carries no long gap"},
        BrokenCase{"delta_not_minimal", {}, empty_log, psg_setup + "80 00 FF 2F 00", "not minimal"},
        BrokenCase{"note_not_ended", {}, empty_log, psg_setup + "00 9A 40 64 00 FF 2F 00", "still sounding"},
        BrokenCase{
            "note_ended_twice", {}, empty_log, psg_setup + "00 9A 40 64 00 40 00 00 40 00 00 FF 2F 00", "not sounding"},
        BrokenCase{
            "wrong_note_ended", {}, empty_log, psg_setup + "00 9A 40 64 00 41 00 00 40 00 00 FF 2F 00", "not sounding"},
        BrokenCase{"second_note_on_a_channel",
                   {},
                   empty_log,
                   psg_setup + "00 9A 40 64 00 41 64 00 41 00 00 FF 2F 00",
                   "sounds on the channel"},
        BrokenCase{"note_off_status_80", {}, empty_log, psg_setup + "00 8A 40 00 00 FF 2F 00", "unexpected kind"},
        BrokenCase{"unknown_meta_event", {}, empty_log, psg_setup + "00 FF 03 00 00 FF 2F 00", "unexpected meta"},
        BrokenCase{"scc_channel_without_scc", {}, empty_log, psg_setup + "00 B0 07 10 00 FF 2F 00", "not enabled"},
        BrokenCase{"opll_channel_with_scc_only", Options{.psg = Options::Pick::on, .scc = Options::Pick::on}, empty_log,
                   psg_setup + "00 B5 07 10 00 FF 2F 00", "not enabled"},
        BrokenCase{"psg_channel_beyond_the_setup", without_psg(), empty_log, silent_setup + "00 BA 07 10 00 FF 2F 00",
                   "not enabled"},
        BrokenCase{"psg_setup_without_psg", without_psg(), empty_log, psg_setup + "00 FF 2F 00", "not enabled"},
        BrokenCase{"first_rhythm_update_ends_unknown_drums", with_opll(), empty_log,
                   psg_setup + "00 99 2A 00 00 31 64 00 2F 00 00 28 00 00 24 00 00 31 00 00 FF 2F 00", ""},
        BrokenCase{"drum_ended_twice", with_opll(), empty_log, psg_setup + "00 99 2A 00 00 2A 00 00 FF 2F 00",
                   "drum that is not sounding"},
        BrokenCase{"drum_not_ended", with_opll(), empty_log, psg_setup + "00 99 24 64 00 FF 2F 00", "still sounding"},
        BrokenCase{"drum_started_twice", with_opll(), empty_log,
                   psg_setup + "00 99 24 64 00 24 64 00 24 00 00 FF 2F 00", "started while it sounds"},
        BrokenCase{"no_rhythm_key", with_opll(), empty_log, psg_setup + "00 99 3C 64 00 3C 00 00 FF 2F 00",
                   "not a rhythm sound"},
        // With -drums the PSG strikes the percussion channel, perhaps on a
        // key the rhythm holds too, and leaves the noise channels alone.
        BrokenCase{"psg_drums_beside_the_rhythm", drums_with_opll(), empty_log,
                   drum_setup + "00 99 24 64 00 24 7F 00 24 00 00 24 00 00 26 40 00 26 00 00 FF 2F 00", ""},
        BrokenCase{"psg_drum_not_ended", drums_with_opll(), empty_log, drum_setup + "00 99 2D 64 00 FF 2F 00",
                   "still sounding"},
        BrokenCase{"psg_drum_ended_twice", drums_with_opll(), empty_log,
                   drum_setup + "00 99 2D 64 00 2D 00 00 2D 00 00 FF 2F 00", "not sounding"},
        BrokenCase{"noise_channel_under_drums", drums_only(), empty_log, psg_setup + "00 FF 2F 00", "not enabled"},
        BrokenCase{"tempo_of_another_frequency",
                   {},
                   SoundLog(16, 60).bytes,
                   psg_setup + "00 FF 2F 00",
                   "tempo 600000 where 500000"}),
    [](const auto& tested) { return tested.param.name; });

TEST(MidiCheck, CatchesABrokenFileFrame) {
    const Bytes good = convert_bytes(empty_log).midi;
    // The undamaged file has to pass first, or the faults found below could not be put down to the
    // changed byte.
    ASSERT_EQ(join_lines(check_midi(empty_log, {}, good)), "");
    struct Damage {
        std::size_t at;
        std::uint8_t value;
        const char* fault;
    };
    // Offset 9 is the low byte of the file type, 13 that of the ticks per beat (120 in a good
    // file) and 21 that of the track length, tried on both sides of 0x4D. The tempo event ends at
    // 28, so 29 is the first set-up event's delta time, 30 its status and 31 its first data byte,
    // where 0x80 has the top bit that data may not have.
    for (const Damage& d : {Damage{9, 1, "header"}, Damage{13, 96, "header"}, Damage{21, 0x4C, "track length"},
                            Damage{21, 0x4E, "track length"}, Damage{31, 0x80, "data byte"}}) {
        Bytes broken = good;
        broken[d.at] = d.value;
        const std::string found = join_lines(check_midi(empty_log, {}, broken));
        EXPECT_NE(found.find(d.fault), std::string::npos) << "byte " << d.at << ": " << found;
    }
    Bytes cut = good;
    cut.resize(cut.size() - 1);
    // Lowers the stored length along with the file, so that the length still agrees and the fault
    // left is the end-of-track event, FF 2F 00, without its last byte.
    cut[21] = static_cast<std::uint8_t>(cut[21] - 1);
    EXPECT_NE(join_lines(check_midi(empty_log, {}, cut)).find("cut short"), std::string::npos);
}

TEST(MidiCheck, CountsTheInterruptsOfTheBody) {
    struct Case {
        Bytes body;
        std::uint64_t ticks;
    };
    // At 4 ticks an interrupt, 255 is one interrupt and 254 takes a count: 255, 254 3 gives (1 +
    // 3) x 4 = 16. In the second body 254 255 waits 255 interrupts, 16 255 is a register write
    // whose value only looks like a wait, and the last 255 adds one: 256 x 4 = 1024. The third
    // holds two such writes and no wait. The last two end in a record cut short, which adds
    // nothing to the 4 ticks before it.
    for (const Case& c : {Case{{255, 254, 3}, 16}, Case{{254, 255, 16, 255, 255}, 1024}, Case{{160, 254, 224, 255}, 0},
                          Case{{255, 254}, 4}, Case{{255, 8}, 4}}) {
        Bytes log = SoundLog().bytes;
        log.insert(log.end(), c.body.begin(), c.body.end());
        EXPECT_EQ(counted_ticks(log), c.ticks) << hex(c.body);
    }
}

// Both halves of a refusal are tested: the right status with an empty file passes, while a success
// status where a refusal is due, or the right status with a file written, is a violation.
TEST(MidiCheck, ARefusalMustWriteNothingAndHaveItsStatus) {
    Options both;
    both.scc = both.opll = Options::Pick::on;
    const Bytes good = convert_bytes(empty_log).midi;
    EXPECT_EQ(join_lines(check_conversion(empty_log, both, Status::bad_options, {})), "");
    EXPECT_NE(join_lines(check_conversion(empty_log, both, Status::ok, good)), "");
    EXPECT_NE(join_lines(check_conversion(SoundLog(17).bytes, {}, Status::unsupported_version, good)), "");
    // Fifteen 'P' bytes are no sound log, so a success with a well-formed MIDI file must still be
    // reported; the next line is the same input refused properly.
    EXPECT_NE(join_lines(check_conversion(Bytes(15, 'P'), {}, Status::ok, good)), "");
    EXPECT_EQ(join_lines(check_conversion(Bytes(15, 'P'), {}, Status::not_a_sound_log, {})), "");
}

}  // namespace
}  // namespace regtune::test
