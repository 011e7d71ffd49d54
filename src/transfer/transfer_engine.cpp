#include "transfer/transfer_engine.h"

#include <algorithm>

#include "run/console_io.h"
#include "run/exits.h"
#include "run/program.h"
#include "transfer/memory_map.h"
#include "transfer/transmit_unit.h"

namespace talverin {
namespace {

constexpr std::uint8_t CR = 0x0D;

std::uint16_t word_at(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint8_t upper_case(std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 0x20) : c;
}

}  // namespace

void execute_transfer(Program& program, const std::uint8_t* command_text,
                      std::optional<std::uint32_t> recorded_size) {
    TransferEngine& engine = program.transfer;
    program.platform.progress.unit_begun();
    engine.file_handle.reset();
    // The parser only ever sets these two flags, so without the reset an /I or /M would carry over
    // into the next request.
    engine.request.etb = false;
    engine.request.from_memory = false;
    parse_transfer_request(program, command_text);
    if (engine.request.from_memory) {
        engine.unit_length = engine.request.block_length;
    } else {
        open_source_file(program);
        // Compared before transmit_unit runs, so a file of another size puts no byte of its unit
        // on the link.
        if (recorded_size && engine.unit_length != *recorded_size) {
            report_file_error(program, WORD_LENGTH_OF, DOS_LENGTH_CHANGED);
        }
    }
    transmit_unit(program);
    if (engine.file_handle) {
        program.platform.files.close(*engine.file_handle);  // a failed close changes nothing sent
        engine.file_handle.reset();
    }
}

void parse_transfer_request(Program& program, const std::uint8_t* text) {
    TransferRequest& request = program.transfer.request;
    std::size_t i = 0;
    while (text[i] == '/') {
        const std::uint8_t letter = upper_case(text[i + 1]);
        i += 2;
        switch (letter) {
            case 'U':
                break;
            case 'I':
                request.etb = true;
                break;
            case 'M': {
                request.from_memory = true;
                const std::uint8_t* words = text + i + 1;  // past the separator
                request.block_address = linear_address(word_at(words + 2), word_at(words));
                request.block_length =
                    static_cast<std::uint32_t>(word_at(words + 4)) | static_cast<std::uint32_t>(word_at(words + 6)) << 16;
                i += 9;
                break;
            }
            default:
                exit_bad_parameter(program);
        }
    }
    if (request.from_memory) return;

    // The last blank-separated run is the path.
    while (text[i] == ' ') ++i;
    const std::size_t first = i;
    request.path_cut = false;
    for (;;) {
        std::size_t length = 0;
        for (; text[i] != ' ' && text[i] != CR; ++i) {
            if (length == REQUEST_PATH_MAX) exit_bad_parameter(program);
            request.path[length++] = static_cast<char>(text[i]);
        }
        request.path[length] = '\0';
        const std::size_t run_end = i;
        while (text[i] == ' ') ++i;
        if (text[i] == CR) {
            if (request.path_cut) {
                const std::size_t whole = std::min(run_end - first, REQUEST_PATH_MAX);
                std::copy_n(text + first, whole, request.whole_path.begin());
                request.whole_path[whole] = '\0';
            }
            return;
        }
        request.path_cut = true;
    }
}

void open_source_file(Program& program) {
    TransferEngine& engine = program.transfer;
    Files& files = program.platform.files;
    const auto opened = files.open_existing(engine.request.path.data(), OpenMode::READ_ONLY);
    if (!opened.ok()) report_file_error(program, WORD_OPEN, opened.error);
    engine.file_handle = opened.value;
    const auto end = files.seek(opened.value, 0, SeekOrigin::END);
    if (!end.ok()) report_file_error(program, WORD_LENGTH_OF, end.error);
    engine.unit_length = end.value;
    // Measuring left the position at the end, where the first read would find no data.
    const auto start = files.seek(opened.value, 0, SeekOrigin::START);
    if (!start.ok()) report_file_error(program, WORD_RETURN_TOP_OF, start.error);
}

void report_file_error(Program& program, const char* operation_word, DosError code) {
    print_message(program, operation_word);
    print_message(program, MSG_FILE_HANDLE_ERROR);
    program.platform.console.print_char(code == DOS_INVALID_ACCESS ? '=' : static_cast<char>(0x30 + code));
    // The one character is the DOS error number; the notice says it in words.
    const TransferRequest& request = program.transfer.request;
    if (request.path_cut) {
        program.platform.notices.file_path_cut(request.whole_path.data(), request.path.data(), code);
    } else {
        program.platform.notices.file_failed(request.path.data(), code);
    }
    exit_restoring(program);
}

}  // namespace talverin
