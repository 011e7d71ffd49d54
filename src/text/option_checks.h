#pragma once
// Checks of the tools' option values, each refusing in the tools' own
// words ("--ignore-enq: not a whole number: -1") and adding nothing to the
// metavar the help shows, which the option's type name alone gives. A
// check runs before CLI11 converts the value, so no conversion error of
// its own reaches the user.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace talverin {

// From a function that gives what is wrong with a value, or "" for none.
CLI::Validator value_check(std::function<std::string(const std::string&)> why_not);

// Digits only (no sign, no blank), at most `largest`.
CLI::Validator whole_number_check(std::uint64_t largest = UINT64_MAX);

// A decimal number from `low` to `high`; `what` names it in the refusal
// ("a number of seconds").
CLI::Validator number_range_check(double low, double high, const std::string& what);

// One of `values`, as written.
CLI::Validator one_of_check(const std::vector<std::string>& values);

}  // namespace talverin
