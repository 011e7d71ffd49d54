#pragma once
// Whether a console's output has ended its last line, so that a Linux
// console can end it at exit and the shell's prompt starts on a line of its
// own. The program ends its lines with LF CR, so a line ends in LF, or in
// LF then CR; output that has written nothing has ended no line and needs
// none.

#include <cstddef>

namespace talverin {

class LineEndWatch {
public:
    void saw(const char* bytes, std::size_t count) {
        if (count == 0) return;
        before_last_ = count > 1 ? bytes[count - 2] : last_;
        last_ = bytes[count - 1];
    }
    bool line_ended() const { return last_ == '\n' || (last_ == '\r' && before_last_ == '\n'); }

private:
    char last_ = '\n';
    char before_last_ = '\0';
};

}  // namespace talverin
