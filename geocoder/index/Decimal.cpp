/*
 * Reads typed coordinate text as a double. readDecimal checks the form character by character
 * before std::from_chars converts the digits, then sorts out overflow and underflow itself. It
 * refuses blanks, so a caller that allows them runs withoutBlanks first.
 */
#include "Decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace geocoder {

std::optional<double> readDecimal(std::string_view text, bool decimalComma)
{
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // point keeps the index of the first separator; a second one falls to the last branch, so
    // "1.2.3" is refused. "5." and ".5" pass, "." alone has no digit.
    bool sawDigit = false;
    std::size_t point = std::string_view::npos;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        if (c >= '0' && c <= '9')
            sawDigit = true;
        else if ((c == '.' || (c == ',' && decimalComma)) && point == std::string_view::npos)
            point = i;
        else
            return std::nullopt;
    }
    if (!sawDigit)
        return std::nullopt;
    // from_chars reads a point only.
    std::string withPoint;
    // With decimalComma, "12,5" is copied as "12.5". digits then views withPoint, which has to
    // outlive the conversion.
    if (point != std::string_view::npos && digits[point] == ',') {
        withPoint.assign(digits);
        withPoint[point] = '.';
        digits = withPoint;
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::fixed);
    // from_chars gives the same error for too large and too small, so a nonzero digit before the
    // point decides: infinite if there is one, else zero.
    if (ec == std::errc::result_out_of_range)
        value = std::any_of(digits.begin(), digits.begin() + std::min(point, digits.size()),
                            [](char c) { return c != '0'; })
                    ? HUGE_VAL
                    : 0.0;
    else if (ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return negative ? -value : value;
}

std::string_view withoutBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace geocoder
