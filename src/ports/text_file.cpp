/*
 * Reads a file chunk by chunk until its end, without asking for its size first, as /proc files
 * commonly report zero.
 */
#include "ports/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace talverin::ports {

std::optional<std::string> read_text_file(const std::string& path, std::size_t longest) {
    // Never blocks: a FIFO planted where a file is expected reads as empty.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text{std::in_place};
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) break;
        if (got < 0) text.reset();
        if (got <= 0) break;
        text->append(chunk, static_cast<std::size_t>(got));
        // Tested after the append: exactly `longest` bytes still pass, and the text never exceeds
        // the limit by more than one chunk.
        if (text->size() > longest) {
            text.reset();
            break;
        }
    }
    close(fd);
    return text;
}

}  // namespace talverin::ports
