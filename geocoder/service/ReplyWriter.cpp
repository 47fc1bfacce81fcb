#include "ReplyWriter.h"

#include "text/Utf8.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// True when none of the eight bytes needs care: no control, quote, backslash or byte above 0x7F.
bool eightPlain(std::uint64_t v)
{
    constexpr std::uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    const auto hasZero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
    return ((v | (v - 0x2020202020202020)) & highs) == 0 && !hasZero(v ^ (ones * '"')) &&
           !hasZero(v ^ (ones * '\\'));
}

// The reply's bytes, written through a pointer into a string that is grown ahead of each piece,
// so that a piece costs a copy and no check of its own (std::string's appends were a third of
// the writer's time).
class Text {
public:
    explicit Text(std::size_t capacity) { grow(capacity); }

    template <std::size_t N> void literal(const char (&text)[N])
    {
        room(N - 1);
        std::memcpy(p_, text, N - 1);
        p_ += N - 1;
    }
    void byte(char c)
    {
        room(1);
        *p_++ = c;
    }
    void raw(std::string_view text)
    {
        room(text.size());
        std::memcpy(p_, text.data(), text.size());
        p_ += text.size();
    }

    // The text's bytes inside a JSON string. Bytes that are not strictly valid UTF-8 become U+FFFD,
    // so one bad name in the data never makes a reply invalid.
    void escaped(std::string_view text)
    {
        const auto *s = reinterpret_cast<const unsigned char *>(text.data());
        const std::size_t size = text.size();
        room(6 * size); // the most a byte takes: \u00XX
        char *p = p_;
        std::size_t i = 0;
        while (i < size) {
            // Most names are ASCII with nothing to escape: eight bytes at a time.
            if (size - i >= 8) {
                std::uint64_t v;
                std::memcpy(&v, s + i, 8);
                if (eightPlain(v)) {
                    std::memcpy(p, &v, 8);
                    p += 8;
                    i += 8;
                    continue;
                }
            }
            const unsigned char c = s[i];
            switch (kByteKinds[c]) {
            case kPlain:
                *p++ = char(c);
                ++i;
                break;
            case kEscaped:
                p = escape(p, c);
                ++i;
                break;
            default: {
                const std::size_t length = marlet::text::utf8SequenceLength(s + i, size - i);
                if (length == 0) {
                    std::memcpy(p, "\xEF\xBF\xBD", 3);
                    p += 3;
                    ++i;
                } else {
                    std::memcpy(p, s + i, length);
                    p += length;
                    i += length;
                }
            }
            }
        }
        p_ = p;
    }

    void string(std::string_view text)
    {
        byte('"');
        escaped(text);
        byte('"');
    }

    // Seven decimals, as the service writes coordinates (about a centimetre), trailing zeros cut.
    void coordinate(double value)
    {
        if (!std::isfinite(value))
            return literal("null");
        // The index keeps coordinates in tenths of a microdegree, so almost every value is
        // n / 10^7 exactly as a double. Below 1000 degrees such a value is within 10^-13 of
        // n / 10^7, so its correctly rounded seven decimals are n's digits.
        if (std::fabs(value) < 1000) {
            const long long n = std::llround(value * 1e7);
            if (static_cast<double>(n) / 1e7 == value)
                return tenMillionths(n);
        }
        char buffer[400];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 7);
        if (ec != std::errc())
            return literal("null");
        while (end[-1] == '0')
            --end;
        if (end[-1] == '.')
            --end;
        const std::string_view text(buffer, std::size_t(end - buffer));
        raw(text == "-0" ? "0" : text);
    }

    std::string take()
    {
        text_.resize(std::size_t(p_ - text_.data()));
        return std::move(text_);
    }

private:
    void room(std::size_t bytes)
    {
        if (std::size_t(end_ - p_) < bytes)
            grow(bytes);
    }
    void grow(std::size_t bytes)
    {
        const std::size_t used = p_ ? std::size_t(p_ - text_.data()) : 0;
        text_.resize(std::max(2 * text_.size(), used + bytes));
        p_ = text_.data() + used;
        end_ = text_.data() + text_.size();
    }

    static char *escape(char *p, unsigned char c)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        *p++ = '\\';
        switch (c) {
        case '"':
            *p++ = '"';
            break;
        case '\\':
            *p++ = '\\';
            break;
        case '\b':
            *p++ = 'b';
            break;
        case '\f':
            *p++ = 'f';
            break;
        case '\n':
            *p++ = 'n';
            break;
        case '\r':
            *p++ = 'r';
            break;
        case '\t':
            *p++ = 't';
            break;
        default:
            std::memcpy(p, "u00", 3);
            p[3] = kHex[c >> 4];
            p[4] = kHex[c & 15];
            p += 5;
        }
        return p;
    }

    // n / 10^7 as a plain decimal, trailing zeros cut: 488566000 -> "48.8566", 0 -> "0".
    void tenMillionths(long long n)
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
        raw(std::string_view(p, std::size_t(end - p)));
    }

    std::string text_;
    char *p_ = nullptr;
    char *end_ = nullptr;
};

