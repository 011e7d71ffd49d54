// A host file that changes between the scan and its turn to be sent: the
// console keeps its DOS report, and the notice beside it names the host
// file and says what happened in words.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

struct ChangeCase {
    const char* what;
    std::function<void(const std::string& b_path)> change;
    std::string report;  // what follows B.DAT's path on the console
    std::string notice;  // with HOST for B.DAT's host path
};

TEST(ChangedHostFile, ReportStaysAndTheNoticeNamesTheHostFile) {
    const ChangeCase cases[] = {
        {"grown", [](const std::string& b) { std::ofstream(b, std::ios::app) << "more"; },
         "LENGTH OF FILE HANDLE ERROR! ERROR NO:;",
         "talverin: HOST: the file changed size after the tree was scanned (DOS error 11)\n"},
        {"removed", [](const std::string& b) { unlink(b.c_str()); }, "OPEN FILE HANDLE ERROR! ERROR NO:2",
         "talverin: HOST: No such file or directory (DOS error 2)\n"},
        {"replaced by a directory",
         [](const std::string& b) {
             unlink(b.c_str());
             std::filesystem::create_directory(b);
         },
         "OPEN FILE HANDLE ERROR! ERROR NO:5", "talverin: HOST: access denied (DOS error 5)\n"},
    };
    for (const ChangeCase& c : cases) {
        TempTree tree;
        tree.dir("SRC");
        tree.file("SRC/A.TXT", "abc");
        tree.file("SRC/B.DAT", "bytes of b");
        const std::string b_path = tree.path("SRC/B.DAT");
        VirtualRun run;
        run.pc.disk.map_host_drive('C', tree.root());
        run.set_tail(" C:\\SRC");
        // The device's first byte comes after the scan, before B.DAT's turn.
        run.pc.ports.device->set_byte_observer([&](std::uint64_t bytes) {
            run.pc.ctrl_break.device_bytes_received(bytes);
            if (bytes == 1) c.change(b_path);
        });
        EXPECT_EQ(run.run(), 255) << c.what;
        EXPECT_EQ(run.console(), BANNER + DETECTING + UNIT + "\n\rC:\\SRC\\A.TXT" + UNIT + UNIT +
                                     "\n\rC:\\SRC\\B.DAT" + c.report)
            << c.what;
        std::string notice = c.notice;
        notice.replace(notice.find("HOST"), 4, b_path);
        EXPECT_EQ(run.pc.notices.lines(), notice) << c.what;
    }
}

}  // namespace
}  // namespace talverin::testing
