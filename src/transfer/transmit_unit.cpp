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

static_assert(PROGRESS_STEP <= FILE_BUFFER_PIECE, "a piece ends where the progress is told");

// `sent` counts the unit's data bytes across the blocks of a file. Sent in
// pieces that end where the progress is told; `piece_at(done, count)` gives
// the bytes of one.
template <typename Pieces>
void send_data(Program& program, std::size_t count, std::uint32_t& sent, Pieces piece_at) {
    std::uint16_t sum = program.transfer.unit_sum;
    Progress& progress = program.platform.progress;
    for (std::size_t done = 0; done < count;) {
        const std::size_t piece = std::min<std::size_t>(count - done, PROGRESS_STEP - sent % PROGRESS_STEP);
        const std::span<const std::uint8_t> part = piece_at(done, piece);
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
        block = resolve_block(program, request.block_address, engine.unit_length);
        if (block == nullptr) exit_bad_parameter(program);  // names memory outside the program
    }
    engine.unit_sum = 0;
    print_message(program, MSG_TRANSMITTING);
    for (int shift = 0; shift < 32; shift += 8) {
        send_byte(program, static_cast<std::uint8_t>(engine.unit_length >> shift));
    }
    std::uint32_t sent = 0;
    const auto from_buffer = [&engine](std::size_t at, std::size_t count) {
        return engine.file_buffer.piece(static_cast<std::uint32_t>(at), count);
    };
    if (request.from_memory) {
        send_data(program, engine.unit_length, sent, [block](std::size_t at, std::size_t count) {
            return std::span<const std::uint8_t>(block + at, count);
        });
    } else {
        std::uint32_t remaining = engine.unit_length;
        for (; remaining >= FILE_BUFFER_SIZE; remaining -= FILE_BUFFER_SIZE) {
            read_file_piece(program, FILE_BUFFER_HALF, 0);
            read_file_piece(program, FILE_BUFFER_HALF, FILE_BUFFER_HALF);
            send_data(program, FILE_BUFFER_SIZE, sent, from_buffer);
        }
        if (remaining > 0) {
            read_file_piece(program, static_cast<std::uint16_t>(remaining), 0);
            send_data(program, remaining, sent, from_buffer);
        }
    }
    if (sent % PROGRESS_STEP != 0) program.platform.progress.unit_bytes(sent);
    send_byte(program, static_cast<std::uint8_t>(engine.unit_sum & 0xFF));
    send_byte(program, static_cast<std::uint8_t>(engine.unit_sum >> 8));
    send_byte(program, request.etb ? ETB : EOT);
}

void read_file_piece(Program& program, std::uint16_t count, std::size_t buffer_position) {
    TransferEngine& engine = program.transfer;
    const auto got = engine.file_buffer.read(program.platform.files, *engine.file_handle,
                                             static_cast<std::uint16_t>(buffer_position), count);
    if (!got.ok()) report_file_error(program, WORD_READ, got.error);
    // A short read would leave stale buffer bytes in the unit.
    if (got.value != count) report_file_error(program, WORD_READ, DOS_READ_FAULT);
}

}  // namespace talverin
