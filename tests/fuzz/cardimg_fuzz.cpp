// cardimg's reader and checker over arbitrary files: the input is the image
// file. It is read each way (the reserved area found, or given as 16 or 0),
// checked and listed as cardimg list and check do, as text and, read the
// default way, as JSON. Reading only the head, as list and check do, gives
// what reading the whole file gives.

#include <algorithm>
#include <optional>
#include <string>

#include "card_files/card_check.h"
#include "card_files/card_reader.h"
#include "card_files/card_report.h"
#include "fuzz_target.h"

namespace {

using namespace talverin::cardimg;
using talverin::fuzz::require;

// What list and check print of it as text.
std::string text_said(const CardModel& model, const Faults& faults) {
    return list_text(model) + faults_text(faults);
}

// And as JSON, which refuses text that is not UTF-8.
void say_as_json(const CardModel& model, const Faults& faults) {
    list_json(model).dump();
    check_json(model, faults).dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes image(data, data + size);
    ImageHead head;
    head.bytes.assign(data, data + std::min(size, IMAGE_HEAD_SIZE));
    head.file_size = size;

    for (const std::optional<std::uint32_t> reserved :
         {std::optional<std::uint32_t>{}, std::optional<std::uint32_t>{16}, std::optional<std::uint32_t>{0}}) {
        const CardModel whole = read_card(image, reserved);
        const CardModel from_head = read_card(head, reserved);
        require(whole.reserved_size == 16 || whole.reserved_size == 0, "the reserved area is 16 or 0 bytes");
        if (reserved) require(whole.reserved_size == *reserved, "a reserved size given is taken");
        const Faults faults = check_card(whole);
        if (!reserved) say_as_json(whole, faults);  // the costliest part: for the default reading alone
        require(text_said(whole, faults) == text_said(from_head, check_card(from_head)),
                "the head alone says what the whole file says");
    }
    return 0;
}
