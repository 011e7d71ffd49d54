// A device that stops taking bytes for a while and then goes on, on a real
// tty: the hosted program says where the transfer stands, then that it
// moves again, and the card is sent whole.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/console_texts.h"
#include "support/examples_break.h"
#include "support/pty_card_writer.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

TEST(StallNotice, AStallAndItsEndAreNoticedAndTheCardGoesThrough) {
    PtyPair pty;
    PtyCardWriter writer(pty, std::nullopt, PtyCardWriter::Pause{INSIDE_FILLER_UNIT, std::chrono::milliseconds(900)});
    SpawnOptions options;
    options.env = {{"TALVERIN_COM1", pty.slave_path()}, {"TALVERIN_SILENCE_NOTICE", "0.3"}};
    options.working_dir = TALVERIN_SOURCE_DIR;
    SpawnedChild child(built_program("talverin-on-pty"), {"examples"}, options);
    const ChildResult result = child.wait();
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_TRUE(result.out.ends_with(COMPLETED + "\n"));
    // 1,000 bytes taken: 848 of the file's, told in steps of 128.
    EXPECT_EQ(result.err,
              "talverin: the card writer has taken nothing for 0.3 s, at unit 6 (examples\\DOCS\\FILLER.DAT, 768 of "
              "3,049 bytes, image offset 1,129); check the device and its cable; Ctrl-C stops\n"
              "talverin: the card writer is taking bytes again\n");
}

}  // namespace
}  // namespace talverin::testing
