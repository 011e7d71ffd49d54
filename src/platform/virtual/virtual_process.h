#pragma once
// Process services of the virtual PC; a test sets the tail and may make
// the memory resize refuse.

#include <vector>

#include "platform/process.h"

namespace talverin {

class VirtualProcess final : public Process {
public:
    static constexpr std::uint16_t PROGRAM_SEGMENT = 0x0F00;

    CommandTail command_tail() override { return tail; }
    std::optional<MemoryBlock> resize_program_block(std::uint32_t bytes) override;
    void release_block(MemoryBlock block) override { released_blocks.push_back(block.segment); }

    CommandTail tail = CommandTail::from("", 0);
    bool refuse_resize = false;

    std::vector<std::uint32_t> resize_requests;
    std::vector<std::uint16_t> released_blocks;
};

}  // namespace talverin
