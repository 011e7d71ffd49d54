#pragma once
// The bytes of DOSBox's serial "nullmodem" line, as its peer on the TCP
// connection reads and writes them. Data bytes go as they are, 0xFF
// doubled; 0xFF followed by any other byte carries the sender's lines:
// bit 0 its RTS, bit 1 its DTR, bit 2 a break. Nothing else is carried: no
// DCD or RI, no speed or framing. DOSBox reads its socket one byte at a
// time and takes an 0xFF whose partner has not arrived yet for a break, so
// whatever goes as a pair must leave in one write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace talverin {

// The PC's lines as its last pair set them, and how often each changed.
struct NullmodemSettings {
    bool dtr = false;
    bool rts = false;
    bool brk = false;
    unsigned dtr_on = 0, dtr_off = 0, rts_on = 0, rts_off = 0, break_on = 0, break_off = 0;
};

class NullmodemCodec {
public:
    static constexpr std::uint8_t ESCAPE = 0xFF;
    static constexpr std::uint8_t LINE_RTS = 0x01, LINE_DTR = 0x02, LINE_BREAK = 0x04;

    // Takes bytes until a pair that changed the PC's DTR or RTS has been
    // taken or `count` are used; returns how many were used. Data goes to
    // `data`. A break that begins reaches it as one NUL byte, as a UART
    // hands a break over and as the device's tty reads one; the pairs
    // DOSBox repeats while the break is held add none. After a fault
    // nothing more is taken.
    std::size_t feed(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data);

    // A data byte for the PC, 0xFF doubled: one write.
    static std::size_t put_data(std::uint8_t byte, std::array<std::uint8_t, 2>& out);
    // The device's RTS and DTR, which the PC sees as CTS and DSR: one write.
    static std::array<std::uint8_t, 2> line_pair(bool rts, bool dtr);

    const NullmodemSettings& settings() const { return settings_; }
    const std::optional<std::string>& fault() const { return fault_; }

private:
    // True when the pair changed DTR or RTS.
    bool line_state(std::uint8_t state, std::vector<std::uint8_t>& data);

    bool escaped_ = false;
    NullmodemSettings settings_;
    std::optional<std::string> fault_;
};

}  // namespace talverin
