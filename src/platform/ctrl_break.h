#pragma once
// Ctrl-Break services: the checking state and the break interrupt handler.

namespace talverin {

// A break interrupt handler. It may run asynchronously, between any two
// steps of the main code (on a host, from a signal handler), so it may only
// touch lock-free atomics through `context`.
struct BreakVector {
    void (*entry)(void* context) = nullptr;  // null: the platform's own handling
    void* context = nullptr;
    friend bool operator==(const BreakVector&, const BreakVector&) = default;
};

class CtrlBreak {
public:
    virtual ~CtrlBreak() = default;
    virtual bool checking() = 0;
    virtual void set_checking(bool on) = 0;
    virtual BreakVector handler() = 0;
    virtual void set_handler(BreakVector vector) = 0;
};

}  // namespace talverin
