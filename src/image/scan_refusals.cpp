#include "image/scan_refusals.h"

#include <algorithm>

#include "run/console_io.h"
#include "run/exits.h"
#include "run/program.h"
#include "image/card_records.h"
#include "image/dir_entry.h"
#include "image/image_messages.h"

namespace talverin {

namespace {

// One table alone, with its terminator, in the whole table area.
constexpr std::uint32_t MOST_ENTRIES_IN_A_TABLE = (TABLE_AREA_SIZE - TABLE_TERMINATOR_SIZE) / CARD_ENTRY_SIZE;

// Character by character: a DOS name may hold "$", which ends a message.
void print_path(Program& program, std::uint8_t path_length, const char* tail, std::uint8_t tail_length) {
    for (std::uint8_t i = 0; i < path_length; ++i) program.platform.console.print_char(program.path_buffer[i]);
    for (std::uint8_t i = 0; i < tail_length; ++i) program.platform.console.print_char(tail[i]);
}

}  // namespace

void refuse_too_many_entries(Program& program) {
    print_message(program, MSG_TOO_MANY_ENTRIES);
    // The directory being listed or opened; an empty source path lists the
    // root of the current drive.
    const std::uint8_t length = program.scan.entry_end;
    char dos_path[PATH_BUFFER_SIZE + 1] = {'\\', '\0'};
    if (length != 0) {
        std::copy_n(program.path_buffer.begin(), length, dos_path);
        dos_path[length] = '\0';
    }
    program.platform.notices.too_many_entries(dos_path, program.scan.entries_taken, MOST_ENTRIES_IN_A_TABLE);
    exit_restoring(program);
}

void refuse_no_files(Program& program) {
    print_message(program, MSG_NO_FILES);
    exit_restoring(program);
}

void refuse_long_path(Program& program, std::uint8_t path_length, const char* tail, std::uint8_t tail_length) {
    print_message(program, MSG_PATH_TOO_LONG);
    print_path(program, path_length, tail, tail_length);
    // Room for a full path_buffer, one component and the NUL. The copy is needed because the tail
    // is not in path_buffer, and what follows path_length there may be a search pattern.
    char dos_path[PATH_BUFFER_SIZE + MAX_COMPONENT_LENGTH + 1];
    std::copy_n(program.path_buffer.begin(), path_length, dos_path);
    // The tail may be null when its length is 0, as when the directory's own path is too long;
    // nothing is read from it then.
    std::copy_n(tail, tail_length, dos_path + path_length);
    dos_path[path_length + tail_length] = '\0';
    program.platform.notices.path_too_long(dos_path);
    exit_restoring(program);
}

void refuse_unreadable_directory(Program& program, std::uint8_t path_length, DosError code) {
    print_message(program, MSG_CANNOT_READ_DIRECTORY);
    print_path(program, path_length, nullptr, 0);
    char dos_path[PATH_BUFFER_SIZE];
    std::copy_n(program.path_buffer.begin(), path_length, dos_path);
    // The NUL fits, since a directory is listed only after the longer search pattern has fitted
    // behind its path.
    dos_path[path_length] = '\0';
    program.platform.notices.directory_unreadable(dos_path, code);
    exit_restoring(program);
}

void refuse_large_file(Program& program, std::uint8_t path_length, const char* tail, std::uint8_t tail_length) {
    print_message(program, MSG_FILE_TOO_LARGE);
    print_path(program, path_length, tail, tail_length);
    exit_restoring(program);
}

}  // namespace talverin
