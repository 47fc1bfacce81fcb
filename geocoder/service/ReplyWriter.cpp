#include "ReplyWriter.h"

#include "text/Utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace geocoder::service {

namespace {

enum ByteKind : std::uint8_t { kPlain, kEscaped, kMultiByte };

constexpr std::array<std::uint8_t, 256> kByteKinds = [] {
    std::array<std::uint8_t, 256> kinds{};
    for (int c = 0; c < 0x20; ++c)
        kinds[c] = kEscaped;
    kinds['"'] = kEscaped;
    kinds['\\'] = kEscaped;
    for (int c = 0x80; c < 0x100; ++c)
        kinds[c] = kMultiByte;
    return kinds;
}();

void appendEscape(std::string &out, unsigned char c)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    switch (c) {
    case '"':
        out.append("\\\"");
        return;
    case '\\':
        out.append("\\\\");
        return;
    case '\b':
        out.append("\\b");
        return;
    case '\f':
        out.append("\\f");
        return;
    case '\n':
        out.append("\\n");
        return;
    case '\r':
        out.append("\\r");
        return;
    case '\t':
        out.append("\\t");
        return;
    default: {
        const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(escape, 6);
    }
    }
}

// The text's bytes inside a JSON string. Bytes that are not strictly valid UTF-8 become U+FFFD,
// so one bad name in the data never makes a reply invalid; runs that need nothing are copied whole
// (most names are ASCII).
void appendEscaped(std::string &out, std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t size = text.size();
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t kind = kByteKinds[s[i]];
        if (kind == kPlain) {
            ++i;
            continue;
        }
        if (kind == kMultiByte) {
            const std::size_t length = marlet::text::utf8SequenceLength(s + i, size - i);
            if (length != 0) {
                i += length;
                continue;
            }
        }
        out.append(text.data() + copied, i - copied);
        if (kind == kMultiByte)
            out.append("\xEF\xBF\xBD");
        else
            appendEscape(out, s[i]);
        copied = ++i;
    }
    out.append(text.data() + copied, size - copied);
}

void appendString(std::string &out, std::string_view text)
{
    out.push_back('"');
    appendEscaped(out, text);
    out.push_back('"');
}

// n / 10^7 as a plain decimal, trailing zeros cut: 488566000 -> "48.8566", 0 -> "0".
void appendTenMillionths(std::string &out, long long n)
{
    char buffer[32];
    char *end = buffer + sizeof buffer;
    char *p = end;
    const bool negative = n < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(n) : n;
    unsigned long long fraction = magnitude % 10000000;
    magnitude /= 10000000;
    if (fraction != 0) {
        int digits = 7;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        for (; digits > 0; --digits) {
            *--p = char('0' + fraction % 10);
            fraction /= 10;
        }
        *--p = '.';
    }
    do {
        *--p = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative)
        *--p = '-';
    out.append(p, std::size_t(end - p));
}

// Seven decimals, as the service writes coordinates (about a centimetre), trailing zeros cut.
void appendCoordinate(std::string &out, double value)
{
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // The index keeps coordinates in tenths of a microdegree, so almost every value is n / 10^7
    // exactly as a double. Below 1000 degrees such a value is within 10^-13 of n / 10^7, so its
    // correctly rounded seven decimals are n's digits: no general formatting is needed.
    if (std::fabs(value) < 1000) {
        const long long n = std::llround(value * 1e7);
        if (static_cast<double>(n) / 1e7 == value) {
            appendTenMillionths(out, n);
            return;
        }
    }
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 7);
    if (ec != std::errc()) {
        out.append("null");
        return;
    }
    while (end[-1] == '0')
        --end;
    if (end[-1] == '.')
        --end;
    std::string_view text(buffer, std::size_t(end - buffer));
    if (text == "-0")
        text = "0";
    out.append(text);
}

// Longitudes past +-180 (a box's east edge given unwrapped) come back into [-180, 180].
double wrappedLongitude(double longitude)
{
    if (longitude > 180)
        return longitude - 360;
    if (longitude < -180)
        return longitude + 360;
    return longitude;
}

