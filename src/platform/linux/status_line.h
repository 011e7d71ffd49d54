#pragma once
// A line the platform keeps beside the console, such as a transfer's
// progress on a terminal. The console hides it before it writes and shows it
// again after, so the two never cut into each other.

namespace talverin {

class StatusLine {
public:
    virtual ~StatusLine() = default;
    virtual void hide() = 0;
    // The console's cursor stands in `column` of its line.
    virtual void show(unsigned column) = 0;
};

}  // namespace talverin
