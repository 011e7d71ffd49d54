#pragma once
// The transfer engine: one request in, one transfer unit out on the link.

#include <array>
#include <cstdint>
#include <optional>

#include "platform/file_buffer_size.h"
#include "platform/files.h"

// One per platform: platform/linux/core/ or platform/dos/.
#include "file_buffer.h"

namespace talverin {

struct Program;

inline constexpr std::size_t REQUEST_PATH_MAX = 64;

struct TransferRequest {
    bool etb = false;          // the unit ends with ETB, else EOT
    bool from_memory = false;  // a memory block, else a file
    std::uint32_t block_address = 0;  // real-mode linear: segment * 16 + offset
    std::uint32_t block_length = 0;
    std::array<char, REQUEST_PATH_MAX + 1> path{};
    // The text held more than one blank-separated run, and `path` is the
    // last: `whole_path` is the text from the first run to the end of the
    // last (at most REQUEST_PATH_MAX characters of it), for the notice of
    // a file that fails.
    bool path_cut = false;
    std::array<char, REQUEST_PATH_MAX + 1> whole_path{};
};

struct TransferEngine {
    std::optional<FileHandle> file_handle;
    TransferRequest request;
    std::uint32_t unit_length = 0;
    std::uint16_t unit_sum = 0;
    FileBuffer file_buffer;
};

// Sends the request's piece as one unit; ends the program when it fails.
// A file request may name the size the table recorded for the file; a
// file that no longer has it is not sent.
void execute_transfer(Program& program, const std::uint8_t* command_text,
                      std::optional<std::uint32_t> recorded_size = std::nullopt);
void parse_transfer_request(Program& program, const std::uint8_t* command_text);
void open_source_file(Program& program);
[[noreturn]] void report_file_error(Program& program, const char* operation_word, DosError code);

inline constexpr char WORD_OPEN[] = "OPEN $";
inline constexpr char WORD_LENGTH_OF[] = "LENGTH OF $";
inline constexpr char WORD_RETURN_TOP_OF[] = "RETURN TOP OF $";
inline constexpr char WORD_READ[] = "READ $";
inline constexpr char MSG_FILE_HANDLE_ERROR[] = "FILE HANDLE ERROR! ERROR NO:$";

}  // namespace talverin
