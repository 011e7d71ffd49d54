#pragma once
// Reads a present slot's lines again, for as long as talverin-ports
// watches them; all else about the slot is read once.

#include "ports/slot_report.h"

namespace talverin::ports {

class LineReader {
public:
    virtual ~LineReader() = default;
    virtual LineReading read() = 0;
};

}  // namespace talverin::ports
