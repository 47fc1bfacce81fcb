#pragma once
// How a coordinate is read from text, the same for the service's query and the bulk lookup's
// files.

#include <optional>
#include <string_view>

namespace geocoder {

// A plain decimal number as a person types a coordinate: an optional sign, digits with at most one
// decimal point (or a decimal comma, where the caller's text cannot use the comma otherwise), at
// least one digit. No exponent, no hexadecimal, no "inf" or "nan", no spaces. Hundreds of digits
// before the point read as infinite (so out of any range); a value too small for a double, zeros
// after the point, reads as zero. Nothing when the text is not such a number.
std::optional<double> readDecimal(std::string_view text, bool decimalComma = false);

// The text without the spaces and tabs around it, which both allow around a coordinate.
std::string_view withoutBlanks(std::string_view text);

} // namespace geocoder
