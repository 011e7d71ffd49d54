/*
 * Serves open, seek, read and close for files on the virtual disk, from in-memory nodes or through
 * host_files_. The handle itself tells the side: host handles are shifted up by HOST_HANDLES on
 * open and shifted back in each later call, while lower ones index files_ from FIRST_HANDLE.
 * Lengths and staged failures are read from the node at each call, so a change to the node also
 * affects files already open.
 */
#include "platform/virtual/virtual_files.h"

#include <algorithm>
#include <string>

namespace talverin {
namespace {

std::uint64_t length_of(const VirtualNode& node) {
    if (node.length_when_opened) return *node.length_when_opened;
    return node.content ? node.content->size() : node.size;
}

}  // namespace

VirtualFiles::VirtualFiles(VirtualDisk& disk)
    : disk_(disk), host_files_([&disk](std::string_view dos_path) {
          // Uses the listed form so that a file gone since its listing still has a host path to
          // try. The lambda holds a reference: the disk must outlive this object.
          return disk.listed_host_path_of_dos_path(std::string(dos_path));
      }) {}

DosResult<FileHandle> VirtualFiles::open_existing(const char* path, OpenMode mode) {
    if (record_calls) open_modes.push_back(mode);
    VirtualNode* node = disk_.find_file(path);
    // Set before the outcome is known, so host_failure can also report a failed open. An in-memory
    // path that names no file goes to the host side too.
    last_open_on_host_ = node == nullptr;
    if (node == nullptr) {
        const auto host = host_files_.open_existing(path, mode);
        if (!host.ok()) return host;
        ++open_now;
        return {DOS_OK, static_cast<FileHandle>(host.value + HOST_HANDLES)};
    }
    if (node->open_error != DOS_OK) return {node->open_error, 0};
    // Files a listing marks read-only refuse to be opened for writing.
    if ((node->attribute & ATTR_READ_ONLY) && mode != OpenMode::READ_ONLY) return {DOS_ACCESS_DENIED, 0};
    // A null node marks a free slot; slot 0 gives handle 5 and slot 19 handle 24, well below
    // HOST_HANDLES.
    auto slot = std::find_if(files_.begin(), files_.end(), [](const OpenFile& f) { return f.node == nullptr; });
    if (slot == files_.end()) return {DOS_TOO_MANY_OPEN_FILES, 0};
    *slot = OpenFile{node, 0};
    ++open_now;
    return {DOS_OK, static_cast<FileHandle>(FIRST_HANDLE + (slot - files_.begin()))};
}

VirtualFiles::OpenFile* VirtualFiles::open_file(FileHandle handle) {
    if (handle < FIRST_HANDLE || handle >= HOST_HANDLES) return nullptr;
    const std::size_t index = handle - FIRST_HANDLE;
    if (index >= files_.size() || files_[index].node == nullptr) return nullptr;
    return &files_[index];
}

DosResult<std::uint32_t> VirtualFiles::seek(FileHandle handle, std::int32_t offset, SeekOrigin origin) {
    if (handle >= HOST_HANDLES) return host_files_.seek(static_cast<FileHandle>(handle - HOST_HANDLES), offset, origin);
    OpenFile* file = open_file(handle);
    if (file == nullptr) return {DOS_INVALID_HANDLE, 0};
    const VirtualNode& node = *file->node;
    if (origin == SeekOrigin::END && node.seek_end_error != DOS_OK) return {node.seek_end_error, 0};
    if (origin == SeekOrigin::START && node.seek_start_error != DOS_OK) return {node.seek_start_error, 0};
    const std::uint64_t base = origin == SeekOrigin::START ? 0 : origin == SeekOrigin::END ? length_of(node) : file->position;
    // Signed 64-bit, so that a negative target shows: 120 back from the end of a 100-byte file
    // gives -20, which is refused with the position unchanged. A target past the end is allowed.
    const auto target = static_cast<std::int64_t>(base) + offset;
    if (target < 0 || target > static_cast<std::int64_t>(UINT32_MAX)) return {DOS_SEEK_ERROR, 0};
    file->position = static_cast<std::uint64_t>(target);
    return {DOS_OK, static_cast<std::uint32_t>(target)};
}

DosResult<std::uint16_t> VirtualFiles::read(FileHandle handle, std::uint8_t* dest, std::uint16_t count) {
    if (record_calls) read_counts.push_back(count);
    if (handle >= HOST_HANDLES) return host_files_.read(static_cast<FileHandle>(handle - HOST_HANDLES), dest, count);
    OpenFile* file = open_file(handle);
    if (file == nullptr) return {DOS_INVALID_HANDLE, 0};
    const VirtualNode& node = *file->node;
    const std::uint64_t start = file->position;
    // The max keeps end from falling below start: at position 150 of a 100-byte file, end is 150
    // and the read delivers 0 bytes.
    std::uint64_t end = std::min(start + count, std::max(length_of(node), start));
    // Tests the range asked for, not the part inside the file; a hit delivers nothing and leaves
    // the position alone.
    if (node.read_error_at && *node.read_error_at >= start && *node.read_error_at < start + count) {
        return {node.read_error, 0};
    }
    if (node.short_read_at && *node.short_read_at >= start && *node.short_read_at < end) end = *node.short_read_at;
    for (std::uint64_t at = start; at < end; ++at) {
        // A length_when_opened beyond the content is filled up with the byte pattern.
        const bool has_content = node.content && at < node.content->size();
        *dest++ = has_content ? (*node.content)[at] : virtual_file_byte(at);
    }
    file->position = end;
    return {DOS_OK, static_cast<std::uint16_t>(end - start)};
}

DosError VirtualFiles::close(FileHandle handle) {
    // Counts failed closes too, whereas open_now drops only when a file was really closed.
    ++closes;
    if (handle >= HOST_HANDLES) {
        const DosError error = host_files_.close(static_cast<FileHandle>(handle - HOST_HANDLES));
        if (error == DOS_OK) --open_now;
        return error;
    }
    OpenFile* file = open_file(handle);
    if (file == nullptr) return DOS_INVALID_HANDLE;
    file->node = nullptr;
    --open_now;
    return DOS_OK;
}

}  // namespace talverin
