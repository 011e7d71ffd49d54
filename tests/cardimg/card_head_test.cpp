// Reading a card from the head of its file and the file's length alone.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <stdexcept>

#include "card_files/card_check.h"
#include "cardimg/card_fixtures.h"
#include "card_files/card_reader.h"

namespace talverin::testing {
namespace {

using cardimg::ImageHead;

struct HeadCase {
    const char* name;
    std::size_t head_bytes;  // of the worked example's 70,345
    std::size_t file_size;
    std::optional<std::uint32_t> reserved_size;
    bool refused;
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class CardimgHead : public ::testing::TestWithParam<HeadCase> {};

// A head that stops short of the table area could be read past its end.
TEST_P(CardimgHead, MustHoldTheTableAreaOfTheFile) {
    const Bytes image = worked_example_card();
    ASSERT_EQ(image.size(), 70345u);
    const HeadCase& c = GetParam();
    const ImageHead head{Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(c.head_bytes)),
                         c.file_size};
    if (c.refused) {
        EXPECT_THROW(cardimg::read_card(head, c.reserved_size), std::invalid_argument);
    } else {
        const auto model = cardimg::read_card(head, c.reserved_size);
        EXPECT_EQ(model.file_size, 70345u);
        EXPECT_TRUE(cardimg::check_card(model).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cardimg, CardimgHead,
    ::testing::Values(HeadCase{"TheLargestTableArea", 32816, 70345, std::nullopt, false},
                      HeadCase{"TheWholeFile", 70345, 70345, 16u, false},
                      HeadCase{"OneByteShortOfTheArea", 32815, 70345, std::nullopt, true},
                      HeadCase{"LongerThanTheFile", 70345, 70344, std::nullopt, true},
                      HeadCase{"ReservedAreaNeither16Nor0", 32816, 70345, 8u, true}),
    [](const ::testing::TestParamInfo<HeadCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace talverin::testing
