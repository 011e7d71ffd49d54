#pragma once
// Register offsets, bits and the fixed values the link layer writes.

#include <cstdint>

namespace talverin {

// 8250 UART, from its base.
inline constexpr std::uint16_t UART_RBR = 0;  // THR when written, DLL while DLAB is set
inline constexpr std::uint16_t UART_THR = 0;
inline constexpr std::uint16_t UART_DLL = 0;
inline constexpr std::uint16_t UART_IER = 1;  // DLM while DLAB is set
inline constexpr std::uint16_t UART_DLM = 1;
inline constexpr std::uint16_t UART_LCR = 3;
inline constexpr std::uint16_t UART_MCR = 4;
inline constexpr std::uint16_t UART_LSR = 5;
inline constexpr std::uint16_t UART_MSR = 6;

inline constexpr std::uint8_t LCR_DLAB = 0x80;
inline constexpr std::uint8_t LSR_DR = 0x01;
inline constexpr std::uint8_t LSR_THRE = 0x20;
inline constexpr std::uint8_t LSR_TEMT = 0x40;  // THR and shift register both empty
inline constexpr std::uint8_t MSR_CTS_DSR = 0x30;
inline constexpr std::uint8_t MSR_CTS = 0x10;

inline constexpr std::uint8_t MCR_CALL = 0x0B;         // DTR, RTS, OUT2
inline constexpr std::uint8_t MCR_RTS_DROPPED = 0x09;  // DTR, OUT2
inline constexpr std::uint8_t LCR_DIVISOR_ACCESS = 0x83;
inline constexpr std::uint8_t LCR_8N1 = 0x03;
inline constexpr std::uint8_t DIVISOR_38400_LOW = 0x03;
inline constexpr std::uint8_t DIVISOR_38400_HIGH = 0x00;

// Parallel port, from its base.
inline constexpr std::uint16_t LPT_DATA = 0;
inline constexpr std::uint16_t LPT_STATUS = 1;
inline constexpr std::uint16_t LPT_CONTROL = 2;

inline constexpr std::uint8_t STATUS_ACK = 0x40;
inline constexpr std::uint8_t STATUS_ERROR = 0x08;
inline constexpr std::uint8_t CONTROL_STROBE = 0x01;

inline constexpr std::uint8_t CONTROL_DETECT = 0xCC;  // INIT, SELECT IN, bits 6 and 7
inline constexpr std::uint8_t CONTROL_OPEN = 0xCD;    // the same with STROBE
inline constexpr std::uint8_t CONTROL_QUIET = 0xEC;   // STROBE clear, data lines released
inline constexpr std::uint8_t DATA_DETECT = 0x5B;

// Control bytes on the serial link.
inline constexpr std::uint8_t LINK_ENQ = 0x05;
inline constexpr std::uint8_t LINK_ACK = 0x06;
inline constexpr std::uint8_t LINK_ESC = 0x1B;

// Every wait for a device's answer counts this many port reads.
inline constexpr std::uint32_t ANSWER_WINDOW_READS = 65536;

}  // namespace talverin
