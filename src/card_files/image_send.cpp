#include "card_files/image_send.h"

#include <iostream>

#include "control/driver.h"
#include "platform/linux/card_image_notices.h"

namespace talverin {

std::uint8_t send_image(const Platform& services, Progress& progress, cardimg::ImageToSend& image) {
    CardImageNotices notices(services.notices, image.files(), std::cerr, "talverin: " + image.name() + ": ");
    const Platform platform{services.process,    services.console,  services.listing,
                            image.files(),       services.ctrl_break, services.port_table,
                            services.port_io,    notices,           progress};
    const CardImageInput input = image.input();
    return run_program(platform, RunOptions{.card_image = &input});
}

}  // namespace talverin
