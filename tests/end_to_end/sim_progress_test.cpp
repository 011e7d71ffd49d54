// talverin-sim's progress and notices on stderr: a status line that leaves
// stdout's bytes alone and never cuts into a console message, and notices
// when detection finds nobody or the device stops taking bytes, ended by a
// SIGINT that presses the virtual break key.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/pty_pair.h"
#include "support/spawned_child.h"

namespace talverin::testing {
namespace {

const std::vector<std::string> EXAMPLES{"--drive", std::string("C=") + TALVERIN_SOURCE_DIR, "--", "C:\\EXAMPLES"};

std::vector<std::string> with(std::vector<std::string> options) {
    options.insert(options.end(), EXAMPLES.begin(), EXAMPLES.end());
    return options;
}

void make_raw(const PtyPair& pty) {
    termios raw = pty.settings();
    cfmakeraw(&raw);
    tcsetattr(pty.master(), TCSANOW, &raw);
}

// The pty's output with the status line's own sequences taken out.
std::string without_status_line(const std::string& shown) {
    std::string text;
    for (std::size_t at = 0; at < shown.size();) {
        if (shown.compare(at, 2, "\x1b" "7") == 0) {
            at = shown.find("\x1b" "8", at) + 2;
        } else if (shown.compare(at, 3, "\x1b[K") == 0) {
            at += 3;
        } else {
            text += shown[at++];
        }
    }
    return text;
}

ChildResult run_sim(const std::vector<std::string>& args, const SpawnOptions& options = {}) {
    SpawnedChild child(built_program("talverin-sim"), args, options);
    return child.wait();
}

TEST(SimProgress, StdoutStaysByteExactAndTheLastFiguresAreTheImagesSize) {
    const ChildResult plain = run_sim(EXAMPLES);
    ASSERT_EQ(plain.exit_code, 0);
    PtyPair err_pty;
    make_raw(err_pty);
    SpawnOptions on_terminal;
    on_terminal.stderr_path = err_pty.slave_path();
    const ChildResult shown = run_sim(with({"--progress"}), on_terminal);
    EXPECT_EQ(shown.exit_code, 0);
    EXPECT_EQ(shown.out, plain.out);
    const std::vector<std::uint8_t> bytes = err_pty.received();
    const std::string err(bytes.begin(), bytes.end());
    // The image of examples/ is 3,449 bytes: the reserved area, the header,
    // a table of 224 bytes and 3,177 bytes of files.
    const std::size_t last = err.rfind('%');
    ASSERT_NE(last, std::string::npos) << err;
    EXPECT_EQ(err.substr(err.rfind('\r', last)), "\r100% 3,449 of 3,449 bytes\x1b[K\r\x1b[K");
}

TEST(SimProgress, OnTheConsolesOwnTerminalNoMessageIsCut) {
    const ChildResult plain = run_sim(EXAMPLES);
    PtyPair pty;
    make_raw(pty);
    SpawnOptions on_terminal;
    on_terminal.stdout_path = on_terminal.stderr_path = pty.slave_path();
    std::string shown;
    {
        SpawnedChild child(built_program("talverin-sim"), with({"--progress"}), on_terminal);
        // Read as it goes: a pty holds only so much.
        while (child.running()) {
            const std::vector<std::uint8_t> bytes = pty.received(20);
            shown.append(bytes.begin(), bytes.end());
        }
        const std::vector<std::uint8_t> rest = pty.received(50);
        shown.append(rest.begin(), rest.end());
        EXPECT_EQ(child.wait().exit_code, 0);
    }
    EXPECT_NE(shown.find("\x1b" "7 100% 3,449 of 3,449 bytes"), std::string::npos);
    // The terminal has its last line ended too.
    EXPECT_EQ(without_status_line(shown), plain.out + "\n");
}

struct SilenceCase {
    const char* what;
    std::vector<std::string> options;
    std::string console;  // what stdout holds after the break
    std::string notice;
};

// SIGINT, once the notice is out, stops the run as the break key does.
TEST(SimProgress, SilenceIsNoticedAndSigintPressesTheBreakKey) {
    const SilenceCase cases[] = {
        {"no port at all", {"--lpt", "none", "--com", "none", "--device", "none"}, BANNER + DETECTING + BREAK,
         "talverin: no card writer has answered for 0.2 s, and no port is present to try; Ctrl-C stops\n"},
        {"no device on the ports", {"--device", "none"}, BANNER + DETECTING + BREAK,
         "talverin: no card writer has answered for 0.2 s on COM1, COM2, LPT1; check that it is switched on and "
         "that its cable is in that port; Ctrl-C stops\n"},
        {"a device that stops", {"--stall-after-bytes", "1000"}, "",
         "talverin: the card writer has taken nothing for 0.2 s, at unit 6 (C:\\EXAMPLES\\DOCS\\FILLER.DAT, 768 of "
         "3,049 bytes, image offset 1,129); check the device and its cable; Ctrl-C stops\n"},
    };
    for (const SilenceCase& c : cases) {
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--silence-notice", "0.2"});
        SpawnedChild child(built_program("talverin-sim"), with(options), {});
        for (int waited = 0; waited < 10'000 && child.err_so_far().empty(); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        child.send(SIGINT);
        const ChildResult result = child.wait();
        EXPECT_EQ(result.exit_code, 1) << c.what;
        EXPECT_EQ(result.err, c.notice) << c.what;
        if (!c.console.empty()) {
            EXPECT_EQ(result.out, c.console) << c.what;
        }
        EXPECT_TRUE(result.out.ends_with(BREAK)) << c.what;
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Once the notice is out the host rests between the machine's polls; the
// run is still the one it was at full speed, read for read. How much of
// each run is paced depends on the host's speed, which is why nothing here
// asks for the notice itself.
TEST(SimProgress, AfterTheNoticeTheRunIsTheSameReadForRead) {
    TempTree tree;
    const std::string none_report = tree.path("none.json");
    const ChildResult none = run_sim(with(
        {"--device", "none", "--silence-notice", "0.01", "--break-after-reads", "1000000", "--report", none_report}));
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, BANNER + DETECTING + BREAK);
    const nlohmann::json r = nlohmann::json::parse(read_file(none_report));
    EXPECT_EQ(r["exit_code"], 1);
    EXPECT_EQ(r["link"], nullptr);
    EXPECT_EQ(r["units"], nlohmann::json::array());
    EXPECT_EQ(r["ports"], nlohmann::json::parse(R"({"com1": {"dll": 12, "dlm": 0, "ier": 0, "lcr": 3, "mcr": 3},
        "com2": {"dll": 12, "dlm": 0, "ier": 0, "lcr": 3, "mcr": 3}, "lpt1": {"control": 12, "data": 91}})"));

    // A device that stops after 1,000 bytes, broken into 3 million reads
    // on: with the notice after 10 ms most of that is paced, while with its
    // default 5 s none of it is.
    struct Outputs {
        ChildResult result;
        std::string card, wire, report;
    };
    const auto run_stalled = [&tree](const std::string& name, std::vector<std::string> notice) {
        const std::string card = tree.path(name + ".img"), wire = tree.path(name + ".wire"),
                          report = tree.path(name + ".json");
        std::vector<std::string> options{"--stall-after-bytes", "1000", "--break-after-reads", "3000000",
                                         "--card",              card,   "--wire",
                                         wire,                  "--report", report};
        options.insert(options.end(), notice.begin(), notice.end());
        ChildResult result = run_sim(with(options));
        return Outputs{result, read_file(card), read_file(wire), read_file(report)};
    };
    const Outputs full_speed = run_stalled("full", {});
    const Outputs paced = run_stalled("paced", {"--silence-notice", "0.01"});
    EXPECT_EQ(full_speed.result.exit_code, 1);
    EXPECT_TRUE(full_speed.result.out.ends_with(BREAK));
    EXPECT_EQ(full_speed.wire.size(), 1'000u);
    EXPECT_EQ(paced.result.exit_code, full_speed.result.exit_code);
    EXPECT_EQ(paced.result.out, full_speed.result.out);
    EXPECT_EQ(paced.card, full_speed.card);
    EXPECT_EQ(paced.wire, full_speed.wire);
    EXPECT_EQ(paced.report, full_speed.report);
}

}  // namespace
}  // namespace talverin::testing
