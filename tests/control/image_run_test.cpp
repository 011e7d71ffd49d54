// A run that sends a card image file, in this process on the virtual PC:
// an image that changes once it was checked stops the run at its next read,
// with the file error report, a notice that says why, and exit 255; what
// the card writer took by then is the units before it.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "card_files/image_to_send.h"
#include "platform/linux/card_image_notices.h"
#include "platform_hosted/temp_tree.h"
#include "support/console_texts.h"
#include "support/hand_image.h"
#include "support/virtual_run.h"

namespace talverin::testing {
namespace {

TEST(ImageRun, AnImageThatChangesAfterItWasCheckedIsNotSentOn) {
    TempTree tree;
    const std::string path = tree.path("one.img");
    write_image(path, one_file_image());
    cardimg::ImageToSend image;
    std::vector<std::string> errors;
    ASSERT_TRUE(image.open(path, errors)) << errors.front();
    std::ofstream(path, std::ios::app) << "more";

    VirtualRun run;
    const Platform services = run.platform();
    ASSERT_TRUE(image.walk(services, errors));
    std::ostringstream notes;
    CardImageNotices notices(services.notices, image.files(), notes, "talverin: " + image.name() + ": ");
    const Platform platform{services.process,    services.console,    services.listing,
                            image.files(),       services.ctrl_break, services.port_table,
                            services.port_io,    notices,             services.progress};
    const CardImageInput input = image.input();
    EXPECT_EQ(run_program(platform, RunOptions{.card_image = &input}), 255);

    // DOS error 30 is shown as the character 0x30 + 30.
    EXPECT_EQ(run.console(), BANNER + DETECTING + UNIT + "\n\r\\A.TXT" + UNIT + "READ FILE HANDLE ERROR! ERROR NO:N");
    EXPECT_EQ(notes.str(), "talverin: " + path +
                               ": \\A.TXT: the file changed while it was sent (99 bytes when it was checked, 103 "
                               "now); nothing more of it is sent (DOS error 30)\n");
    const std::vector<std::uint8_t> taken{0x08, 0x00, 0x00, 0x00, 0x60, 0x00, 0x00, 0x00, 0x03, 0x00,
                                          0x00, 0x00, 0x63, 0x00, 0x17, 0x03, 0x00, 0x00, 0x00};
    EXPECT_EQ(run.pc.ports.device->wire(), taken);
}

}  // namespace
}  // namespace talverin::testing
