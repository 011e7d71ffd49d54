// A device that stops taking bytes for a while and then goes on, on a real
// tty: the hosted program says where the transfer stands, then that it
// moves again, and the card is sent whole.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "support/console_texts.h"
#include "support/examples_break.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(StallNotice, AStallAndItsEndAreNoticedAndTheCardGoesThrough) {
    PtyPair pty;
    // The stall is three times the silence that brings the notice on, so
    // the notice comes however busy the machine is. A busy machine may
    // also hold the far end back for that long elsewhere: such a pause is
    // a stall too and is told as one, with its end.
    PtyCardWriter writer(pty, std::nullopt, PtyCardWriter::Pause{INSIDE_FILLER_UNIT, std::chrono::milliseconds(3000)});
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}, {"TALVERIN_SILENCE_NOTICE", "1"}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    SpawnedChild child(built_program("talverin-on-pty"), {"examples"}, options);
    // A slow machine slows the whole transfer: it is given a minute.
    const ChildResult result = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with(COMPLETED + "\n"));
    // 1,000 bytes taken: 848 of the file's, told in steps of 128.
    const std::string stalled =
        "talverin: the card writer has taken nothing for 1 s, at unit 6 (examples\\DOCS\\FILLER.DAT, 768 of 3,049 "
        "bytes, image offset 1,129); check the device and its cable; Ctrl-C stops";
    const std::string any_stall = "talverin: the card writer has taken nothing for 1 s, at unit ";
    const std::string moving = "talverin: the card writer is taking bytes again";
    const std::vector<std::string> lines = lines_of(result.err);
    bool told = false;
    ASSERT_EQ(lines.size() % 2, 0u) << result.err;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_TRUE(lines[i].starts_with(any_stall)) << result.err;
        EXPECT_EQ(lines[i + 1], moving) << result.err;
        told = told || lines[i] == stalled;
    }
    EXPECT_TRUE(told) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
}

// The first unit is a placement record of 15 bytes, told to the progress
// when it begins and when its 8 data bytes are out. A device that takes 5
// bytes a second through it moves all the while on the wire, though 2.4 s
// go by without either; with the notice after 1 s it is no stall.
TEST(StallNotice, ASlowDeviceThatKeepsTakingBytesIsNoStall) {
    PtyPair pty;
    PtyCardWriter writer(pty, std::nullopt, std::nullopt, PtyCardWriter::SlowStart{15, std::chrono::milliseconds(200)});
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}, {"TALVERIN_SILENCE_NOTICE", "1"}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    SpawnedChild child(built_program("talverin-on-pty"), {"examples"}, options);
    const ChildResult result = child.wait(std::chrono::seconds(60));
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with(COMPLETED + "\n"));
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace talverin::testing
