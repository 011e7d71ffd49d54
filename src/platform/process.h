#pragma once
// Process and memory services: the command tail handed to the process, the
// program's own memory block, and the end of the process.

#include <array>
#include <cstdint>
#include <optional>

namespace talverin {

// The command tail as DOS hands it over: a count byte, the characters, CR.
struct CommandTail {
    static constexpr std::size_t MAX_CHARS = 126;
    std::uint8_t length = 0;
    std::array<char, MAX_CHARS + 1> text{};  // the characters, then CR

    // A tail of the given characters (at most MAX_CHARS), closed by CR.
    static CommandTail from(const char* chars, std::size_t count);
};

// A memory block of the platform's, identified as DOS does, by its segment.
struct MemoryBlock {
    std::uint16_t segment = 0;
};

// Unwinds to the top level of a run, where the process ends with `code`.
// Only the top level catches it; nothing in between may swallow it.
struct ProcessEnded {
    std::uint8_t code;
};

[[noreturn]] inline void end_process_now(std::uint8_t code) {
    throw ProcessEnded{code};
}

class Process {
public:
    virtual ~Process() = default;
    virtual CommandTail command_tail() = 0;
    // Shrinks the program's block to `bytes`; none when the platform refuses.
    virtual std::optional<MemoryBlock> resize_program_block(std::uint32_t bytes) = 0;
    virtual void release_block(MemoryBlock block) = 0;
};

}  // namespace talverin
