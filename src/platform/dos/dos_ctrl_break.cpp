#include "dos_ctrl_break.h"

#include "platform/dos/dos_call.h"

extern "C" {
// The stubs the vectors point at while the program's handler is in
// (start.S): INT 1Bh calls dos_break_entry(dos_break_context) on a stack of
// its own; INT 23h returns at once.
void dos_break_stub();
void dos_ctrl_c_stub();
// Read by dos_break_stub.
void (*dos_break_entry)(void*) = nullptr;
void* dos_break_context = nullptr;
}

namespace talverin::dos {
namespace {

constexpr std::uint8_t INT_CTRL_BREAK = 0x1B;
constexpr std::uint8_t INT_CTRL_C = 0x23;

struct FarVector {
    std::uint16_t offset = 0;
    std::uint16_t segment = 0;
};

// What was found before the program's handlers went in.
struct Found {
    bool checking_known = false;
    bool checking = false;
    bool vectors_known = false;
    FarVector ctrl_break;
    FarVector ctrl_c;
    bool installed = false;
};
Found found;

FarVector get_vector(std::uint8_t number) {
    FarVector vector;
    asm volatile(
        "pushw %%es\n\t"
        "int $0x21\n\t"
        "movw %%es, %%ax\n\t"
        "popw %%es"
        : "=a"(vector.segment), "=b"(vector.offset)
        : "a"(static_cast<std::uint16_t>(0x3500 | number))
        : "memory");
    return vector;
}

void set_vector(std::uint8_t number, FarVector vector) {
    asm volatile(
        "pushw %%ds\n\t"
        "movw %[segment], %%ds\n\t"
        "int $0x21\n\t"
        "popw %%ds"
        :
        : "a"(static_cast<std::uint16_t>(0x2500 | number)), "d"(vector.offset), [segment] "r"(vector.segment)
        : "memory");
}

FarVector code_address(void (*stub)()) {
    std::uint16_t code_segment;
    asm("movw %%cs, %0" : "=r"(code_segment));
    return {static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(stub)), code_segment};
}

bool points_at(FarVector vector, void (*stub)()) {
    const FarVector ours = code_address(stub);
    return vector.offset == ours.offset && vector.segment == ours.segment;
}

void remember_vectors() {
    if (found.vectors_known) return;
    found.ctrl_break = get_vector(INT_CTRL_BREAK);
    found.ctrl_c = get_vector(INT_CTRL_C);
    found.vectors_known = true;
}

void write_checking(bool on) {
    Registers r{.ax = 0x3301, .dx = static_cast<std::uint16_t>(on ? 1 : 0)};
    int21(r);
}

}  // namespace

bool DosCtrlBreak::checking() {
    Registers r{.ax = 0x3300};
    int21(r);
    const bool on = (r.dx & 0xFF) != 0;
    if (!found.checking_known) {
        found.checking = on;
        found.checking_known = true;
    }
    return on;
}

void DosCtrlBreak::set_checking(bool on) {
    if (!found.checking_known) checking();
    write_checking(on);
}

BreakVector DosCtrlBreak::handler() {
    const FarVector now = get_vector(INT_CTRL_BREAK);
    if (found.installed && points_at(now, dos_break_stub)) return BreakVector{dos_break_entry, dos_break_context};
    return BreakVector{};
}

void DosCtrlBreak::set_handler(BreakVector vector) {
    if (vector.entry == nullptr) {
        if (!found.installed) return;
        set_vector(INT_CTRL_BREAK, found.ctrl_break);
        set_vector(INT_CTRL_C, found.ctrl_c);
        found.installed = false;
        return;
    }
    remember_vectors();
    // The stub reads these; it cannot run before the vector points at it.
    dos_break_entry = vector.entry;
    dos_break_context = vector.context;
    set_vector(INT_CTRL_C, code_address(dos_ctrl_c_stub));
    set_vector(INT_CTRL_BREAK, code_address(dos_break_stub));
    found.installed = true;
}

void put_back_break_state() {
    if (found.installed) {
        set_vector(INT_CTRL_BREAK, found.ctrl_break);
        set_vector(INT_CTRL_C, found.ctrl_c);
        found.installed = false;
        if (found.checking_known) write_checking(found.checking);
    }
}

}  // namespace talverin::dos
