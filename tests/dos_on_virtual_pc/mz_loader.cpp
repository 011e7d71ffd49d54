#include "mz_loader.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "real_mode_cpu.h"

namespace talverin::testing {
namespace {

constexpr std::size_t HEADER_BYTES = 0x1C;
constexpr std::uint32_t PSP_PARAGRAPHS = 0x10;
// The environment sits in the paragraphs just below the PSP, outside the
// program's block, as in a block of its own.
constexpr std::uint16_t ENVIRONMENT_PARAGRAPHS = 0x10;
constexpr char ENVIRONMENT[] = "PATH=C:\\\0\0\1\0C:\\TALVERIN.EXE";

std::uint16_t word_of(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void put_word(std::span<std::uint8_t> memory, std::uint32_t at, std::uint16_t value) {
    memory[at] = static_cast<std::uint8_t>(value);
    memory[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

LoadedProgram load_mz(std::span<const std::uint8_t> file, std::span<std::uint8_t> memory, std::uint16_t psp_segment,
                      std::uint16_t arena_end, const CommandTail& tail) {
    if (file.size() < HEADER_BYTES || word_of(file, 0) != 0x5A4D) throw HarnessFault("not an MZ executable");
    const std::uint16_t last_page_bytes = word_of(file, 2);
    const std::uint16_t pages = word_of(file, 4);
    const std::uint16_t relocations = word_of(file, 6);
    const std::uint16_t header_paragraphs = word_of(file, 8);
    const std::uint16_t min_extra = word_of(file, 10);
    const std::uint32_t file_bytes = pages * 512u - (last_page_bytes != 0 ? 512u - last_page_bytes : 0u);
    const std::uint32_t header_bytes = header_paragraphs * 16u;
    if (file_bytes > file.size() || header_bytes > file_bytes) throw HarnessFault("the MZ header overstates the file");
    const std::uint32_t module_bytes = file_bytes - header_bytes;

    LoadedProgram program;
    program.psp_segment = psp_segment;
    program.load_segment = static_cast<std::uint16_t>(psp_segment + PSP_PARAGRAPHS);
    program.module_bytes = module_bytes;
    program.least_paragraphs = PSP_PARAGRAPHS + (module_bytes + 15) / 16 + min_extra;
    if (psp_segment + program.least_paragraphs > arena_end) throw HarnessFault("not enough memory for the EXE");

    const std::uint32_t load = linear(program.load_segment, 0);
    std::copy_n(file.begin() + header_bytes, module_bytes, memory.begin() + load);
    const std::uint16_t relocation_table = word_of(file, 0x18);
    for (std::uint16_t i = 0; i < relocations; ++i) {
        const std::size_t entry = relocation_table + 4u * i;
        if (entry + 4 > file.size()) throw HarnessFault("a relocation past the end of the file");
        const std::uint32_t at = linear(static_cast<std::uint16_t>(program.load_segment + word_of(file, entry + 2)),
                                        word_of(file, entry));
        put_word(memory, at, static_cast<std::uint16_t>(memory[at] + (memory[at + 1] << 8) + program.load_segment));
    }

    const auto environment_segment = static_cast<std::uint16_t>(psp_segment - ENVIRONMENT_PARAGRAPHS);
    std::memcpy(&memory[linear(environment_segment, 0)], ENVIRONMENT, sizeof ENVIRONMENT);

    // The PSP: INT 20h, the end of the program's memory, the environment,
    // the FCBs blank, the command tail as DOS hands it over.
    const std::uint32_t psp = linear(psp_segment, 0);
    std::fill_n(memory.begin() + psp, 0x100, std::uint8_t{0});
    memory[psp + 0x00] = 0xCD;
    memory[psp + 0x01] = 0x20;
    put_word(memory, psp + 0x02, arena_end);
    put_word(memory, psp + 0x2C, environment_segment);
    memory[psp + 0x50] = 0xCD;
    memory[psp + 0x51] = 0x21;
    memory[psp + 0x52] = 0xCB;
    std::fill_n(memory.begin() + psp + 0x5D, 11, std::uint8_t{' '});
    std::fill_n(memory.begin() + psp + 0x6D, 11, std::uint8_t{' '});
    const std::uint8_t length = std::min<std::uint8_t>(tail.length, CommandTail::MAX_CHARS);
    memory[psp + 0x80] = length;
    std::copy_n(tail.text.begin(), length, memory.begin() + psp + 0x81);
    memory[psp + 0x81 + length] = '\r';

    program.cs = static_cast<std::uint16_t>(program.load_segment + word_of(file, 0x16));
    program.ip = word_of(file, 0x14);
    program.ss = static_cast<std::uint16_t>(program.load_segment + word_of(file, 0x0E));
    program.sp = word_of(file, 0x10);
    return program;
}

}  // namespace talverin::testing
