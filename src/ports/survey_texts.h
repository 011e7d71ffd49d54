#pragma once
// The words talverin-ports uses for why a slot is absent and why its lines
// were not read, the same in its text and its JSON.

namespace talverin::ports {

// Why a slot is absent. Others are built around a name: "already COM1",
// "held by the kernel driver plip", "held by another program through
// ppdev (ppdev0)", "cannot be looked at: " and an error, or an open's
// error as the C library words it.
inline constexpr char NO_SUCH_NODE[] = "no such node";
inline constexpr char NOT_A_CHARACTER_DEVICE[] = "not a character device";
inline constexpr char USB_PRINTER_NOT_SERIAL[] = "a USB printer port, not a serial port";
inline constexpr char USB_PRINTER_NOT_PARALLEL[] = "a USB printer port, not a parallel port";
inline constexpr char NOT_A_TERMINAL[] = "not a terminal";
inline constexpr char NOT_PPDEV[] = "not a ppdev parallel port";
inline constexpr char SYSTEM_CONSOLE[] = "the system console";
inline constexpr char PERMISSION_DENIED[] = "Permission denied";
inline constexpr char NO_DEVICE[] = "no device behind the node";
inline constexpr char BUSY_EXCLUSIVE[] = "busy: held exclusively by another program";
inline constexpr char PRINTER_DRIVER[] = "held by the kernel's printer driver (lp)";
inline constexpr char CHANGED[] = "changed while being opened";

// The state line of a locked slot.
inline constexpr char LOCKED_STATE[] = "locked: talverin passes it over";

// Why a present slot's lines were not read.
inline constexpr char NOT_OPENED_SERIAL[] = "opening it would raise DTR and RTS; --open opens it";
inline constexpr char NOT_OPENED_OPEN_ELSEWHERE[] =
    "another program has it open, and opening it would raise DTR and RTS on its line";
inline constexpr char NOT_CLAIMED_OPEN_ELSEWHERE[] = "another program has it open, so it is not claimed";
inline constexpr char NO_MODEM_LINES[] = "the tty has no modem lines";
inline constexpr char DEVICE_GONE[] = "the device is gone";
inline constexpr char PARPORT_UNSEEN[] = "whether another driver uses the port cannot be seen, so it is not claimed";

// Where lines were read.
inline constexpr char FROM_TIOCMGET[] = "TIOCMGET";
inline constexpr char FROM_PPRSTATUS[] = "PPRSTATUS";

}  // namespace talverin::ports
