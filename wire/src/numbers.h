// The range rules of numbers, shared by both encodings: text already in a number's
// lexical form becomes an int, a long or a double exactly, or is refused.
#pragma once

#include <algorithm>
#include <charconv>
#include <climits>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace Orbit::Wire {

enum class NumberRead { Ok, NotANumber, OutOfRange };

// Whether the magnitude of a double's decimal text is below 1: the sign of the
// power of ten of its first significant digit. A value out of a double's range is
// too small when it is, too large otherwise.
inline bool BelowOne(std::string_view digits) {
    if (digits.starts_with('-')) digits.remove_prefix(1);
    const std::size_t e = digits.find_first_of("eE");
    const std::string_view mantissa = digits.substr(0, e);
    long long power = 0;
    if (e != std::string_view::npos) {
        std::string_view exponent = digits.substr(e + 1);
        if (exponent.starts_with('+')) exponent.remove_prefix(1);
        auto [ptr, error] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), power);
        if (error == std::errc::result_out_of_range) power = exponent.starts_with('-') ? LLONG_MIN / 2 : LLONG_MAX / 2;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return true;
    const long long position = first < point ? static_cast<long long>(point - first) - 1
                                             : -static_cast<long long>(first - point);
    return position + power < 0;
}

// `digits` (no leading '+') as an int, long long or double. A double below the
// smallest subnormal in magnitude reads as a zero of its sign, as IEEE rounding makes
// it; one beyond the largest is out of range.
template <class T>
NumberRead ParseNumber(std::string_view digits, T& value) {
    const char* allowed = std::is_same_v<T, double> ? "0123456789.eE+-" : "0123456789-";
    auto [ptr, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string_view::npos ||
        ptr != digits.data() + digits.size() || error == std::errc::invalid_argument)
        return NumberRead::NotANumber;
    if (error == std::errc::result_out_of_range) {
        if constexpr (std::is_same_v<T, double>) {
            if (BelowOne(digits)) {
                value = digits.starts_with('-') ? -0.0 : 0.0;
                return NumberRead::Ok;
            }
        }
        return NumberRead::OutOfRange;
    }
    return NumberRead::Ok;
}

// "an int", "a long", "a double", for messages.
template <class T>
constexpr const char* NumberName() {
    return std::is_same_v<T, int> ? "an int" : std::is_same_v<T, double> ? "a double" : "a long";
}

}  // namespace Orbit::Wire