void appendLatLng(std::string &out, double latitude, double longitude)
{
    out.append("{\"lat\":");
    appendCoordinate(out, latitude);
    out.append(",\"lng\":");
    appendCoordinate(out, longitude);
    out.push_back('}');
}

void appendBox(std::string &out, const AreaBounds &box)
{
    out.append("{\"northeast\":");
    appendLatLng(out, box.north, wrappedLongitude(box.east));
    out.append(",\"southwest\":");
    appendLatLng(out, box.south, wrappedLongitude(box.west));
    out.push_back('}');
}

void appendComponent(std::string &out, std::string_view longName, std::string_view shortName,
                     std::string_view types)
{
    out.append("{\"long_name\":");
    appendString(out, longName);
    out.append(",\"short_name\":");
    appendString(out, shortName);
    out.append(",\"types\":");
    out.append(types);
    out.append("},");
}

std::string_view countryName(const PostalPlace &place)
{
    return place.countryName.empty() ? place.countryCode : place.countryName;
}

void appendResult(std::string &out, const Answer &answer)
{
    const PostalPlace &place = answer.place;
    out.append("{\"address_components\":[");
    appendComponent(out, place.postalCode, place.postalCode, "[\"postal_code\"]");
    if (!place.placeName.empty())
        appendComponent(out, place.placeName, place.placeName, "[\"locality\",\"political\"]");
    if (!place.admin1.empty())
        appendComponent(out, place.admin1, place.admin1, "[\"administrative_area_level_1\",\"political\"]");
    if (!place.admin2.empty())
        appendComponent(out, place.admin2, place.admin2, "[\"administrative_area_level_2\",\"political\"]");
    appendComponent(out, countryName(place), place.countryCode, "[\"country\",\"political\"]");
    out.back() = ']';

    // The address line, as formattedAddress() joins it, escaped piece by piece: the pieces are
    // joined by ASCII, so no byte sequence runs across a joint and mending each piece is the same
    // as mending the whole.
    out.append(",\"formatted_address\":\"");
    appendEscaped(out, place.postalCode);
    if (!place.placeName.empty()) {
        out.push_back(' ');
        appendEscaped(out, place.placeName);
    }
    if (!place.admin1.empty() && place.admin1 != place.placeName) {
        out.append(", ");
        appendEscaped(out, place.admin1);
    }
    out.append(", ");
    appendEscaped(out, countryName(place));
    out.push_back('"');

    out.append(",\"geometry\":{");
    if (answer.bounds) {
        out.append("\"bounds\":");
        appendBox(out, *answer.bounds);
        out.push_back(',');
    }
    out.append("\"location\":");
    appendLatLng(out, place.latitude, place.longitude);
    out.append(",\"location_type\":\"APPROXIMATE\"");
    if (answer.bounds) {
        out.append(",\"viewport\":");
        appendBox(out, *answer.bounds);
    }
    out.push_back('}');
    if (answer.match == Match::Area)
        out.append(",\"marlet_match\":\"area\"");
    out.append(",\"types\":[\"postal_code\"]}");
}

} // namespace

std::string formattedAddress(const PostalPlace &place)
{
    std::string address(place.postalCode);
    if (!place.placeName.empty())
        address.append(" ").append(place.placeName);
    if (!place.admin1.empty() && place.admin1 != place.placeName)
        address.append(", ").append(place.admin1);
    address.append(", ").append(countryName(place));
    return address;
}

std::string writeResults(const std::vector<Answer> &results)
{
    std::string out;
    // About what a result with long names takes, so that a reply is written without regrowing.
    out.reserve(64 + 1024 * results.size());
    out.append("{\"results\":[");
    for (const Answer &answer : results) {
        appendResult(out, answer);
        out.push_back(',');
    }
    if (!results.empty())
        out.pop_back();
    out.append(results.empty() ? "],\"status\":\"ZERO_RESULTS\"}" : "],\"status\":\"OK\"}");
    return out;
}

std::string writeError(std::string_view status, std::string_view message)
{
    std::string out;
    out.reserve(64 + message.size() + status.size());
    out.append("{\"error_message\":");
    appendString(out, message);
    out.append(",\"results\":[],\"status\":");
    appendString(out, status);
    out.push_back('}');
    return out;
}

} // namespace geocoder::service
