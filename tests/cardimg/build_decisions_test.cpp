// cardimg build takes the program's decision on a file that is not what
// its size says: one that cannot be measured by seeking to its end (a
// /proc file), one that grows or shrinks while it is read. Each case runs
// the program (the driver on a virtual PC over the host tree, as
// talverin-sim runs it) and cardimg build on the same tree.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "card_files/card_build.h"
#include "cardimg/round_trip_tree.h"
#include "card_files/scan_platform.h"
#include "card_files/tree_layout.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/subprocess.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

// More than the 8 MiB cardimg copies a call, so that the file is still
// being read after the first progress of its unit.
constexpr std::size_t BIG_SIZE = (std::size_t{9} << 20) + 123;
// Reserved area, header, one entry and the terminator.
constexpr std::size_t HEAD_SIZE = 16 + 32 + 32 + 16;

// Changes the file once its unit has sent some of its data and not all:
// the length was taken, the reading is under way.
class ChangingMidUnit final : public Progress {
public:
    explicit ChangingMidUnit(std::function<void()> change) : change_(std::move(change)) {}
    void detecting() override {}
    void link_open() override {}
    void image(std::uint64_t) override {}
    void unit_begun() override {}
    void placing(std::uint32_t, std::uint32_t size, const char* file) override {
        size_ = file != nullptr ? size : 0;
    }
    void unit_bytes(std::uint32_t sent) override {
        if (changed_ || size_ != BIG_SIZE || sent == 0 || sent >= size_) return;
        changed_ = true;
        change_();
    }
    void done() override {}
    bool changed() const { return changed_; }

private:
    std::function<void()> change_;
    std::uint32_t size_ = 0;
    bool changed_ = false;
};

struct ProgramOutcome {
    std::uint8_t code = 0;
    std::string console;
    std::string notices;
    std::string image;
};

ProgramOutcome run_the_program(const TempTree& tree, Progress& progress) {
    VirtualRun run;
    run.pc.disk.map_host_drive('C', tree.root());
    run.set_tail(" C:\\SRC");
    const Platform services = run.platform();
    const Platform platform{services.process,    services.console, services.listing,
                            services.files,      services.ctrl_break, services.port_table,
                            services.port_io,    services.notices, progress};
    ProgramOutcome outcome;
    outcome.code = run_program(platform);
    outcome.console = run.console();
    outcome.notices = run.pc.notices.lines();
    const auto& image = run.pc.ports.device->card().image();
    outcome.image.assign(image.begin(), image.end());
    return outcome;
}

struct BuildOutcome {
    bool ok = false;
    std::string error;
    std::string image;
};

BuildOutcome run_cardimg_build(const TempTree& tree, Progress& progress) {
    std::ostringstream messages;
    cardimg::ScanPlatform scan(tree.path("SRC"), messages);
    const cardimg::TreeLayout layout = cardimg::lay_out_tree(scan, {});
    EXPECT_EQ(layout.outcome, cardimg::LayoutOutcome::LAID_OUT) << messages.str();
    const int out = ::open(tree.path("card.img").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0);
    BuildOutcome outcome;
    outcome.ok = cardimg::write_card_image(layout, scan, out, "card.img", progress, {}, outcome.error);
    ::close(out);
    outcome.image = read_whole(tree.path("card.img"));
    return outcome;
}

struct MidReadCase {
    const char* name;
    std::function<void(const std::string& big)> change;
    // The program's exit code, and what follows BIG.DAT's path and its
    // data unit on its console.
    std::uint8_t program_code;
    std::string program_report;
    std::string program_notice;  // behind the file's host path
    // cardimg's refusal behind the file's path, up to the count of bytes
    // it had read (where its copying in pieces stopped), and behind it.
    std::string cardimg_refusal;
    std::string cardimg_refusal_end;
};

void PrintTo(const MidReadCase& c, std::ostream* os) { *os << c.name; }

class FileChangingWhileRead : public ::testing::TestWithParam<MidReadCase> {};

