// A card image that is not sound, or that the walk could not send, is
// refused before anything else: one stderr line per fault in cardimg
// check's words, exit 255, no banner, no port opened, no output of the
// sim's written. After --image IMAGE only the port switches may follow;
// any other word is refused as the switch parser refuses it. Ctrl-C during
// an image's transfer ends the run with 1, as during a tree's.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cardimg/round_trip_tree.h"
#include "hosted_ports/scoped_env.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/hand_image.h"
#include "support/pty_pair.h"
#include "support/subprocess.h"

namespace talverin::testing {
namespace {

// Checks how talverin and talverin-sim turn down a bad card image or bad words after a good one,
// and how a break ends an image's transfer. One table of faults drives two tests, so both programs
// have to print the same lines in the same order, each under its own name. The images are built in
// memory, damaged by small edits and written to a temporary directory before the program is
// started as a child. A faulty image is refused without a banner, whereas bad words after a sound
// image are refused behind it.
struct RefusalCase {
    const char* name;
    // Puts what is to be refused at `path`.
    std::function<void(const std::string& path)> make;
    // Each line as it follows the program's name; IMG stands for the path.
    std::vector<std::string> lines;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The image is taken by value and the default is built anew for each call, so an edit, even one
// that changes the length, does not reach another case.
void write_edited(const std::string& path, const std::function<void(ImageBytes&)>& edit,
                  ImageBytes image = one_file_image()) {
    edit(image);
    write_image(path, image);
}

// Seven nested directories DDDDDDD1..DDDDDDD7 and F.TXT of one byte in the
// innermost: 7 * 9 + 6 = 69 path characters. Each sub-table (link, entry,
// terminator) is 80 bytes; the first follows the root table at 96.
ImageBytes too_deep_image() {
    // A 32-byte link, one 32-byte entry and 16 closing bytes.
    constexpr std::size_t SUB = 80;
    const std::size_t data = 96 + 7 * SUB;  // 656
    ImageBytes image(data + 1, 0);
    put_totals(image, static_cast<std::uint16_t>(data), static_cast<std::uint32_t>(data + 1));
    // The offset of the entry that will name the next table. It starts at the root table's only
    // entry and moves down one level with each turn of the loop.
    std::size_t entry = 48;
    for (int level = 1; level <= 7; ++level) {
        const std::size_t table = 96 + static_cast<std::size_t>(level - 1) * SUB;
        // Eight characters and three blanks fill the eleven of a name field that has no extension.
        std::string name = "DDDDDDD" + std::to_string(level) + "   ";
        put_entry(image, entry, name.c_str(), 0x10, static_cast<std::uint32_t>(table), SUB);
        // The link has to hold the offset of the entry that names this table, or the image would
        // be refused for link-parent and not for its path. At level 2 the table is at 176 and its
        // parent entry at 96 + 32 = 128.
        put_link(image, table, static_cast<std::uint32_t>(entry));
        entry = table + 32;
    }
    // After level 7 the entry is at 576 + 32 = 608, in the innermost table, which ends at 656
    // where the one data byte lies. With six levels the path would have 6 * 9 + 6 = 60 characters
    // and fit within the 64.
    put_entry(image, entry, "F       TXT", 0x20, static_cast<std::uint32_t>(data), 1);
    image[data] = 'f';
    return image;
}

const RefusalCase REFUSAL_CASES[] = {
    {"Truncated",
     [](const std::string& path) { write_edited(path, [](ImageBytes& image) { image.pop_back(); }); },
     {"IMG: file-beyond-end at 70 \\A.TXT: its data end at 99, the file ends at 98",
      "IMG: truncated at 98 header: the file ends at 98, before image_end 99"}},
    {"OneByteTooLong",
     [](const std::string& path) { write_edited(path, [](ImageBytes& image) { image.push_back('d'); }); },
     {"IMG: trailing-bytes at 99 header: 1 bytes follow image_end"}},
    {"ADirectory", [](const std::string& path) { mkdir(path.c_str(), 0755); },
     {"IMG: refused: a directory, not a regular file"}},
    {"APipe", [](const std::string& path) { mkfifo(path.c_str(), 0600); },
     {"IMG: refused: a pipe, not a regular file: the files' data are read where they lie in the image, as they "
      "are sent"}},
    {"ASocket",
     [](const std::string& path) {
         const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
         close(fd);
     },
     {"IMG: refused: a socket, not a regular file"}},
    {"NoSuchFile", [](const std::string&) {}, {"IMG: No such file or directory"}},
    {"AnEntryPointingOutside",
     [](const std::string& path) { write_edited(path, [](ImageBytes& image) { put_le32(image, 48 + 0x12, 200); }); },
     {"IMG: file-offset at 66 \\A.TXT: offset 200, the data before it ends at 96",
      "IMG: file-beyond-end at 70 \\A.TXT: its data end at 203, the file ends at 99",
      "IMG: image-end at 36 header: image_end is 99, the file data end at 203"}},
    {"ABadSubTableLink",
     [](const std::string& path) {
         write_edited(path, [](ImageBytes& image) { put_le32(image, 96 + 1, 80); }, subdirectory_image());
     },
     {"IMG: link-parent at 97 \\SUB: parent_entry is 80, the entry that names the sub-table is at 48"}},
    {"ASubTableNotWhereTheTableSays",
     [](const std::string& path) {
         write_edited(path, [](ImageBytes& image) { put_le32(image, 48 + 0x12, 112); }, subdirectory_image());
     },
     {"IMG: subdir-offset at 66 \\SUB: offset 112, its sub-table lies at 96"}},
    {"AnEmptyFile", [](const std::string& path) { write_image(path, {}); },
     {"IMG: truncated at 0 header: the file ends at 0, before the header's end at 48"}},
    {"NotAnImage", [](const std::string& path) { write_image(path, ImageBytes(64, 0xFF)); },
     {"IMG: truncated at 64 table: a slot of the root table needs 16 bytes, the file ends at 64",
      "IMG: header-signature at 0 header: the signature is 0xFF, neither 0xA5 nor 0x00 (received image)"}},
    {"NoEntry",
     [](const std::string& path) {
         ImageBytes image(48, 0);
         put_totals(image, 48, 48);
         write_image(path, image);
     },
     {"IMG: the image holds no file and no directory: there is nothing to write"}},
    {"APathTooLongForAFileRequest", [](const std::string& path) { write_image(path, too_deep_image()); },
     {"IMG: \\DDDDDDD1\\DDDDDDD2\\DDDDDDD3\\DDDDDDD4\\DDDDDDD5\\DDDDDDD6\\DDDDDDD7\\F.TXT: the path has 69 "
      "characters, more than the 64 a file request carries"}},
};

std::string expected_err(const RefusalCase& c, const std::string& program, const std::string& image) {
    std::string err;
    // Each line is copied because the table serves both tests. The first three characters are
    // replaced unseen, so every line in the table has to begin with IMG.
    for (std::string line : c.lines) {
        line.replace(0, 3, image);
        err += program + ": " + line + "\n";
    }
    return err;
}

class ImageRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ImageRefusal, TheSimRefusesItFirstAndWritesNothing) {
    TempTree tree;
    const std::string image = tree.path("card.img");
    GetParam().make(image);
    const ChildResult result = run_child(built_program("talverin-sim"),
                                         {"--image", image, "--card", tree.path("out.img"), "--wire",
                                          tree.path("wire"), "--report", tree.path("report.json")});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected_err(GetParam(), "talverin-sim", image));
    struct stat st {};
    for (const char* output : {"out.img", "wire", "report.json"}) {
        // The outputs must not exist at all; an empty file would already fail this.
        EXPECT_NE(stat(tree.path(output).c_str(), &st), 0) << output;
    }
}

TEST_P(ImageRefusal, TalverinRefusesItBeforeThePortIsOpened) {
    TempTree tree;
    const std::string image = tree.path("card.img");
    GetParam().make(image);
    PtyPair pty;
    // Taken before the child starts, to be compared with the settings after it has ended.
    const termios before = pty.settings();
    ScopedEnv env;
    // A usable port is named, so the refusal cannot come from the lack of one. It has to be set
    // before the child is started, which inherits it.
    env.set("TALVERIN_COM1", pty.slave_path());
    const ChildResult result = run_child(built_program("talverin"), {"--image", image});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expected_err(GetParam(), "talverin", image));
    EXPECT_TRUE(pty.received(20).empty());
    const termios after = pty.settings();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "the port's settings were touched";
}

