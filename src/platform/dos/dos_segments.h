#pragma once
// What the start-up found and set: the program's segments and the command
// tail as the PSP held it before anything could overwrite it (the PSP's
// second half is the default DTA).

#include <cstdint>

extern "C" {
extern std::uint16_t dos_psp_segment;
// The 64 KB file buffer's segment, also held in FS.
extern std::uint16_t dos_buffer_segment;
// PSP:0080h..00FFh: the tail's length byte, its characters, CR.
extern std::uint8_t dos_psp_tail[128];
}

namespace talverin::dos {

// The paragraph just past the file buffer: the end of what the program keeps.
inline std::uint16_t program_end_segment() {
    return static_cast<std::uint16_t>(dos_buffer_segment + 0x1000);
}

}  // namespace talverin::dos
