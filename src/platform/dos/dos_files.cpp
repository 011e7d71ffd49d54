#include "dos_files.h"

#include "platform/dos/dos_call.h"

namespace talverin::dos {

DosResult<FileHandle> DosFiles::open_existing(const char* path, OpenMode mode) {
    Registers r{.ax = static_cast<std::uint16_t>(0x3D00 | static_cast<std::uint8_t>(mode)), .dx = near_offset(path)};
    if (int21(r)) return {r.ax, 0};
    return {DOS_OK, r.ax};
}

DosResult<std::uint32_t> DosFiles::seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
    const auto distance = static_cast<std::uint32_t>(offset);
    Registers r{.ax = static_cast<std::uint16_t>(0x4200 | static_cast<std::uint8_t>(origin)),
                .bx = handle,
                .cx = static_cast<std::uint16_t>(distance >> 16),
                .dx = static_cast<std::uint16_t>(distance)};
    if (int21(r)) return {r.ax, 0};
    return {DOS_OK, static_cast<std::uint32_t>(r.dx) << 16 | r.ax};
}

DosResult<std::uint16_t> DosFiles::read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) {
    Registers r{.ax = 0x3F00, .bx = handle, .cx = count, .dx = near_offset(dest)};
    if (int21(r)) return {r.ax, 0};
    return {DOS_OK, r.ax};
}

DosError DosFiles::close(FileHandle handle) {
    Registers r{.ax = 0x3E00, .bx = handle};
    return int21(r) ? r.ax : DOS_OK;
}

}  // namespace talverin::dos
