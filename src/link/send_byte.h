#pragma once
// Bytes to the device over the open link, each paced by its handshake.

#include <cstdint>
#include <span>

namespace talverin {

struct Program;

// Returns once the (last) byte is in the data register or the THR; a
// Ctrl-Break seen while waiting leaves through the port abort.
void send_byte(Program& program, std::uint8_t byte);
void send_bytes(Program& program, std::span<const std::uint8_t> bytes);

// The last byte of a card gets no answer that would show it arrived: on a
// serial link the card is whole once the transmitter has emptied (LSR
// TEMT), and only then is it reported so. A Ctrl-Break seen while waiting
// leaves through the port abort. A parallel link returns at once.
void wait_until_sent(Program& program);

}  // namespace talverin
