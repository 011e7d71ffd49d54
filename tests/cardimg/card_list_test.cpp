// What list prints, as text and as JSON.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cardimg/card_fixtures.h"
#include "card_files/card_reader.h"
#include "card_files/card_report.h"

namespace talverin::testing {
namespace {

// Each test builds a card image in memory, has read_card turn it into a model, and checks what
// list_text or list_json makes of that model. The first two compare the whole text listing, so a
// change in column width, order or totals breaks them; the other two look at chosen values. The
// expected offsets follow the layouts given in card_fixtures.h: in the worked example the table
// ends at 240 and 100 + 5 + 70,000 bytes of data follow, which gives image_end 70,345.
TEST(CardimgList, WorkedExampleAsATree) {
    const Bytes image = worked_example_card();
    EXPECT_EQ(cardimg::list_text(cardimg::read_card(image)),
              "reserved area 16 bytes (from the table position)\n"
              "table 48 to 240, 192 bytes\n"
              "data_start 240, image_end 70345, file 70345 bytes\n"
              "    offset       size  stamp                attr   name\n"
              "       240        100  1999-12-31 23:59:58  ....A  A.TXT\n"
              "       340          5  1999-12-31 23:59:58  ....A  B\n"
              "       160         80  1999-12-31 23:59:58  ...D.  SUB\\\n"
              "       345      70000  1999-12-31 23:59:58  ....A    C.DAT\n"
              "3 files, 70105 bytes; 1 directory\n");
}

TEST(CardimgList, NestedTreeWithEmptySubdirectoriesAndAttributes) {
    const Bytes image = card_of(
        [](VirtualDisk& disk) {
            stage_nested(disk);
            // Must follow stage_nested: the drive's children[0] is SRC, and SRC's children[0] is
            // F1 because F1 is added first. 0x27 also holds 0x20, the archive bit, hence RHS.A.
            disk.drive('C').children[0]->children[0]->attribute = 0x27;  // F1: read-only, hidden, system
        },
        " C:\\SRC");
    // An empty directory is listed with size 0 at the offset the table had reached, so D2 shares
    // 304 with D3, whose 80 bytes are link 32, F3 32 and terminator 16.
    EXPECT_EQ(cardimg::list_text(cardimg::read_card(image)),
              "reserved area 16 bytes (from the table position)\n"
              "table 48 to 384, 336 bytes\n"
              "data_start 384, image_end 444, file 444 bytes\n"
              "    offset       size  stamp                attr   name\n"
              "       384         10  1999-12-31 23:59:58  RHS.A  F1\n"
              "       160        144  1999-12-31 23:59:58  ...D.  D1\\\n"
              "       394         20  1999-12-31 23:59:58  ....A    F2\n"
              "       304          0  1999-12-31 23:59:58  ...D.    D2\\\n"
              "       304         80  1999-12-31 23:59:58  ...D.    D3\\\n"
              "       414         30  1999-12-31 23:59:58  ....A      F3\n"
              "       384          0  1999-12-31 23:59:58  ...D.  E\\\n"
              "3 files, 60 bytes; 4 directories\n");
}

TEST(CardimgList, HostileBytesInANameArePrintedEscaped) {
    Bytes image = worked_example_card();
    // Overwrites the first five bytes of A.TXT's name field; the blanks after them and the
    // extension stay.
    put(image, 48, {0x1B, '[', '2', 'J', 0xFF});
    const auto model = cardimg::read_card(image);
    const std::string text = cardimg::list_text(model);
    EXPECT_NE(text.find("  \\x1B[2J\\xFF.TXT\n"), std::string::npos) << text;
    // JSON text must be UTF-8: the same escapes.
    EXPECT_EQ(cardimg::list_json(model)["entries"][0]["name"], "\\x1B[2J\\xFF.TXT");
    // dump throws on a string that is not UTF-8, as a raw 0xFF would make it.
    EXPECT_NO_THROW(cardimg::list_json(model).dump());
}

TEST(CardimgList, JsonHoldsTheTree) {
    const Bytes image = worked_example_card();
    const nlohmann::json list = nlohmann::json::parse(cardimg::list_json(cardimg::read_card(image)).dump());
    EXPECT_EQ(list["reserved_size"], 16);
    EXPECT_EQ(list["data_start"], 240);
    EXPECT_EQ(list["image_end"], 70345);
    EXPECT_EQ(list["table"]["offset"], 48);
    EXPECT_EQ(list["table"]["length"], 192);
    ASSERT_EQ(list["entries"].size(), 3u);
    // The root lists A.TXT and B before SUB, so index 2 is the directory.
    const nlohmann::json& sub = list["entries"][2];
    EXPECT_EQ(sub["name"], "SUB");
    EXPECT_EQ(sub["kind"], "directory");
    EXPECT_EQ(sub["offset"], 160);
    EXPECT_EQ(sub["size"], 80);
    ASSERT_EQ(sub["entries"].size(), 1u);
    EXPECT_EQ(sub["entries"][0]["path"], "\\SUB\\C.DAT");
    EXPECT_EQ(sub["entries"][0]["offset"], 345);
    EXPECT_EQ(sub["entries"][0]["size"], 70000);
    EXPECT_EQ(sub["entries"][0]["stamp"], "1999-12-31 23:59:58");
    EXPECT_EQ(sub["entries"][0]["attribute"], 0x20);
}

}  // namespace
}  // namespace talverin::testing
