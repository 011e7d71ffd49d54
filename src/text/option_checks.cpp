#include "text/option_checks.h"

#include <charconv>
#include <utility>

namespace talverin {
namespace {

bool all_digits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// "ack or error", "16, 0 or none".
std::string either(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += i + 1 == values.size() ? " or " : ", ";
        out += values[i];
    }
    return out;
}

}  // namespace

CLI::Validator value_check(std::function<std::string(const std::string&)> why_not) {
    return CLI::Validator([why_not = std::move(why_not)](std::string& text) { return why_not(text); }, "")
        .non_modifying();
}

CLI::Validator whole_number_check(std::uint64_t largest) {
    return value_check([largest](const std::string& text) -> std::string {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (all_digits(text) && error == std::errc() && end == text.data() + text.size() && value <= largest) {
            return "";
        }
        if (largest == UINT64_MAX) return "not a whole number: " + text;
        return "not a whole number from 0 to " + std::to_string(largest) + ": " + text;
    });
}

CLI::Validator number_range_check(double low, double high, const std::string& what) {
    // As the help writes the bounds: 0.01, not 0.010000.
    const auto shown = [](double value) {
        char text[32];
        const auto [end, error] = std::to_chars(text, text + sizeof text, value);
        return error == std::errc() ? std::string(text, end) : std::to_string(value);
    };
    const std::string refusal = "not " + what + " from " + shown(low) + " to " + shown(high) + ": ";
    return value_check([low, high, refusal](const std::string& text) -> std::string {
        // Digits with one point at most: no sign, exponent, "inf" or "nan".
        bool digits = false, point = false, plain = !text.empty();
        for (const char c : text) {
            if (c >= '0' && c <= '9') {
                digits = true;
            } else if (c == '.' && !point) {
                point = true;
            } else {
                plain = false;
            }
        }
        if (!plain || !digits) return refusal + text;
        double value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value >= low && value <= high ? "" : refusal + text;
    });
}

CLI::Validator one_of_check(const std::vector<std::string>& values) {
    return value_check([values, refusal = "not " + either(values) + ": "](const std::string& text) -> std::string {
        for (const std::string& value : values) {
            if (text == value) return "";
        }
        return refusal + text;
    });
}

}  // namespace talverin
