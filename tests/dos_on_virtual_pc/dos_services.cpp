#include "dos_services.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace talverin::testing {
namespace {

constexpr std::uint8_t IRET = 0xCF;
constexpr std::uint8_t INT_CTRL_BREAK = 0x1B;
constexpr std::uint8_t INT_CTRL_C = 0x23;
constexpr std::uint32_t BIOS_DATA = 0x400;

// What DOS says of the console's handles (AX=4400h): a character device,
// the console's input and output, not at its end.
constexpr std::uint16_t CONSOLE_DEVICE_INFO = 0x80D3;
constexpr std::uint16_t DOS_NOT_ENOUGH_MEMORY = 8;
constexpr std::uint16_t DOS_INVALID_BLOCK = 9;

// The DTA after a find, as DOS fills it.
constexpr std::uint16_t DTA_ATTRIBUTE = 0x15;
constexpr std::uint16_t DTA_TIME = 0x16;
constexpr std::uint16_t DTA_DATE = 0x18;
constexpr std::uint16_t DTA_SIZE = 0x1A;
constexpr std::uint16_t DTA_NAME = 0x1E;
constexpr std::size_t DTA_BYTES = 0x2B;

// DOS takes paths of up to 128 characters with their NUL.
constexpr std::size_t MOST_PATH = 128;

void put_word(std::span<std::uint8_t> memory, std::uint32_t at, std::uint16_t value) {
    memory[at] = static_cast<std::uint8_t>(value);
    memory[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

void lay_out_bios(std::span<std::uint8_t> memory, const VirtualPc& pc) {
    for (unsigned number = 0; number < 256; ++number) {
        const bool ctrl_c = number == INT_CTRL_C;
        put_word(memory, number * 4, ctrl_c ? DOS_CTRL_C_HANDLER : BIOS_DUMMY_HANDLER);
        put_word(memory, number * 4 + 2, ctrl_c ? DOS_SEGMENT : BIOS_SEGMENT);
    }
    memory[linear(BIOS_SEGMENT, BIOS_DUMMY_HANDLER)] = IRET;
    memory[linear(DOS_SEGMENT, DOS_CTRL_C_HANDLER)] = IRET;

    unsigned serial = 0, parallel = 0;
    for (unsigned slot = 0; slot < 4; ++slot) {
        put_word(memory, BIOS_DATA + 2 * slot, pc.ports.table.com[slot]);
        put_word(memory, BIOS_DATA + 8 + 2 * slot, pc.ports.table.lpt[slot]);
        serial += pc.ports.table.com[slot] != 0 ? 1 : 0;
        parallel += pc.ports.table.lpt[slot] != 0 ? 1 : 0;
    }
    // The equipment word counts them as a BIOS does (at most three LPTs).
    put_word(memory, BIOS_DATA + 0x10, static_cast<std::uint16_t>(serial << 9 | std::min(parallel, 3u) << 14));
    put_word(memory, BIOS_DATA + 0x13, CONVENTIONAL_KB);
}

DosServices::DosServices(RealModeCpu& cpu, VirtualPc& pc, const LoadedProgram& program, BreakVector program_break)
    : cpu_(cpu),
      pc_(pc),
      program_(program),
      program_break_(program_break),
      dta_{0x80, program.psp_segment},
      block_paragraphs_(ARENA_END - program.psp_segment) {}

FarPointer DosServices::vector(std::uint8_t number) {
    return {cpu_.word_at(number * 4u), cpu_.word_at(number * 4u + 2)};
}

void DosServices::unserved(const char* what) {
    throw HarnessFault(std::string("the harness does not serve ") + what + " (AX=" + hex(cpu_.reg(UC_X86_REG_AX), 4) +
                       ") at " + cpu_.where());
}

void DosServices::interrupt(std::uint8_t number) {
    switch (number) {
    case 0x21:
        try {
            return int21();
        } catch (const ProcessEnded& ended) {
            // DOS's own break handling ended the program at its console input.
            exit_code_ = ended.code;
            return;
        }
    case 0x12:
        return cpu_.set_reg(UC_X86_REG_AX, CONVENTIONAL_KB);
    case 0x15:
        return int15();
    default:
        throw HarnessFault("INT " + hex(number, 2) + "h at " + cpu_.where() +
                           ", which the program does not call (a CPU exception?)");
    }
}

void DosServices::int15() {
    // AH=C1h: no extended BIOS data area on this PC.
    if (cpu_.reg(UC_X86_REG_AH) != 0xC1) unserved("this INT 15h service");
    cpu_.set_reg(UC_X86_REG_AH, 0x86);
    cpu_.set_carry(true);
}

void DosServices::int21() {
    const std::uint16_t bx = cpu_.reg(UC_X86_REG_BX);
    const std::uint8_t al = static_cast<std::uint8_t>(cpu_.reg(UC_X86_REG_AL));
    switch (cpu_.reg(UC_X86_REG_AH)) {
    case 0x02:
        pc_.console.print_char(static_cast<char>(cpu_.reg(UC_X86_REG_DL)));
        return;
    case 0x09:
        return print_string();
    case 0x0A:
        return read_line();
    case 0x1A:
        dta_ = {cpu_.reg(UC_X86_REG_DX), cpu_.reg(UC_X86_REG_DS)};
        return;
    case 0x25:
        return set_vector();
    case 0x33:
        if (al == 0x00) return cpu_.set_reg(UC_X86_REG_DL, pc_.ctrl_break.checking() ? 1 : 0);
        if (al == 0x01) return pc_.ctrl_break.set_checking((cpu_.reg(UC_X86_REG_DL) & 0xFF) != 0);
        unserved("this INT 21h AH=33h service");
    case 0x35: {
        const FarPointer found = vector(al);
        cpu_.set_reg(UC_X86_REG_BX, found.offset);
        cpu_.set_reg(UC_X86_REG_ES, found.segment);
        return;
    }
    case 0x3D: {
        const std::string path = asciz_at_ds_dx(MOST_PATH);
        const DosResult<FileHandle> opened = pc_.files.open_existing(path.c_str(), static_cast<OpenMode>(al));
        cpu_.set_reg(UC_X86_REG_AX, opened.ok() ? opened.value : opened.error);
        cpu_.set_carry(!opened.ok());
        return;
    }
    case 0x3E: {
        const DosError error = pc_.files.close(bx);
        if (error != DOS_OK) cpu_.set_reg(UC_X86_REG_AX, error);
        cpu_.set_carry(error != DOS_OK);
        return;
    }
    case 0x3F: {
        const std::uint16_t count = cpu_.reg(UC_X86_REG_CX);
        std::vector<std::uint8_t> bytes(count);
        const DosResult<std::uint16_t> read = pc_.files.read(bx, bytes.data(), count);
        if (read.ok()) {
            cpu_.write(linear(cpu_.reg(UC_X86_REG_DS), cpu_.reg(UC_X86_REG_DX)),
                       std::span<const std::uint8_t>(bytes.data(), read.value));
        }
        cpu_.set_reg(UC_X86_REG_AX, read.ok() ? read.value : read.error);
        cpu_.set_carry(!read.ok());
        return;
    }
    case 0x42: {
        if (al > 2) unserved("this seek origin");
        const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(cpu_.reg(UC_X86_REG_CX)) << 16 |
                                                      cpu_.reg(UC_X86_REG_DX));
        const DosResult<std::uint32_t> moved = pc_.files.seek(bx, offset, static_cast<SeekOrigin>(al));
        cpu_.set_reg(UC_X86_REG_AX, moved.ok() ? static_cast<std::uint16_t>(moved.value) : moved.error);
        if (moved.ok()) cpu_.set_reg(UC_X86_REG_DX, static_cast<std::uint16_t>(moved.value >> 16));
        cpu_.set_carry(!moved.ok());
        return;
    }
    case 0x44:
        // Standard input, output and error are the virtual PC's console.
        if (al != 0x00 || bx > 2) unserved("this IOCTL");
        cpu_.set_reg(UC_X86_REG_DX, CONSOLE_DEVICE_INFO);
        cpu_.set_carry(false);
        return;
    case 0x49:
        return release_block();
    case 0x4A:
        return resize_block();
    case 0x4C:
        exit_code_ = al;
        return;
    case 0x4E:
        return find(true);
    case 0x4F:
        return find(false);
    default:
        unserved("this INT 21h service");
    }
}

void DosServices::print_string() {
    const std::uint16_t segment = cpu_.reg(UC_X86_REG_DS);
    const std::uint16_t offset = cpu_.reg(UC_X86_REG_DX);
    std::string text;
    // Up to the "$", within the segment.
    for (std::uint32_t at = offset; at < 0x10000; ++at) {
        const char c = static_cast<char>(cpu_.byte_at(linear(segment, 0) + at));
        text += c;
        if (c == '$') {
            pc_.console.print_string(text.c_str());
            cpu_.set_reg(UC_X86_REG_AL, '$');
            return;
        }
    }
    throw HarnessFault("INT 21h AH=09h with no \"$\" in the rest of its segment at " + cpu_.where());
}

void DosServices::read_line() {
    const std::uint32_t buffer = linear(cpu_.reg(UC_X86_REG_DS), cpu_.reg(UC_X86_REG_DX));
    const std::uint8_t most = cpu_.byte_at(buffer);
    if (most == 0) return;
    std::array<char, 256> line{};
    const std::uint8_t count = pc_.console.read_line(most, line.data());
    std::vector<std::uint8_t> filled;
    filled.push_back(count);
    filled.insert(filled.end(), line.begin(), line.begin() + count);
    filled.push_back('\r');
    cpu_.write(buffer + 1, filled);
}

std::string DosServices::asciz_at_ds_dx(std::size_t most) {
    const std::uint32_t start = linear(cpu_.reg(UC_X86_REG_DS), cpu_.reg(UC_X86_REG_DX));
    std::string text;
    for (std::size_t i = 0; i < most; ++i) {
        const char c = static_cast<char>(cpu_.byte_at(start + static_cast<std::uint32_t>(i)));
        if (c == '\0') return text;
        text += c;
    }
    throw HarnessFault("a path of more than " + std::to_string(most - 1) + " characters at " + cpu_.where());
}

void DosServices::find(bool first) {
    std::optional<SearchMatch> match;
    if (first) {
        const std::string pattern = asciz_at_ds_dx(MOST_PATH);
        match = pc_.disk.find_first(pattern.c_str(), static_cast<std::uint8_t>(cpu_.reg(UC_X86_REG_CX)));
    } else {
        match = pc_.disk.find_next();
    }
    if (!match) {
        cpu_.set_reg(UC_X86_REG_AX, pc_.disk.find_error());
        cpu_.set_carry(true);
        return;
    }
    if (match->size_too_large) throw HarnessFault("a file of 4 GiB or more, which no DOS listing can describe");
    std::array<std::uint8_t, DTA_BYTES> dta{};
    const std::uint32_t at = linear(dta_.segment, dta_.offset);
    cpu_.read(at, dta);
    dta[DTA_ATTRIBUTE] = match->attribute;
    put_word(dta, DTA_TIME, match->time);
    put_word(dta, DTA_DATE, match->date);
    put_word(dta, DTA_SIZE, static_cast<std::uint16_t>(match->size));
    put_word(dta, DTA_SIZE + 2, static_cast<std::uint16_t>(match->size >> 16));
    std::fill(dta.begin() + DTA_NAME, dta.end(), std::uint8_t{0});
    for (std::size_t i = 0; i < match->name.size() && match->name[i] != '\0'; ++i) {
        dta[DTA_NAME + i] = static_cast<std::uint8_t>(match->name[i]);
    }
    cpu_.write(at, dta);
    cpu_.set_carry(false);
}

void DosServices::resize_block() {
    const std::uint16_t block = cpu_.reg(UC_X86_REG_ES);
    const std::uint16_t paragraphs = cpu_.reg(UC_X86_REG_BX);
    const auto available = static_cast<std::uint16_t>(ARENA_END - program_.psp_segment);
    if (block != program_.psp_segment || !block_paragraphs_) {
        cpu_.set_reg(UC_X86_REG_AX, DOS_INVALID_BLOCK);
        cpu_.set_carry(true);
        return;
    }
    // Within the arena, and as the virtual PC's process allows it.
    if (paragraphs > available || !pc_.process.resize_program_block(paragraphs * 16u)) {
        cpu_.set_reg(UC_X86_REG_AX, DOS_NOT_ENOUGH_MEMORY);
        cpu_.set_reg(UC_X86_REG_BX, available);
        cpu_.set_carry(true);
        return;
    }
    block_paragraphs_ = paragraphs;
    cpu_.set_carry(false);
}

void DosServices::release_block() {
    const std::uint16_t block = cpu_.reg(UC_X86_REG_ES);
    if (block != program_.psp_segment || !block_paragraphs_) {
        cpu_.set_reg(UC_X86_REG_AX, DOS_INVALID_BLOCK);
        cpu_.set_carry(true);
        return;
    }
    block_paragraphs_.reset();
    pc_.process.release_block(MemoryBlock{block});
    cpu_.set_carry(false);
}

void DosServices::set_vector() {
    const std::uint8_t number = static_cast<std::uint8_t>(cpu_.reg(UC_X86_REG_AL));
    const FarPointer to{cpu_.reg(UC_X86_REG_DX), cpu_.reg(UC_X86_REG_DS)};
    cpu_.set_word(number * 4u, to.offset);
    cpu_.set_word(number * 4u + 2, to.segment);
    if (number != INT_CTRL_BREAK) return;
    // The break key reaches the program's handler while one is in.
    const bool bios_handler = to == FarPointer{BIOS_DUMMY_HANDLER, BIOS_SEGMENT};
    pc_.ctrl_break.set_handler(bios_handler ? BreakVector{} : program_break_);
}

}  // namespace talverin::testing
