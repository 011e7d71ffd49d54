#pragma once
// The terminal's echo of control characters (ECHOCTL) while the program
// takes Ctrl-C for itself: the tty would show ^C, and the program then
// shows its own, so it is off from the installing of the program's break
// handler to its taking away, and put back on every way out; a fatal
// signal puts it back with the ports (port_put_back.h). Only that one flag
// is touched, on the terminal the program reads its keys from, and only
// when the program is in that terminal's foreground: a background job's
// keys are not its own, and changing the terminal would stop it.

#include "platform/hosted/port_put_back.h"

namespace talverin {

class ControlEcho {
public:
    // `fd`: the terminal, standard input but for tests.
    explicit ControlEcho(int fd = 0) : fd_(fd) {}
    ~ControlEcho() { show(); }
    ControlEcho(const ControlEcho&) = delete;
    ControlEcho& operator=(const ControlEcho&) = delete;

    // Turns the echo off where `fd` is a terminal that shows it.
    void hide();
    // Turns it on again, if hide() turned it off.
    void show();

private:
    int fd_;
    int held_fd_ = -1;  // a copy of `fd`, while the echo is off
    PortPutBack put_back_;
};

}  // namespace talverin