// Longitudes past +-180 (a box's east edge given unwrapped) come back into [-180, 180].
double wrappedLongitude(double longitude)
{
    if (longitude > 180)
        return longitude - 360;
    if (longitude < -180)
        return longitude + 360;
    return longitude;
}

void latLng(Text &out, double latitude, double longitude)
{
    out.literal("{\"lat\":");
    out.coordinate(latitude);
    out.literal(",\"lng\":");
    out.coordinate(longitude);
    out.byte('}');
}

void box(Text &out, const AreaBounds &bounds)
{
    out.literal("{\"northeast\":");
    latLng(out, bounds.north, wrappedLongitude(bounds.east));
    out.literal(",\"southwest\":");
    latLng(out, bounds.south, wrappedLongitude(bounds.west));
    out.byte('}');
}

template <std::size_t N>
void component(Text &out, std::string_view longName, std::string_view shortName, const char (&types)[N])
{
    out.literal("{\"long_name\":");
    out.string(longName);
    out.literal(",\"short_name\":");
    out.string(shortName);
    out.literal(",\"types\":");
    out.literal(types);
    out.byte('}');
}

std::string_view countryName(const PostalPlace &place)
{
    return place.countryName.empty() ? place.countryCode : place.countryName;
}

void result(Text &out, const Answer &answer)
{
    const PostalPlace &place = answer.place;
    out.literal("{\"address_components\":[");
    component(out, place.postalCode, place.postalCode, "[\"postal_code\"]");
    if (!place.placeName.empty()) {
        out.byte(',');
        component(out, place.placeName, place.placeName, "[\"locality\",\"political\"]");
    }
    if (!place.admin1.empty()) {
        out.byte(',');
        component(out, place.admin1, place.admin1, "[\"administrative_area_level_1\",\"political\"]");
    }
    if (!place.admin2.empty()) {
        out.byte(',');
        component(out, place.admin2, place.admin2, "[\"administrative_area_level_2\",\"political\"]");
    }
    out.byte(',');
    component(out, countryName(place), place.countryCode, "[\"country\",\"political\"]");

    // The address line, as formattedAddress() joins it, escaped piece by piece: the pieces are
    // joined by ASCII, so no byte sequence runs across a joint and mending each piece is the same
    // as mending the whole.
    out.literal("],\"formatted_address\":\"");
    out.escaped(place.postalCode);
    if (!place.placeName.empty()) {
        out.byte(' ');
        out.escaped(place.placeName);
    }
    if (!place.admin1.empty() && place.admin1 != place.placeName) {
        out.literal(", ");
        out.escaped(place.admin1);
    }
    out.literal(", ");
    out.escaped(countryName(place));

    out.literal("\",\"geometry\":{");
    if (answer.bounds) {
        out.literal("\"bounds\":");
        box(out, *answer.bounds);
        out.byte(',');
    }
    out.literal("\"location\":");
    latLng(out, place.latitude, place.longitude);
    out.literal(",\"location_type\":\"APPROXIMATE\"");
    if (answer.bounds) {
        out.literal(",\"viewport\":");
        box(out, *answer.bounds);
    }
    out.byte('}');
    if (answer.match == Match::Area)
        out.literal(",\"marlet_match\":\"area\"");
    out.literal(",\"types\":[\"postal_code\"]}");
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
    // The names lie in the mapped index, often far apart and out of the cache: asking for them all
    // first lets their loads overlap instead of each waiting for the one before.
    for (const Answer &answer : results)
        for (std::string_view name : {answer.place.postalCode, answer.place.placeName, answer.place.admin1,
                                      answer.place.admin2, answer.place.countryName})
            __builtin_prefetch(name.data());
    // About what a result with long names takes, so that a reply is written without regrowing.
    Text out(64 + 1024 * results.size());
    out.literal("{\"results\":[");
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i != 0)
            out.byte(',');
        result(out, results[i]);
    }
    if (results.empty())
        out.literal("],\"status\":\"ZERO_RESULTS\"}");
    else
        out.literal("],\"status\":\"OK\"}");
    return out.take();
}

std::string writeError(std::string_view status, std::string_view message)
{
    Text out(64 + message.size() + status.size());
    out.literal("{\"error_message\":");
    out.string(message);
    out.literal(",\"results\":[],\"status\":");
    out.string(status);
    out.byte('}');
    return out.take();
}

} // namespace geocoder::service
