#pragma once
// DOS and the BIOS for a program under the harness, served by the virtual
// PC: INT 21h by its console, disk, files, process and break key; the
// program's block from a fake arena; INT 12h and INT 15h AH=C1h as a PC
// without an extended BIOS data area answers them, so that the BIOS table's
// LPT4 word is what the virtual PC's port table says.

#include <cstdint>
#include <optional>

#include "mz_loader.h"
#include "platform/ctrl_break.h"
#include "platform/virtual/virtual_pc.h"
#include "real_mode_cpu.h"

namespace talverin::testing {

// Where the harness puts things in the first megabyte.
inline constexpr std::uint16_t ARENA_END = 0xA000;  // 640 KB
inline constexpr std::uint16_t CONVENTIONAL_KB = 640;
// What INT 1Bh and INT 23h point at before the program: the BIOS's dummy
// handler, and DOS's own Ctrl-C handler. Both hold an IRET.
inline constexpr std::uint16_t BIOS_SEGMENT = 0xF000;
inline constexpr std::uint16_t BIOS_DUMMY_HANDLER = 0xFF53;
inline constexpr std::uint16_t DOS_SEGMENT = 0x0070;
inline constexpr std::uint16_t DOS_CTRL_C_HANDLER = 0x0100;

struct FarPointer {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
    friend bool operator==(const FarPointer&, const FarPointer&) = default;
};

// The interrupt vectors, the BIOS data area's port table and the handlers'
// IRETs, as a machine is switched on: written into `memory` (the first
// megabyte) from the virtual PC's port table.
void lay_out_bios(std::span<std::uint8_t> memory, const VirtualPc& pc);

class DosServices {
public:
    // `program_break` goes into the virtual PC's break key while the
    // program's own INT 1Bh handler is in, so that a press there becomes
    // an INT 1Bh of the program's.
    DosServices(RealModeCpu& cpu, VirtualPc& pc, const LoadedProgram& program, BreakVector program_break);

    // One software interrupt, the registers as the program left them; throws
    // HarnessFault for one the harness does not serve.
    void interrupt(std::uint8_t number);

    // Once the program has ended, with AH=4Ch or through DOS's own break.
    std::optional<std::uint8_t> exit_code() const { return exit_code_; }
    FarPointer vector(std::uint8_t number);

private:
    void int21();
    void int15();
    void print_string();
    void read_line();
    void find(bool first);
    void resize_block();
    void release_block();
    void set_vector();
    // DS:DX, up to its NUL.
    std::string asciz_at_ds_dx(std::size_t most);
    [[noreturn]] void unserved(const char* what);

    RealModeCpu& cpu_;
    VirtualPc& pc_;
    LoadedProgram program_;
    BreakVector program_break_;
    FarPointer dta_;
    // The one block of the arena, the program's: its size in paragraphs,
    // none once released.
    std::optional<std::uint32_t> block_paragraphs_;
    std::optional<std::uint8_t> exit_code_;
};

}  // namespace talverin::testing
