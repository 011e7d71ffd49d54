/*
 * Writes one unit to the link: four length bytes, the data, a 16-bit sum of the data and a
 * terminator byte. transmit_unit relies on the request and unit_length being set beforehand and,
 * for a file, on an open handle positioned at the start. File data passes through the shared
 * file_buffer, filled by read_file_piece and sent by send_data, which carries unit_sum on from one
 * buffer to the next.
 */
#include "transfer/transmit_unit.h"

#include <algorithm>
#include <span>

#include "run/console_io.h"
#include "run/exits.h"
#include "run/program.h"
#include "link/send_byte.h"
#include "transfer/memory_map.h"
#include "transfer/transfer_engine.h"

namespace talverin {
namespace {

// `sent` counts the unit's data bytes across the blocks of a file.
// Sent in pieces that end where the progress is told.
void send_data(Program& program, const std::uint8_t* bytes, std::size_t count, std::uint32_t& sent) {
    std::uint16_t sum = program.transfer.unit_sum;
    Progress& progress = program.platform.progress;
    const std::span<const std::uint8_t> data(bytes, count);
    for (std::size_t done = 0; done < data.size();) {
        // A piece ends at the next multiple of PROGRESS_STEP at the latest: with sent 10 past one,
        // at most PROGRESS_STEP - 10 bytes go out. The test below therefore meets each multiple
        // exactly.
        const std::size_t piece = std::min<std::size_t>(data.size() - done, PROGRESS_STEP - sent % PROGRESS_STEP);
        const std::span<const std::uint8_t> part = data.subspan(done, piece);
        send_bytes(program, part);
        for (const std::uint8_t byte : part) sum = static_cast<std::uint16_t>(sum + byte);
        done += piece;
        sent += static_cast<std::uint32_t>(piece);
        if (sent % PROGRESS_STEP == 0) progress.unit_bytes(sent);
    }
    program.transfer.unit_sum = sum;
}

}  // namespace

void transmit_unit(Program& program) {
    TransferEngine& engine = program.transfer;
    const TransferRequest& request = engine.request;
    const std::uint8_t* block = nullptr;
    if (request.from_memory) {
        // Resolved before the first length byte, so a bad block is found while nothing of the unit
        // is on the link.
        block = resolve_block(program, request.block_address, engine.unit_length);
        if (block == nullptr) exit_bad_parameter(program);  // names memory outside the program
    }
    engine.unit_sum = 0;
    print_message(program, MSG_TRANSMITTING);
    // Low byte first: 0x00012345 goes out as 45 23 01 00.
    for (int shift = 0; shift < 32; shift += 8) {
        send_byte(program, static_cast<std::uint8_t>(engine.unit_length >> shift));
    }
    std::uint32_t sent = 0;
    if (request.from_memory) {
        send_data(program, block, engine.unit_length, sent);
    } else {
        std::uint32_t remaining = engine.unit_length;
        // A read's 16-bit count cannot hold 65,536, so a full buffer takes two reads. A file of
        // 100,000 bytes makes one pass here and leaves 34,464.
        for (; remaining >= FILE_BUFFER_SIZE; remaining -= FILE_BUFFER_SIZE) {
            read_file_piece(program, FILE_BUFFER_HALF, 0);
            read_file_piece(program, FILE_BUFFER_HALF, FILE_BUFFER_HALF);
            send_data(program, engine.file_buffer.data(), FILE_BUFFER_SIZE, sent);
        }
        if (remaining > 0) {
            read_file_piece(program, static_cast<std::uint16_t>(remaining), 0);
            send_data(program, engine.file_buffer.data(), remaining, sent);
        }
    }
    // Reports the last partial step; send_data has already reported an exact multiple, and an
    // empty unit reports nothing.
    if (sent % PROGRESS_STEP != 0) program.platform.progress.unit_bytes(sent);
    send_byte(program, static_cast<std::uint8_t>(engine.unit_sum & 0xFF));
    send_byte(program, static_cast<std::uint8_t>(engine.unit_sum >> 8));
    send_byte(program, request.etb ? ETB : EOT);
}

void read_file_piece(Program& program, std::uint16_t count, std::size_t buffer_position) {
    TransferEngine& engine = program.transfer;
    const auto got = program.platform.files.read(*engine.file_handle,
                                                 engine.file_buffer.data() + buffer_position, count);
    if (!got.ok()) report_file_error(program, WORD_READ, got.error);
    // A short read would leave stale buffer bytes in the unit.
    if (got.value != count) report_file_error(program, WORD_READ, DOS_READ_FAULT);
}

}  // namespace talverin