INSTANTIATE_TEST_SUITE_P(Images, ImageRefusal, ::testing::ValuesIn(REFUSAL_CASES),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) { return param.param.name; });

struct WordsCase {
    const char* name;
    std::vector<std::string> words;
    std::string console;  // behind the banner
};

void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }

// These two stand before WORDS_CASES because its initializer copies them, and objects in one
// source file are initialized from top to bottom.
const std::string BAD_PARAMETER = "\n\rINADEQUATE INPUT PARAMETER!";
const std::string BAD_PORT = "\a\n\rInadequate port designation!";

// A valid port switch in front does not excuse the word behind it. /C5 is outside the range C1 to
// C4, while /P2 is within its range but names a port this machine lacks.
const WordsCase WORDS_CASES[] = {
    {"ACardSwitch", {"/T:1"}, BAD_PARAMETER},
    {"AnAttributeSwitch", {"/a:1"}, BAD_PARAMETER},
    {"ASourceDirectory", {"SRC"}, BAD_PARAMETER},
    {"APortThenACardSwitch", {"/C1", "/Y:512"}, BAD_PARAMETER},
    {"APortThenASourceDirectory", {"/P1", "SRC"}, BAD_PARAMETER},
    {"AnUnknownSwitch", {"/X"}, BAD_PARAMETER},
    {"ABadPort", {"/C5"}, BAD_PORT},
    {"AParallelPortThatIsNotThere", {"/P2"}, BAD_PORT},
};

