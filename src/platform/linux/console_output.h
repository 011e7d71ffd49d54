#pragma once
// What a stream that shares a console's terminal needs of the console: the
// text it holds back written out, and where its line stands.

namespace talverin {

class ConsoleOutput {
public:
    virtual ~ConsoleOutput() = default;
    // Writes out what is held back.
    virtual void flush() = 0;
    // The last line has text and no line end yet.
    virtual bool line_open() const = 0;
    // Something else on the terminal has ended the line the console stood
    // on: its next text starts on a fresh line, and its end adds no line
    // end of its own.
    virtual void line_ended_elsewhere() = 0;
};

}  // namespace talverin
