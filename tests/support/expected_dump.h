// Expected event dumps for whole conversions, written from absolute ticks in
// the form of dump_after_setup, and a conversion that steps the envelope both
// ways (skipping idle ticks, and tick by tick) and insists they agree.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "chips/pitch_table.h"
#include "support/sound_log_builder.h"

namespace regtune::test {

class ExpectedDump {
public:
    ExpectedDump& event(std::uint64_t tick, int status, int data1, int data2 = -1) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%llu +%llu %02X %02X", static_cast<unsigned long long>(tick),
                      static_cast<unsigned long long>(tick - last_), status, data1);
        text_ += buf;
        if (data2 >= 0) {
            std::snprintf(buf, sizeof buf, " %02X", data2);
            text_ += buf;
        }
        text_ += '\n';
        last_ = tick;
        return *this;
    }
    ExpectedDump& volume(std::uint64_t tick, int channel, int value) { return event(tick, 0xB0 + channel, 7, value); }
    // Note events for the note that `pitch_table` gives a key.
    ExpectedDump& note_on(std::uint64_t tick, int channel, int key) {
        return event(tick, 0x90 + channel, pitch_table[key].note, 100);
    }
    ExpectedDump& note_off(std::uint64_t tick, int channel, int key) {
        return event(tick, 0x90 + channel, pitch_table[key].note, 0);
    }
    ExpectedDump& bend(std::uint64_t tick, int channel, int key) {
        const int bend = pitch_table[key].bend;
        return event(tick, 0xE0 + channel, bend & 0x7F, bend >> 7 & 0x7F);
    }
    ExpectedDump& end(std::uint64_t tick) { return event(tick, 0xFF, 0x2F, 0x00); }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::uint64_t last_ = 0;
};

// Converts through the library's entry point and again on a run that steps
// the envelope tick by tick; both files must be identical. Gives the events
// after the default channel set-up.
inline std::string convert_dump(const SoundLog& log, const Options& options = {}) {
    const Converted fast = convert_bytes(log.bytes, options);
    const Converted reference = convert_run(log.bytes, options, true);
    EXPECT_EQ(fast.status, Status::ok);
    EXPECT_EQ(reference.status, Status::ok);
    std::string dump = dump_after_setup(fast.midi, psg_setup_events);
    EXPECT_EQ(dump, dump_after_setup(reference.midi, psg_setup_events)) << "tick by tick differs";
    EXPECT_TRUE(fast.midi == reference.midi) << "tick by tick gives other bytes";
    return dump;
}

}  // namespace regtune::test