class ImageWordsRefused : public ::testing::TestWithParam<WordsCase> {};

TEST_P(ImageWordsRefused, AsTheSwitchParserRefusesThemAndNothingIsSent) {
    TempTree tree;
    write_image(tree.path("one.img"), one_file_image());
    // The double dash ends the sim's own options, so the words behind it go to the switch parser.
    std::vector<std::string> args{"--image", tree.path("one.img"), "--wire", tree.path("wire"), "--"};
    args.insert(args.end(), GetParam().words.begin(), GetParam().words.end());
    const ChildResult result = run_child(built_program("talverin-sim"), args);
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 255);
    EXPECT_EQ(result.out, BANNER + GetParam().console);
    EXPECT_EQ(read_whole(tree.path("wire")), "");
}

INSTANTIATE_TEST_SUITE_P(Words, ImageWordsRefused, ::testing::ValuesIn(WORDS_CASES),
                         [](const ::testing::TestParamInfo<WordsCase>& param) { return param.param.name; });

TEST(ImageWords, TalverinHintsThatTheCardsSwitchesAreTheImagesOwn) {
    TempTree tree;
    write_image(tree.path("one.img"), one_file_image());
    const ChildResult result = run_child(built_program("talverin"), {"--image", tree.path("one.img"), "/T:1"});
    EXPECT_EQ(result.exit_code, 255);
    // Unlike the sim's output above, talverin's ends with a newline after the message, and the
    // hint on stderr repeats the refused word.
    EXPECT_EQ(result.out, BANNER + BAD_PARAMETER + "\n");
    EXPECT_EQ(result.err,
              "talverin: hint: the card image carries its card's switches and its tree; after --image IMAGE only "
              "a port switch may follow (/C1../C4, /P1../P4), not /T:1\n");
}

TEST(ImageWords, TalverinWantsAnImageBehindTheOption) {
    const ChildResult result = run_child(built_program("talverin"), {"--image"});
    EXPECT_EQ(result.exit_code, 255);
    // Not even the banner is printed, since the missing name is noticed before the program proper
    // begins.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "talverin: --image names the card image file to send: talverin --image IMAGE [/C1../C4 | /P1../P4]\n");
}

TEST(ImageSend, CtrlBreakDuringTheTransferEndsItWithOne) {
    TempTree tree;
    write_image(tree.path("one.img"), one_file_image());
    // The placement unit takes 4 + 8 + 2 + 1 = 15 bytes, so 20 bytes reach 5 into the data unit:
    // its length field and the first of the three data bytes.
    const ChildResult result = run_child(built_program("talverin-sim"),
                                         {"--image", tree.path("one.img"), "--break-after-bytes", "20"});
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    // The break lands in the file's unit, the second.
    EXPECT_EQ(result.out, BANNER + DETECTING + UNIT + "\n\r\\A.TXT" + UNIT + BREAK);
}

}  // namespace
}  // namespace talverin::testing
