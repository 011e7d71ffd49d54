#include "control/image_sequence.h"

#include "cmdline/switches.h"
#include "control/driver.h"
#include "image/card_records.h"
#include "image/image_table.h"
#include "image/little_endian.h"
#include "image/transfer_walk.h"
#include "link/link_setup.h"
#include "link/send_byte.h"
#include "run/exits.h"
#include "run/program.h"

namespace talverin {

// Starts from the tree run's descriptor and narrows it; the null text pointer and zero capacity go
// together, leaving no room for a path.
SwitchDescriptor port_switch_descriptor(Program& program) {
    SwitchDescriptor descriptor = switch_descriptor(program);
    descriptor.letters = PORT_SWITCH_LETTERS;
    descriptor.positional_text = nullptr;
    descriptor.positional_capacity = 0;
    return descriptor;
}

void image_sequence(Program& program, const CommandTail& tail) {
    parse_switches(program, tail, port_switch_descriptor(program));
    setup_link(program);
    const std::uint16_t table_end = take_card_image(program, *program.control.card_image);
    program.platform.progress.image(read_le32(program.image.at(HEADER_IMAGE_END)));
    send_card_image(program, table_end, Offsets::RECORDED);
    wait_until_sent(program);
    program.platform.progress.done();
    exit_completed(program);
}

}  // namespace talverin
