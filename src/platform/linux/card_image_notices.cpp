#include "platform/linux/card_image_notices.h"

#include "platform/linux/host_notices.h"

namespace talverin {

void CardImageNotices::file_failed(const char* dos_path, DosError code) {
    const std::string reason = files_.last_failure() ? *files_.last_failure() : dos_error_words(code);
    out_ << prefix_ << dos_path << ": " << reason << " (DOS error " << code << ")\n" << std::flush;
}

}  // namespace talverin
