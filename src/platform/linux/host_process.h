#pragma once
// Process services on Linux. The program's memory block has no counterpart
// here: resizing it succeeds and releasing it does nothing.

#include "platform/process.h"

namespace talverin {

class HostProcess final : public Process {
public:
    explicit HostProcess(const CommandTail& tail) : tail_(tail) {}
    CommandTail command_tail() override { return tail_; }
    std::optional<MemoryBlock> resize_program_block(std::uint32_t) override { return MemoryBlock{0x1000}; }
    void release_block(MemoryBlock) override {}

private:
    CommandTail tail_;
};

}  // namespace talverin
