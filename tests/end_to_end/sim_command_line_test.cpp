// talverin-sim as a user runs it: mapped drives, the card image, the wire,
// the report, and its own refusals.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform_hosted/temp_tree.h"
#include "support/subprocess.h"
#include "support/console_texts.h"
#include "support/file_size_limit.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SimRun : public ::testing::Test {
protected:
    void SetUp() override {
        tree_.dir("SRC/SUB");
        tree_.file("SRC/A.TXT", std::string(100, 'a'));
        tree_.file("SRC/B", "bbbbb");
        tree_.file("SRC/SUB/C.DAT", std::string(70000, 'c'));
    }
    TempTree tree_;
};

TEST_F(SimRun, MappedDriveToCardImage) {
    const std::string card = tree_.path("card.img"), wire = tree_.path("wire.bin"), report = tree_.path("r.json");
    tree_.file("card.img", std::string(80000, 'x'));  // a longer card of an earlier run
    const ChildResult result = run_child(built_program("talverin-sim"),
                                         {"--drive", "C=" + tree_.root(), "--card", card, "--wire", wire,
                                          "--report", report, "--", "C:\\SRC"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, BANNER + DETECTING + UNIT + "\n\rC:\\SRC\\A.TXT" + UNIT + UNIT + "\n\rC:\\SRC\\B" + UNIT +
                              UNIT + "\n\rC:\\SRC\\SUB\\C.DAT" + UNIT + UNIT + UNIT + UNIT +
                              "\n\n\rTransfer Completed!");

    // 70,345 bytes: reserved area, header (totals only), table at 48, data at 240.
    const std::string image = read_file(card);
    ASSERT_EQ(image.size(), 70345u);
    EXPECT_EQ(image.substr(16 + 0x12, 6), std::string("\xF0\x00\xC9\x12\x01\x00", 6));
    EXPECT_EQ(image.substr(48, 11), "A       TXT");
    EXPECT_EQ(image.substr(48 + 0x12, 8), std::string("\xF0\x00\x00\x00\x64\x00\x00\x00", 8));
    EXPECT_EQ(image.substr(80, 11), "B          ");
    EXPECT_EQ(image.substr(112, 11), "SUB        ");
    EXPECT_EQ(image.substr(192, 11), "C       DAT");
    EXPECT_EQ(image.substr(240, 100), std::string(100, 'a'));
    EXPECT_EQ(image.substr(340, 5), "bbbbb");
    EXPECT_EQ(image.substr(345), std::string(70000, 'c'));

    EXPECT_EQ(read_file(wire).size(), 15u * 4 + 107 + 12 + 70007 + 199 + 13);

    const nlohmann::json r = nlohmann::json::parse(read_file(report));
    EXPECT_EQ(r["exit_code"], 0);
    EXPECT_EQ(r["link"], "lpt1");
    EXPECT_EQ(r["complete"], true);
    EXPECT_EQ(r["break_state_restored"], true);
    ASSERT_EQ(r["units"].size(), 9u);
    EXPECT_EQ(r["units"][7]["length"], 192);
    EXPECT_EQ(r["units"][7]["terminator"], "EOT");
    EXPECT_EQ(r["units"][0]["terminator"], "ETB");
    EXPECT_EQ(r["ports"]["lpt1"]["control"], 0xEC);
    EXPECT_EQ(r["ports"]["com1"]["mcr"], 0x03);
}

TEST_F(SimRun, WordWithASlashReachesTheProgramInItsDosForm) {
    const ChildResult result =
        run_child(built_program("talverin-sim"), {"--drive", "C=" + tree_.root(), "--", tree_.path("SRC")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("\n\rC:\\SRC\\SUB\\C.DAT"), std::string::npos);
}

TEST_F(SimRun, EachDriveOptionTakesOneMapping) {
    tree_.dir("OTHER");
    const std::vector<std::vector<std::string>> command_lines = {
        {"--drive", "C=" + tree_.root(), "C:\\SRC"},
        {"--drive", "D=" + tree_.path("OTHER"), "--drive", "C=" + tree_.root(), "C:\\SRC"},
    };
    for (const auto& args : command_lines) {
        const ChildResult result = run_child(built_program("talverin-sim"), args);
        ASSERT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_NE(result.out.find("\n\rC:\\SRC\\B"), std::string::npos);
    }
}

TEST_F(SimRun, BreakMidTransferLeavesTheUnitUnfinished) {
    const std::string report = tree_.path("r.json");
    const ChildResult result = run_child(built_program("talverin-sim"),
                                         {"--drive", "C=" + tree_.root(), "--break-after-bytes", "100", "--report",
                                          report, "--", "C:\\SRC"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out.substr(result.out.size() - 6), "\n\r^C\n\r");
    const nlohmann::json r = nlohmann::json::parse(read_file(report));
    EXPECT_EQ(r["complete"], false);
    EXPECT_EQ(r["units"].back()["terminator"], nullptr);
    EXPECT_EQ(r["ports"]["lpt1"]["control"], 0xEC);
    EXPECT_EQ(r["break_state_restored"], true);
}

// The tree's image is 70,345 bytes; the last unit of data, C.DAT's 70,000
// bytes at 345 (0x159), is the one a smaller card cannot take.
TEST_F(SimRun, DeviceThatCouldNotAssembleTheCardFailsTheRun) {
    const struct {
        std::vector<std::string> args;
        int program_code;  // as the report keeps it
        int sim_exit;
        std::string err;
        // What the device assembled, kept all the same; none: it assembled
        // nothing, and the card's file holds what it held before the run.
        std::optional<std::size_t> card_size;
    } cases[] = {
        {{"--card-capacity", "70345"}, 0, 0, "", 70345},
        {{"--card-capacity", "69k"}, 0, 0, "", 70345},  // 70,656 bytes
        {{"--card-capacity", "70344"}, 0, 4,
         "talverin-sim: the device found the stream faulty: unit 6 ends beyond the card at 0x159 + 70000\n"
         "talverin-sim: the program reported completion, but the device holds no complete card: it refused unit 6\n",
         345},
        // Stopped by Ctrl-Break after the device refused A.TXT (at 0xF0): the
        // fault still fails the run.
        {{"--card-capacity", "300", "--break-after-bytes", "200"}, 1, 4,
         "talverin-sim: the device found the stream faulty: unit 2 ends beyond the card at 0xF0 + 100\n",
         std::nullopt},
    };
    const std::string card = tree_.path("card.img"), report = tree_.path("r.json");
    for (const auto& c : cases) {
        std::vector<std::string> args{"--drive", "C=" + tree_.root(), "--card", card, "--report", report};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--", "C:\\SRC"});
        tree_.file("card.img", "from an earlier run");
        const ChildResult result = run_child(built_program("talverin-sim"), args);
        const std::string which = c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : "");
        ASSERT_TRUE(result.exited) << which;
        EXPECT_EQ(result.exit_code, c.sim_exit) << which;
        EXPECT_EQ(result.err, c.err) << which;
        const std::string ending = c.program_code == 0 ? COMPLETED : BREAK;
        EXPECT_EQ(result.out.substr(result.out.size() - ending.size()), ending) << which;
        EXPECT_EQ(nlohmann::json::parse(read_file(report))["exit_code"], c.program_code) << which;
        if (c.card_size) {
            EXPECT_EQ(read_file(card).size(), *c.card_size) << which;
        } else {
            EXPECT_EQ(read_file(card), "from an earlier run") << which;
        }
    }
}

// A file the sim cannot write is found before the program starts. The run
// leaves nothing behind: the other outputs it created are removed, one that
// was there keeps its content.
TEST_F(SimRun, UnwritableOutputEndsTheSimBeforeTheRun) {
    const struct {
        std::string option;
        std::string path;  // below the tree
        std::string reason;
    } cases[] = {
        {"--card", "no-such-dir/card.img", "No such file or directory"},
        {"--wire", "SRC/B/wire.bin", "Not a directory"},
        {"--report", "no-such-dir/r.json", "No such file or directory"},
    };
    const std::vector<std::string> options{"--card", "--wire", "--report"};
    for (const auto& c : cases) {
        std::vector<std::string> args{"--drive", "C=" + tree_.root(), c.option, tree_.path(c.path)};
        std::vector<std::string> others;
        for (const std::string& option : options) {
            if (option != c.option) others.push_back(option);
        }
        tree_.file("earlier", "from an earlier run");
        args.insert(args.end(), {others[0], tree_.path("new"), others[1], tree_.path("earlier"), "--", "C:\\SRC"});
        const ChildResult result = run_child(built_program("talverin-sim"), args);
        ASSERT_TRUE(result.exited) << c.option;
        EXPECT_EQ(result.exit_code, 3) << c.option;
        EXPECT_EQ(result.out, "") << c.option;
        EXPECT_EQ(result.err, "talverin-sim: cannot write " + tree_.path(c.path) + ": " + c.reason + "\n");
        EXPECT_FALSE(std::filesystem::exists(tree_.path("new"))) << c.option;
        EXPECT_EQ(read_file(tree_.path("earlier")), "from an earlier run") << c.option;
    }
}

// A run that ends before the device holds any byte of a card leaves the
// card's path as it was: no empty file where there was none, and an
// earlier card kept. The report is written all the same.
TEST_F(SimRun, RunThatEndsBeforeTheCardLeavesNoCardFile) {
    const struct {
        const char* what;
        std::vector<std::string> args;  // after the drive and the files
        std::string interrupt_when;     // SIGINT once stdout holds it
        int exit_code;
    } cases[] = {
        {"a bad switch", {"--", "/X"}, "", 255},
        {"a source directory that is not there", {"--", "C:\\NOPE"}, "", 255},
        {"the end of input at the prompt", {}, "", 1},
        {"no device, Ctrl-C in detection", {"--device", "none", "--", "C:\\SRC"}, "Detecting on port", 1},
        {"Ctrl-Break as the link opens", {"--break-after-bytes", "0", "--", "C:\\SRC"}, "", 1},
    };
    const std::string card = tree_.path("card.img"), report = tree_.path("r.json");
    for (const auto& c : cases) {
        for (const bool earlier : {false, true}) {
            std::filesystem::remove(card);
            if (earlier) tree_.file("card.img", "from an earlier run");
            std::vector<std::string> args{"--drive", "C=" + tree_.root(), "--card", card, "--report", report};
            args.insert(args.end(), c.args.begin(), c.args.end());
            ChildOptions options;
            options.interrupt_when = c.interrupt_when;
            const ChildResult result = run_child(built_program("talverin-sim"), args, options);
            const std::string which = std::string(c.what) + (earlier ? ", over an earlier card" : "");
            ASSERT_TRUE(result.exited) << which;
            EXPECT_EQ(result.exit_code, c.exit_code) << which << "\n" << result.err;
            EXPECT_EQ(nlohmann::json::parse(read_file(report))["exit_code"], c.exit_code) << which;
            if (earlier) {
                EXPECT_EQ(read_file(card), "from an earlier run") << which;
            } else {
                EXPECT_FALSE(std::filesystem::exists(card)) << which;
            }
        }
    }
}

TEST_F(SimRun, OutputThatFailsAtTheEndStillEndsWithThree) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::string report = tree_.path("r.json");
    const ChildResult result = run_child(built_program("talverin-sim"), {"--drive", "C=" + tree_.root(), "--card",
                                                                          "/dev/full", "--report", report, "--",
                                                                          "C:\\SRC"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.err, "talverin-sim: cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(result.out.substr(result.out.size() - COMPLETED.size()), COMPLETED);
    const nlohmann::json r = nlohmann::json::parse(read_file(report));
    EXPECT_EQ(r["exit_code"], 0);
    EXPECT_EQ(r["sim_exit_code"], 3);
}

// The card's 70,345 bytes do not fit under a file size limit of 65,536: no
// part of it is left, the card's name holds what it held before the run,
// and the report, written after it, gives the sim's 3.
TEST_F(SimRun, CardBeyondAFileSizeLimitIsNotLeftInPart) {
    const std::string card = tree_.path("card.img"), report = tree_.path("r.json");
    for (const bool earlier : {false, true}) {
        std::filesystem::remove(card);
        if (earlier) tree_.file("card.img", "from an earlier run");
        ChildResult result;
        {
            const FileSizeLimit limit(65536);
            result = run_child(built_program("talverin-sim"),
                               {"--drive", "C=" + tree_.root(), "--card", card, "--report", report, "--", "C:\\SRC"});
        }
        const char* which = earlier ? "over an earlier card" : "a new card";
        ASSERT_TRUE(result.exited) << which;
        EXPECT_EQ(result.exit_code, 3) << which;
        EXPECT_EQ(result.err, "talverin-sim: cannot write " + card + ": File too large\n") << which;
        if (earlier) {
            EXPECT_EQ(read_file(card), "from an earlier run") << which;
        } else {
            EXPECT_FALSE(std::filesystem::exists(card)) << which;
        }
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tree_.root())) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        const std::vector<std::string> expected =
            earlier ? std::vector<std::string>{"SRC", "card.img", "r.json"} : std::vector<std::string>{"SRC", "r.json"};
        EXPECT_EQ(left, expected) << which;
        const nlohmann::json r = nlohmann::json::parse(read_file(report));
        EXPECT_EQ(r["exit_code"], 0) << which;
        EXPECT_EQ(r["sim_exit_code"], 3) << which;
    }
}

// The card is written beside its name and renamed over it, yet a link
// named for it stays a link to the file it names, and a card that was there
// keeps its mode.
TEST_F(SimRun, ACardWrittenBesideItsNameKeepsTheLinkAndTheMode) {
    tree_.dir("OUT");
    const std::string card = tree_.path("card.img"), target = tree_.path("OUT/real.img");
    const struct {
        const char* what;
        bool link;
        mode_t mode;
    } cases[] = {
        {"a link to an earlier card", true, 0640},
        {"an earlier card", false, 0604},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(card);
        std::filesystem::remove(target);
        const std::string& file = c.link ? target : card;
        tree_.file(c.link ? "OUT/real.img" : "card.img", "from an earlier run");
        chmod(file.c_str(), c.mode);
        if (c.link) std::filesystem::create_symlink(target, card);
        const ChildResult result =
            run_child(built_program("talverin-sim"), {"--drive", "C=" + tree_.root(), "--card", card, "--", "C:\\SRC"});
        ASSERT_TRUE(result.exited) << c.what;
        EXPECT_EQ(result.exit_code, 0) << c.what << "\n" << result.err;
        EXPECT_EQ(std::filesystem::is_symlink(card), c.link) << c.what;
        EXPECT_EQ(read_file(file).size(), 70345u) << c.what;
        struct stat written {};
        ASSERT_EQ(stat(file.c_str(), &written), 0) << c.what;
        EXPECT_EQ(written.st_mode & 07777, c.mode) << c.what;
    }
}

// Ten bytes of a file of 60,000,000 arrive before the break key: the card
// holds the table's place and those ten bytes, not the file's whole extent.
TEST(SimCard, AnIncompleteCardEndsAtTheFurthestByteReceived) {
    TempTree tree;
    tree.dir("SRC");
    tree.file("SRC/BIG.BIN", "0123456789");
    std::filesystem::resize_file(tree.path("SRC/BIG.BIN"), 60000000);
    const std::string card = tree.path("card.img");
    // The placement record's 15 bytes, the data unit's length, ten bytes.
    const ChildResult result =
        run_child(built_program("talverin-sim"),
                  {"--drive", "C=" + tree.root(), "--break-after-bytes", "29", "--card", card, "--", "C:\\SRC"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // No reserved area: header at 0, a table of one entry and its
    // terminator at 32, data_start 96.
    EXPECT_EQ(read_file(card), std::string(96, '\0') + "0123456789");
}

TEST(SimOptions, BadOptionsAreRefusedBeforeTheProgramRuns) {
    const std::vector<std::vector<std::string>> bad = {
        {"--lpt", "5"}, {"--com", "1,x"}, {"--device", "lpt9"}, {"--line", "busy"},
        {"--drive", "C"}, {"--drive", "C=/no/such/dir"}, {"--ignore-enq", "-1"}, {"--bogus"},
        {"--card-capacity", "0"}, {"--card-capacity", "5G"}, {"--card-capacity", "2x"},
        // K, M and G only, as the help names them.
        {"--card-capacity", "64KB"}, {"--card-capacity", "64MiB"}, {"--card-capacity", "1T"},
    };
    for (const auto& args : bad) {
        const ChildResult result = run_child(built_program("talverin-sim"), args);
        ASSERT_TRUE(result.exited) << args[0];
        EXPECT_EQ(result.exit_code, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(result.out, "") << args[0];
        EXPECT_NE(result.err.find("usage: talverin-sim"), std::string::npos) << args[0];
    }
}

// A bad switch ends the run before the prompt, and no port is touched.
TEST(BadSwitch, EndsBeforeAnyPortIsTouched) {
    MachineSetup setup;
    setup.lpt_slots = {true, true, true, true};
    setup.com_slots = {true, true, true, true};
    VirtualRun run("", setup);
    run.set_tail(" /T:1 /X");
    EXPECT_EQ(run.run(), 255);
    EXPECT_EQ(run.console(), BANNER + "\n\rINADEQUATE INPUT PARAMETER!");
    for (unsigned slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(run.pc.ports.bus.counts(VirtualPorts::base_of({PortKind::LPT, slot})).total(), 0u);
        EXPECT_EQ(run.pc.ports.bus.counts(VirtualPorts::base_of({PortKind::COM, slot})).total(), 0u);
    }
    EXPECT_EQ(run.pc.ctrl_break.set_calls(), 0);
}

}  // namespace
}  // namespace talverin::testing
