/*
 * Reads a DOS command tail from left to right and stores each switch's value through the
 * descriptor. The main loop skips spaces, gives what follows a '/' to the handler of its letter
 * and takes other text as positional. The handlers share one reader, and each leaves it just
 * behind what it used. Bits in switches_given record what has been seen, which makes order matter:
 * /T must come before /Y, and /A before /D and /Q. Bad input ends the run from inside the handler,
 * so a normal return means that the whole tail was taken.
 */
#include "cmdline/switches.h"

#include <cstring>
#include <optional>

#include "run/console_io.h"
#include "run/exits.h"
#include "run/program.h"
#include "image/image_messages.h"
#include "link/link_messages.h"

namespace talverin {
namespace {

constexpr char CR = '\r';

// The tail being read and where the parse stands in it. Nothing reads past
// the CR: every handler that meets it either stops there or fails.
struct TailReader {
    Program& program;
    const SwitchDescriptor& descriptor;
    const char* text;
    std::size_t pos = 0;

    // There is no bounds check: the CR is what stops the reading. A handler whose take() returns
    // the CR must fail, since the position is then past it.
    char peek() const { return text[pos]; }
    char take() { return text[pos++]; }
    void skip_spaces() {
        while (peek() == ' ') ++pos;
    }
    SwitchParserState& state() { return program.cmdline; }
};

// Returns the first character of the value, already taken. Spaces may stand on both sides of the
// colon, as in "/T : 5". The result can be the CR, which callers refuse as no valid value.
char expect_colon(TailReader& reader) {
    reader.skip_spaces();
    if (reader.take() != ':') exit_bad_parameter(reader.program);
    reader.skip_spaces();
    return reader.take();
}

// Turns '1' to '4' into 0 to 3. One character is taken and no colon is expected, so in "/C12" the
// 2 is left for the main loop, as positional text.
std::optional<unsigned> parse_port_digit(TailReader& reader) {
    const char c = reader.take();
    if (c < '1' || c > '4') return std::nullopt;
    return static_cast<unsigned>(c - '1');
}

void parse_digit_switch(TailReader& reader) {
    const bool is_t = reader.state().current_switch == 'T';
    reader.state().switches_given |= is_t ? GIVEN_T : GIVEN_A;
    // One character gives the whole value, so 10 to 15 are written with the characters that follow
    // '9' in ASCII: ':' is 10 and '?' is 15.
    const int value = static_cast<unsigned char>(expect_colon(reader)) - 0x30;
    if (value < 0 || value > 15) exit_bad_parameter(reader.program);
    const ByteField& field = is_t ? reader.descriptor.common_type : reader.descriptor.attribute_type;
    field.store(static_cast<std::uint8_t>(value));
}

void parse_number_switch(TailReader& reader) {
    const char letter = reader.state().current_switch;
    switch (letter) {
        case 'D': reader.state().switches_given |= GIVEN_D; break;
        case 'G': reader.state().switches_given |= GIVEN_G; break;
        case 'Q': reader.state().switches_given |= GIVEN_Q; break;
        default: reader.state().switches_given |= GIVEN_Y; break;
    }
    char c = expect_colon(reader);
    std::uint32_t value = 0;  // modulo 2^32, as the card parameters always were
    // Each pass adds a digit already taken, then looks at the next character before multiplying by
    // ten. A number ends at K, M, '/' or the CR; a space straight after a digit is taken as the
    // next digit and refused. "/Y:2M" gives 2048 and "/D:8K" gives 8192.
    for (;;) {
        if (c < '0' || c > '9') exit_plain(reader.program, MSG_BAD_CAPACITY);
        value += static_cast<std::uint32_t>(c - '0');
        const char next = reader.peek();
        if (next == 'M' || next == 'm') {
            if (letter != 'Y') exit_plain(reader.program, MSG_BAD_CAPACITY);
            value *= 1024u;
            reader.take();
            break;
        }
        if (next == 'K' || next == 'k') {
            if (letter != 'Y') value *= 1024u;  // /Y already counts in K bytes
            reader.take();
            break;
        }
        if (next == CR || next == '/') break;
        value *= 10u;
        c = reader.take();
    }
    // Higher bits are dropped: /D:63K is 64512 and fits, /D:64K is 65536 and stores 0.
    const auto low16 = static_cast<std::uint16_t>(value & 0xFFFF);
    const std::uint8_t given = reader.state().switches_given;
    switch (letter) {
        case 'Y':
            // "/T:1/Y:512" passes, but "/Y:512/T:1" stops here, because the bit for T is not set
            // yet.
            if (!(given & GIVEN_T)) exit_bad_parameter(reader.program);
            reader.descriptor.common_capacity.store(low16);
            break;
        case 'D':
            if (!(given & GIVEN_A)) exit_bad_parameter(reader.program);
            reader.descriptor.attribute_capacity.store(low16);
            break;
        case 'Q':
            if (!(given & GIVEN_A)) exit_bad_parameter(reader.program);
            reader.descriptor.attribute_page_size.store(low16);
            break;
        default:
            // /G reads its number but carries no card parameter.
            exit_bad_parameter(reader.program);
    }
}

void parse_ab_switch(TailReader& reader) {
    const char c = expect_colon(reader);
    if (c == 'b' || c == 'B') {
        reader.state().ab_choice = 1;
    } else if (c == 'a' || c == 'A') {
        reader.state().ab_choice = 0;
    } else {
        exit_bad_parameter(reader.program);
    }
    reader.state().switches_given |= GIVEN_S;
}

void parse_serial_port_switch(TailReader& reader) {
    reader.program.link.set_flags(LINK_FORCED | LINK_SERIAL);
    const auto slot = parse_port_digit(reader);
    if (!slot) exit_plain(reader.program, MSG_BAD_PORT_DESIGNATION);
    reader.program.link.port_index = static_cast<std::uint16_t>(*slot);
}

void parse_parallel_port_switch(TailReader& reader) {
    reader.program.link.change_flags(LINK_FORCED, LINK_SERIAL);
    const auto slot = parse_port_digit(reader);
    if (!slot) exit_plain(reader.program, MSG_BAD_PORT_DESIGNATION);
    // The digit is resolved to a port address at once, unlike in /C, which keeps the index. A base
    // of 0 counts as no port.
    const std::uint16_t base = reader.program.platform.port_table.lpt_port_base(*slot);
    if (base == 0) exit_plain(reader.program, MSG_BAD_PORT_DESIGNATION);
    reader.program.link.lpt_base = base;
}

using SwitchHandler = void (*)(TailReader&);

// One handler per letter of SWITCH_LETTERS, in the same order.
constexpr SwitchHandler SWITCH_HANDLERS[] = {
    parse_digit_switch,          // A
    parse_serial_port_switch,    // C
    parse_number_switch,         // D
    parse_number_switch,         // G
    parse_parallel_port_switch,  // P
    parse_number_switch,         // Q
    parse_ab_switch,             // S
    parse_digit_switch,          // T
    parse_number_switch,         // Y
};
// This checks the number of handlers but not their order, which must be kept by hand. The -1
// leaves out the string's closing NUL.
static_assert(std::size(SWITCH_HANDLERS) == sizeof(SWITCH_LETTERS) - 1);

[[noreturn]] void refuse_long_run(TailReader& reader, std::size_t run_start) {
    print_message(reader.program, MSG_PATH_TOO_LONG);
    // Starts again from the beginning of the run, so that the whole text is shown and not just the
    // part that did not fit.
    for (std::size_t i = run_start; reader.text[i] != '/' && reader.text[i] != CR; ++i) {
        if (reader.text[i] != ' ') reader.program.platform.console.print_char(reader.text[i]);
    }
    exit_plain(reader.program, "$");
}

void take_positional_text(TailReader& reader) {
    const SwitchDescriptor& d = reader.descriptor;
    if (d.positional_text == nullptr) exit_bad_parameter(reader.program);
    const std::size_t run_start = reader.pos;
    std::uint8_t kept = 0;
    // Spaces are dropped and do not end the run. A second run after a switch starts again at index
    // 0 and replaces the first. The capacity is tested before storing, so a run of exactly that
    // many characters fits.
    for (char c = reader.peek(); c != '/' && c != CR; c = reader.peek()) {
        reader.take();
        if (c == ' ') continue;
        if (kept == d.positional_capacity) refuse_long_run(reader, run_start);
        d.positional_text[kept++] = c;
    }
    *d.positional_length = kept;
}

void take_switch(TailReader& reader) {
    auto letter = static_cast<unsigned char>(reader.take());
    if (letter >= 'a') letter = static_cast<unsigned char>(letter - 0x20);
    // strchr also finds the closing NUL, so a zero byte has to be ruled out first.
    const bool exists = letter != 0 && std::strchr(reader.descriptor.letters, letter) != nullptr;
    if (!exists) exit_bad_parameter(reader.program);
    reader.state().current_switch = static_cast<char>(letter);
    // The index comes from SWITCH_LETTERS, not from the descriptor's letters: P is second in "CP"
    // but its handler is at index 4. A descriptor may therefore list only letters found in
    // SWITCH_LETTERS.
    SWITCH_HANDLERS[std::strchr(SWITCH_LETTERS, letter) - SWITCH_LETTERS](reader);
}

}  // namespace

void parse_switches(Program& program, const CommandTail& tail, const SwitchDescriptor& descriptor) {
    // An empty tail returns before its text is looked at; any other must hold a CR.
    if (tail.length == 0) return;
    TailReader reader{program, descriptor, tail.text.data()};
    for (;;) {
        reader.skip_spaces();
        const char c = reader.peek();
        if (c == CR) return;
        if (c == '/') {
            reader.take();
            take_switch(reader);
        } else {
            take_positional_text(reader);
        }
    }
}

}  // namespace talverin
