#pragma once
// The run that sends a checked and walked card image: the platform's
// services with the image's files in place of the host's, its progress,
// and notices that name a failing file by its card path.

#include <cstdint>

#include "card_files/image_to_send.h"
#include "platform/platform.h"
#include "platform/progress.h"

namespace talverin {

// The run's exit code.
std::uint8_t send_image(const Platform& services, Progress& progress, cardimg::ImageToSend& image);

}  // namespace talverin
