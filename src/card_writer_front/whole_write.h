#pragma once
// Every byte written, a signal's interruption gone over; false with errno
// set when not every byte could be (a full disk, a file size limit).

#include <cstddef>

namespace talverin {

bool write_whole(int fd, const void* bytes, std::size_t count);

}  // namespace talverin
