#pragma once
// stderr after the console: what the console holds back is written out
// before anything goes to stderr, and the status line is hidden, so a shared
// terminal shows the two in the order the program wrote them. On a shared
// terminal a stderr line never starts in the middle of the console's line
// ("Detecting on port.......talverin: ..."): it starts on a line of its
// own, and the console goes on below it. stdout's bytes stay as they are,
// but for the line end the console adds at the end, which that line has
// made needless.

#include <ostream>
#include <streambuf>

#include "platform/linux/console_output.h"
#include "platform/linux/status_line.h"

namespace talverin {

class ConsoleFirstStream final : public std::streambuf {
public:
    // `status_line` may be null. `shared_terminal`: the console's output and
    // `stream` are one terminal.
    ConsoleFirstStream(ConsoleOutput& console, std::ostream& stream, StatusLine* status_line, bool shared_terminal)
        : console_(console), status_line_(status_line), shared_terminal_(shared_terminal), stream_(stream),
          original_(stream.rdbuf(this)) {}
    ~ConsoleFirstStream() override { stream_.rdbuf(original_); }
    ConsoleFirstStream(const ConsoleFirstStream&) = delete;
    ConsoleFirstStream& operator=(const ConsoleFirstStream&) = delete;

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        before();
        return original_->sputc(traits_type::to_char_type(c));
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        before();
        return original_->sputn(text, count);
    }
    int sync() override { return original_->pubsync(); }

private:
    void before() {
        if (status_line_ != nullptr) status_line_->hide();
        console_.flush();
        if (shared_terminal_ && console_.line_open()) {
            original_->sputc('\n');
            console_.line_ended_elsewhere();
        }
    }

    ConsoleOutput& console_;
    StatusLine* status_line_;
    bool shared_terminal_;
    std::ostream& stream_;
    std::streambuf* original_;
};

}  // namespace talverin
