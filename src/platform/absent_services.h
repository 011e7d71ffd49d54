#pragma once
// Services of a machine that has none of them: an empty disk and no ports.
// A platform uses them for what it does not provide.

#include "platform/directory_listing.h"
#include "platform/files.h"
#include "platform/port_io.h"
#include "platform/port_table.h"

namespace talverin {

class EmptyListing final : public DirectoryListing {
public:
    std::optional<SearchMatch> find_first(const char*, std::uint8_t) override { return std::nullopt; }
    std::optional<SearchMatch> find_next() override { return std::nullopt; }
};

class NoFiles final : public Files {
public:
    DosResult<FileHandle> open_existing(const char*, OpenMode) override { return {DOS_FILE_NOT_FOUND, 0}; }
    DosResult<std::uint32_t> seek(FileHandle, std::int32_t, SeekOrigin) override { return {DOS_INVALID_HANDLE, 0}; }
    DosResult<std::uint16_t> read(FileHandle, std::uint8_t*, std::uint16_t) override { return {DOS_INVALID_HANDLE, 0}; }
    DosError close(FileHandle) override { return DOS_INVALID_HANDLE; }
};

class NoPorts final : public PortTable, public PortIo {
public:
    std::uint16_t com_port_base(unsigned) override { return 0; }
    std::uint16_t lpt_port_base(unsigned) override { return 0; }
    // An ISA read of an address nothing decodes floats high.
    std::uint8_t port_in(std::uint16_t) override { return 0xFF; }
    void port_out(std::uint16_t, std::uint8_t) override {}
};

}  // namespace talverin
