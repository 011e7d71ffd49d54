#pragma once
// One fault found in a card image: what kind, where, and why.

#include <cstdint>
#include <string>
#include <vector>

namespace talverin::cardimg {

struct Fault {
    std::string kind;   // short fixed name, e.g. "file-offset"
    std::uint32_t at;   // ImageOffset of the faulty bytes
    std::string where;  // "header", "table" or the entry's path, e.g. \SUB\C.DAT
    std::string text;   // what is wrong, with the values found and expected
};

using Faults = std::vector<Fault>;

// "<kind> at <at> <where>: <text>", one line per fault.
std::string fault_line(const Fault& fault);

}  // namespace talverin::cardimg
