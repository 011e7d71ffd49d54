#pragma once
// Ctrl-Break through DOS and the BIOS: the checking state (AX=3300h and
// 3301h) and the INT 1Bh vector (AH=35h and 25h). While the program's
// handler is in, INT 23h (Ctrl-C, which DOS raises in its own calls) points
// at an IRET, so no Ctrl-C can end the process with INT 1Bh still pointing
// into it: Ctrl-Break is the key that stops the program.

#include "platform/ctrl_break.h"

namespace talverin::dos {

class DosCtrlBreak final : public CtrlBreak {
public:
    bool checking() override;
    void set_checking(bool on) override;
    // The program's own handler while it is in; otherwise none, the
    // platform's own, whose address is kept to be put back.
    BreakVector handler() override;
    void set_handler(BreakVector vector) override;
};

// For every end of the process: if the program's handlers are still in,
// the vectors and the checking state found before them are put back.
void put_back_break_state();

}  // namespace talverin::dos
