#pragma once
// Serial ports on pseudo-terminals with the card writer's modem lines
// played: a pty has no CTS or DSR, so they are answered behind the serial
// seam while every byte still goes through the termios-backed UART and the
// tty itself.

#include <memory>
#include <ostream>
#include <string>

#include "platform/hosted/device_node.h"
#include "platform/hosted/port_opener.h"
#include "platform/hosted/serial_channel.h"
#include "platform/hosted/termios_uart.h"
#include "platform/hosted/tty_channel.h"

namespace talverin::testing {

// CTS and DSR while RTS is up, CTS alone once the PC drops RTS.
class ModemPlayingTty final : public SerialChannel {
public:
    explicit ModemPlayingTty(std::unique_ptr<SerialChannel> tty) : tty_(std::move(tty)) {}

    InputRead read_input(std::uint8_t* dest, std::size_t max_bytes) override { return tty_->read_input(dest, max_bytes); }
    bool write_byte(std::uint8_t byte) override { return tty_->write_byte(byte); }
    bool output_drained() override { return tty_->output_drained(); }
    void wait_for_input(std::chrono::microseconds longest) override { tty_->wait_for_input(longest); }
    InputRead wait_then_read(std::uint8_t* dest, std::size_t max_bytes, std::chrono::microseconds longest) override {
        return tty_->wait_then_read(dest, max_bytes, longest);
    }
    void rest(std::chrono::microseconds span) override { tty_->rest(span); }
    std::optional<int> modem_lines() override {
        if (rts_) return TIOCM_CTS | TIOCM_DSR;
        return called_ ? TIOCM_CTS : 0;
    }
    void change_modem_lines(int raise, int drop) override {
        if ((raise & TIOCM_RTS) != 0) rts_ = called_ = true;
        if ((drop & TIOCM_RTS) != 0) rts_ = false;
        tty_->change_modem_lines(raise, drop);
    }
    termios line_settings() override { return tty_->line_settings(); }
    void apply_line_settings(const termios& settings) override { tty_->apply_line_settings(settings); }

private:
    std::unique_ptr<SerialChannel> tty_;
    bool rts_ = false;
    bool called_ = false;
};

// Opens serial slots as the real opener does, minus its console and
// sharing vetoes; parallel slots are never there.
class ModemPlayingOpener final : public PortOpener {
public:
    explicit ModemPlayingOpener(std::ostream& notes) : notes_(notes) {}
    OpenedPort open_serial(const std::string& path, const std::string& name) override {
        const OpenedNode node = open_character_device(path, nullptr);
        if (node.fd < 0) return OpenedPort{nullptr, node.failure, node.reason, node.hint};
        std::string refusal;
        auto tty = TtyChannel::attach(node.fd, refusal);
        if (!tty) return OpenedPort{nullptr, NodeFailure::REFUSED, refusal, {}};
        return OpenedPort{std::make_unique<TermiosUart>(std::make_unique<ModemPlayingTty>(std::move(tty)), name, notes_),
                          NodeFailure::NONE, {}, {}};
    }
    OpenedPort open_parallel(const std::string&, const std::string&) override {
        return OpenedPort{nullptr, NodeFailure::MISSING, "none here", {}};
    }

private:
    std::ostream& notes_;
};

}  // namespace talverin::testing
