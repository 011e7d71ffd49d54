/*
 * Notes each resize request before answering it, so refused ones are listed as well.
 */
#include "platform/virtual/virtual_process.h"

namespace talverin {

std::optional<MemoryBlock> VirtualProcess::resize_program_block(std::uint32_t bytes) {
    resize_requests.push_back(bytes);
    if (refuse_resize) return std::nullopt;
    return MemoryBlock{PROGRAM_SEGMENT};
}

}  // namespace talverin