TEST_P(FileChangingWhileRead, TheProgramAndCardimgBuildDecideAlike) {
    const MidReadCase& c = GetParam();
    const std::string contents = pattern(BIG_SIZE, 9);
    ProgramOutcome program;
    BuildOutcome built;
    for (const bool by_the_program : {true, false}) {
        TempTree tree;
        tree.dir("SRC");
        tree.file("SRC/BIG.DAT", contents);
        tree.stamp("SRC/BIG.DAT", 1'000'000'000);
        const std::string big = tree.path("SRC/BIG.DAT");
        ChangingMidUnit progress([&] { c.change(big); });
        if (by_the_program) {
            program = run_the_program(tree, progress);
        } else {
            built = run_cardimg_build(tree, progress);
            if (!c.cardimg_refusal.empty()) {
                EXPECT_EQ(built.error.rfind(big + ": " + c.cardimg_refusal, 0), 0u) << built.error;
                EXPECT_TRUE(built.error.ends_with(c.cardimg_refusal_end)) << built.error;
            }
        }
        ASSERT_TRUE(progress.changed()) << (by_the_program ? "the program" : "cardimg build");
        if (by_the_program) {
            EXPECT_EQ(program.notices, c.program_notice.empty() ? "" : "talverin: " + big + ": " + c.program_notice);
        }
    }
    EXPECT_EQ(program.code, c.program_code) << program.console;
    EXPECT_EQ(program.console, BANNER + DETECTING + UNIT + "\n\rC:\\SRC\\BIG.DAT" + UNIT + c.program_report);
    EXPECT_EQ(built.ok, c.cardimg_refusal.empty()) << built.error;
    if (c.program_code == 0) {
        // The bytes the scan measured, none of those that came after.
        ASSERT_EQ(program.image.size(), HEAD_SIZE + BIG_SIZE);
        EXPECT_TRUE(program.image.substr(HEAD_SIZE) == contents);
        EXPECT_TRUE(built.image == program.image) << built.image.size() << " bytes built";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, FileChangingWhileRead,
    ::testing::Values(
        MidReadCase{"Grows",
                    [](const std::string& big) { std::ofstream(big, std::ios::app) << "appended meanwhile"; }, 0,
                    UNIT + UNIT + UNIT + "\n\n\rTransfer Completed!", "", "", ""},
        MidReadCase{"IsCutShort", [](const std::string& big) { ASSERT_EQ(truncate(big.c_str(), 1000), 0); }, 255,
                    "READ FILE HANDLE ERROR! ERROR NO:N",
                    "the file ended before its measured length (DOS error 30)\n",
                    "the file ended after ", " bytes, before the 9437307 bytes the table holds"}),
    [](const auto& test_info) { return std::string(test_info.param.name); });

// A link to a /proc file: stat says 0 bytes, a read gives text, and a seek
// to its end fails. The program stops on it with DOS error 25; so does
// cardimg build, leaving nothing behind.
TEST(CardimgBuild, ALinkToAProcFileIsRefusedAsTheProgramRefusesIt) {
    for (const char* target : {"/proc/version", "/proc/self/status"}) {
        TempTree tree;
        tree.dir("SRC");
        tree.dir("out");
        tree.file("SRC/A.TXT", "abc");
        ASSERT_EQ(symlink(target, tree.path("SRC/V.TXT").c_str()), 0);
        const std::string link = tree.path("SRC/V.TXT");

        const ChildResult sent = run_child(built_program("talverin-sim"),
                                           {"--drive", "C=" + tree.root(), "--card", tree.path("sent.img"), "--",
                                            "C:\\SRC"});
        ASSERT_TRUE(sent.exited) << target;
        EXPECT_EQ(sent.exit_code, 255) << target;
        EXPECT_NE(sent.out.find("C:\\SRC\\V.TXTLENGTH OF FILE HANDLE ERROR! ERROR NO:I"), std::string::npos)
            << sent.out;
        EXPECT_NE(sent.err.find("talverin: " + link + ": Invalid argument (DOS error 25)\n"), std::string::npos)
            << sent.err;

        const ChildResult built =
            run_child(built_program("cardimg"), {"build", tree.path("SRC"), tree.path("out/card.img")});
        ASSERT_TRUE(built.exited) << target;
        EXPECT_EQ(built.exit_code, 1) << target;
        EXPECT_EQ(built.err, "cardimg: " + link + ": its length cannot be taken: Invalid argument (DOS error 25)\n");
        EXPECT_EQ(built.out, "");
        EXPECT_TRUE(std::filesystem::is_empty(tree.path("out"))) << target;
    }
}

}  // namespace
}  // namespace talverin::testing
