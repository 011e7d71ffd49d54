#pragma once
// The process through DOS: the command tail the start-up took from the PSP,
// the program's block resized (AH=4Ah) and released (AH=49h).

#include "platform/process.h"

namespace talverin::dos {

class DosProcess final : public Process {
public:
    CommandTail command_tail() override;
    // The block keeps the program's image, its stack and the file buffer's
    // segment behind it; the one Program lives inside the image, so
    // `bytes` adds nothing to it.
    std::optional<MemoryBlock> resize_program_block(std::uint32_t bytes) override;
    void release_block(MemoryBlock block) override;
};

}  // namespace talverin::dos
