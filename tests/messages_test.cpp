// The words of every status, through both kinds of run: the messages of a
// conversion of one file (standard output, or the error stream when standard
// output is the MIDI file) and the line of a file of a run of many (-o).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/messages.h"

namespace regtune::test {
namespace {

struct StatusCase {
    Status status;
    std::string one_file;     // "out: " or "err: " before each message
    std::string into_stdout;  // the same run writing the MIDI file to standard output
    std::string many_files;   // in.psg of a run of many, into out/in.mid
};

std::string shown(const std::vector<Message>& messages) {
    std::string text;
    for (const Message& m : messages) text += (m.stream == Stream::standard_output ? "out: " : "err: ") + m.text;
    return text;
}

// A conversion that wrote a note (so no note on a file without one), with
// the offset of a byte that is no command and the notes of the SCC and the
// OPLL for the statuses that tell them; no errno and no fault, so each
// failure gives its plain reason.
Report plain_report() {
    Report r;
    r.notes = 1;
    r.bad_command_offset = 300;
    r.scc_notes = 1500;
    r.opll_notes = 2500;
    return r;
}

TEST(StatusWords, EveryStatusInBothKindsOfRun) {
    const std::string usage = "out: " + usage_text("regtune");
    const std::string see_help = "err: regtune: see 'regtune --help' for every option\n";
    const std::string bad_command =
        "regtune: in.psg: the byte at offset 300 (0x12C) is not a VGM command; the music before it was converted\n";
    const std::string conflict =
        "regtune: in.psg writes to both the SCC and the OPLL, which cannot be converted together; choose -scc or "
        "-opll\n";
    const StatusCase cases[] = {
        {.status = Status::ok, .one_file = "", .into_stdout = "", .many_files = ""},
        {.status = Status::bad_options,
         .one_file = usage + see_help,
         .into_stdout = see_help,
         .many_files = "regtune: in.psg: the options cannot be used\n"},
        {.status = Status::cannot_open_input,
         .one_file = "out: Cannot open in.psg\nerr: regtune: cannot open in.psg\n",
         .into_stdout = "err: regtune: Cannot open in.psg\nerr: regtune: cannot open in.psg\n",
         .many_files = "regtune: in.psg: cannot be opened\n"},
        {.status = Status::cannot_create_output,
         .one_file = "out: Cannot open out.mid\nerr: regtune: cannot create out.mid\n",
         .into_stdout = "err: regtune: Cannot open out.mid\nerr: regtune: cannot create out.mid\n",
         .many_files = "regtune: in.psg: cannot create out/in.mid\n"},
        {.status = Status::output_is_input,
         .one_file = "out: Cannot open out.mid: it is the input file\n"
                     "err: regtune: cannot create out.mid: it is the input file, which writing it would destroy\n",
         .into_stdout = "err: regtune: Cannot open out.mid: it is the input file\n"
                        "err: regtune: cannot create out.mid: it is the input file, which writing it would destroy\n",
         .many_files = "regtune: in.psg: out/in.mid is the input file\n"},
        {.status = Status::not_a_sound_log,
         .one_file = "out: in.psg is not a PSG sound file\nerr: regtune: cannot read in.psg\n",
         .into_stdout = "err: regtune: in.psg is not a PSG sound file\nerr: regtune: cannot read in.psg\n",
         .many_files = "regtune: in.psg: not a PSG sound file\n"},
        {.status = Status::unsupported_version,
         .one_file = "out: Sound file version not supported\nerr: regtune: cannot read in.psg\n",
         .into_stdout = "err: regtune: Sound file version not supported\nerr: regtune: cannot read in.psg\n",
         .many_files = "regtune: in.psg: sound file version not supported\n"},
        {.status = Status::write_failed,
         .one_file = "out: Cannot write out.mid\nerr: regtune: cannot write out.mid\n",
         .into_stdout = "err: regtune: Cannot write out.mid\nerr: regtune: cannot write out.mid\n",
         .many_files = "regtune: in.psg: cannot write out/in.mid\n"},
        {.status = Status::read_failed,
         .one_file = "out: Cannot read in.psg\nerr: regtune: cannot read in.psg\n",
         .into_stdout = "err: regtune: Cannot read in.psg\nerr: regtune: cannot read in.psg\n",
         .many_files = "regtune: in.psg: cannot be read\n"},
        {.status = Status::bad_command,
         .one_file = "err: " + bad_command,
         .into_stdout = "err: " + bad_command,
         .many_files = bad_command},
        {.status = Status::out_of_memory,
         .one_file = "err: regtune: out of memory\n",
         .into_stdout = "err: regtune: out of memory\n",
         .many_files = "regtune: in.psg: out of memory\n"},
        {.status = Status::chips_conflict,
         .one_file = "err: " + conflict,
         .into_stdout = "err: " + conflict,
         .many_files = conflict},
    };
    CommandLine line;
    line.input_path = "in.psg";
    line.output_path = "out.mid";
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(exit_status(c.status));
        EXPECT_EQ(shown(conversion_messages(line, c.status, plain_report(), "regtune", false)), c.one_file);
        EXPECT_EQ(shown(conversion_messages(line, c.status, plain_report(), "regtune", true)), c.into_stdout);
        EXPECT_EQ(batch_messages(line, "in.psg", "out/in.mid", c.status, plain_report()), c.many_files);
    }
}

}  // namespace
}  // namespace regtune::test
