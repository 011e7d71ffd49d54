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

// Ends the process with `code`. Each platform links its own: on Linux it
// unwinds to the top level of the run (a ProcessEnded that only the top level
// catches, so the tests can run the program in-process); on DOS it is
// INT 21h AH=4Ch.
[[noreturn]] void end_process_now(std::uint8_t code);

// What end_process_now throws on Linux. Nothing between it and the top
// level may swallow it.
struct ProcessEnded {
    std::uint8_t code;
};

class Process {
public:
    virtual ~Process() = default;
    virtual CommandTail command_tail() = 0;
    // Shrinks the program's block to `bytes`; none when the platform refuses.
    virtual std::optional<MemoryBlock> resize_program_block(std::uint32_t bytes) = 0;
    virtual void release_block(MemoryBlock block) = 0;
};

}  // namespace talverin
