/*
 * Finds the one latlng value in a raw query string and turns it into a checked point, or into a
 * sentence saying what is wrong. parseLatLngQuery splits the query into pairs first and decodes
 * each piece afterwards, then parseLatLng splits the decoded value at its comma and checks both
 * numbers.
 */
#include "Query.h"

#include "Decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>

namespace geocoder::service {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What the user typed, made safe to quote in a message: at most 40 bytes, controls as "?".
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    // The cast matters where char is signed: without it, bytes from 0x80 up would compare as
    // negative and turn into "?".
    for (std::size_t i = 0; i < text.size() && i < 40; ++i)
        out += static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f ? '?' : text[i];
    if (text.size() > 40)
        out += "...";
    return out + "\"";
}

const char *const kExpected =
    "latlng must be two decimal numbers, latitude,longitude (e.g. latlng=48.8584,2.2945)";

Failure invalid(std::string message)
{
    return failure(std::move(message));
}

Expected<LatLng> parseLatLng(std::string_view value)
{
    const std::size_t comma = value.find(',');
    if (comma == std::string_view::npos || value.find(',', comma + 1) != std::string_view::npos)
        return invalid(std::string(kExpected) + ", not " + quoted(value));
    const std::string_view latText = withoutBlanks(value.substr(0, comma));
    const std::string_view lngText = withoutBlanks(value.substr(comma + 1));
    const std::optional<double> latitude = readDecimal(latText);
    if (!latitude)
        return invalid(std::string("the latitude ") + quoted(latText) + " is not a decimal number");
    const std::optional<double> longitude = readDecimal(lngText);
    if (!longitude)
        return invalid(std::string("the longitude ") + quoted(lngText) + " is not a decimal number");
    // The isfinite test is needed beside the limit because a NaN compares false with 90 and would
    // pass. Both limits themselves are allowed.
    if (!std::isfinite(*latitude) || std::fabs(*latitude) > 90)
        return invalid(std::string("the latitude ") + quoted(latText) + " is out of range (-90 to 90)");
    if (!std::isfinite(*longitude) || std::fabs(*longitude) > 180)
        return invalid(std::string("the longitude ") + quoted(lngText) + " is out of range (-180 to 180)");
    return LatLng{*latitude, *longitude};
}

} // namespace

std::optional<std::string> percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Two more characters must follow: in "%4" the index 0 + 2 reaches the size 2 and
            // fails, while "%41" gives 4 * 16 + 1 = 65, "A".
            if (i + 2 >= text.size())
                return std::nullopt;
            const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

Expected<LatLng> parseLatLngQuery(std::string_view query)
{
    std::optional<std::string> latlng;
    while (true) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t equals = pair.find('=');
        // Keys are decoded before comparing, so "lat%6Cng" counts as latlng too. A key that cannot
        // be decoded is skipped like any other unknown key.
        const std::optional<std::string> key = percentDecode(pair.substr(0, equals));
        if (key && *key == "latlng") {
            if (latlng)
                return invalid("latlng is given more than once");
            // Without "=" the value is empty, which still counts as given and then fails in
            // parseLatLng for want of a comma.
            const std::string_view raw =
                equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
            latlng = percentDecode(raw);
            if (!latlng)
                return invalid("latlng is not valid percent-encoding: " + quoted(raw));
        }
        if (amp == std::string_view::npos)
            break;
        // After a trailing "&" the query is empty, and one more round sees an empty key and ends
        // the loop.
        query.remove_prefix(amp + 1);
    }
    if (!latlng)
        return invalid("latlng is missing: ask for /maps/api/geocode/json?latlng=LATITUDE,LONGITUDE");
    return parseLatLng(*latlng);
}

} // namespace geocoder::service
