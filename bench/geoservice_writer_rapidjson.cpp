// The reply through RapidJSON's Writer (its SSE2 scan for strings), with the service's own
// coordinate digits, so that only the writing of the JSON differs.
#define RAPIDJSON_SSE2
#include "geoservice_writers.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>

namespace bench {

namespace {

using geocoder::Answer;
using geocoder::AreaBounds;
using geocoder::Match;
using geocoder::PostalPlace;
using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Builds the whole geocoding reply for a list of answers as one JSON text.
// writeResultsWithRapidJson opens the reply and hands each answer to result, which writes its
// parts through component, latLng and box into the one shared writer. That writer places commas
// and colons by itself, so each key needs exactly one value after it and each start its matching
// end. Place texts pass through mendedUtf8 first, where an empty outcome means the text is used as
// it stands. Coordinates go in as ready digits, past RapidJSON's own number formatting.
void string(JsonWriter &w, std::string_view text)
{
    const std::string mended = mendedUtf8(text);
    const std::string_view valid = mended.empty() ? text : mended;
    w.String(valid.data(), rapidjson::SizeType(valid.size()));
}

void key(JsonWriter &w, std::string_view name)
{
    w.Key(name.data(), rapidjson::SizeType(name.size()));
}

// As the service writes coordinates: n / 10^7 from its digits when the value is one, else
// to_chars; seven decimals at most, trailing zeros cut, no "-0".
void coordinate(JsonWriter &w, double value)
{
    // Room for the longest double in fixed form: a sign, 309 digits, the point and seven decimals.
    char buffer[400];
    char *end = buffer;
    // JSON has no way to write infinity or NaN, so null stands in.
    if (!std::isfinite(value)) {
        w.Null();
        return;
    }
    // The limit of 1000 keeps the product far inside the range of long long.
    const long long n = std::fabs(value) < 1000 ? std::llround(value * 1e7) : 0;
    // Takes the short way only if dividing gives back the same double. 48.8584 does, from
    // 488584000; the sum 0.1 + 0.2 is not quite 0.3 and goes to to_chars.
    if (std::fabs(value) < 1000 && static_cast<double>(n) / 1e7 == value) {
        char digits[32];
        // Digits are written from the end of the buffer towards the front. At most 12 are needed,
        // as in -179.1234567.
        char *p = digits + sizeof digits;
        unsigned long long magnitude = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : n;
        unsigned long long fraction = magnitude % 10000000;
        magnitude /= 10000000;
        if (fraction != 0) {
            // count is the number of decimals left once trailing zeros are cut, and it keeps the
            // zeros after the point: 48.05 has the fraction 0500000, cut to 5 with count 2, so 5
            // and then 0 are written.
            int count = 7;
            while (fraction % 10 == 0) {
                fraction /= 10;
                --count;
            }
            for (; count > 0; --count) {
                *--p = char('0' + fraction % 10);
                fraction /= 10;
            }
            *--p = '.';
        }
        // Runs at least once, so 0.5 gets its leading 0.
        do {
            *--p = char('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (n < 0)
            *--p = '-';
        w.RawValue(p, rapidjson::SizeType(digits + sizeof digits - p), rapidjson::kNumberType);
        return;
    }
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 7);
    end = result.ptr;
    // Seven decimals guarantee a point, where the loop stops at the latest, so 1200.0000000 loses
    // no zero of its whole part.
    while (end[-1] == '0')
        --end;
    if (end[-1] == '.')
        --end;
    std::string_view text(buffer, std::size_t(end - buffer));
    // A value such as -0.00000001 rounds to -0.0000000 and is cut down to -0.
    if (text == "-0")
        text = "0";
    w.RawValue(text.data(), rapidjson::SizeType(text.size()), rapidjson::kNumberType);
}

// Moves by one turn at most: 180.0134568 becomes -179.9865432, while 180 and -180 stay. A box
// across that line then has an east side smaller than its west.
double wrapped(double longitude)
{
    return longitude > 180 ? longitude - 360 : longitude < -180 ? longitude + 360 : longitude;
}

void latLng(JsonWriter &w, double latitude, double longitude)
{
    w.StartObject();
    key(w, "lat");
    coordinate(w, latitude);
    key(w, "lng");
    coordinate(w, longitude);
    w.EndObject();
}

void box(JsonWriter &w, const AreaBounds &bounds)
{
    w.StartObject();
    key(w, "northeast");
    latLng(w, bounds.north, wrapped(bounds.east));
    key(w, "southwest");
    latLng(w, bounds.south, wrapped(bounds.west));
    w.EndObject();
}

// The types are literals from this file and skip the mending that the two names get.
void component(JsonWriter &w, std::string_view longName, std::string_view shortName,
               std::initializer_list<std::string_view> types)
{
    w.StartObject();
    key(w, "long_name");
    string(w, longName);
    key(w, "short_name");
    string(w, shortName);
    key(w, "types");
    w.StartArray();
    for (std::string_view type : types)
        w.String(type.data(), rapidjson::SizeType(type.size()));
    w.EndArray();
    w.EndObject();
}

void result(JsonWriter &w, const Answer &answer, std::string &address)
{
    const PostalPlace &place = answer.place;
    // A place without a country name shows its code in both the long and the short form.
    const std::string_view country = place.countryName.empty() ? place.countryCode : place.countryName;
    w.StartObject();
    key(w, "address_components");
    w.StartArray();
    component(w, place.postalCode, place.postalCode, {"postal_code"});
    if (!place.placeName.empty())
        component(w, place.placeName, place.placeName, {"locality", "political"});
    if (!place.admin1.empty())
        component(w, place.admin1, place.admin1, {"administrative_area_level_1", "political"});
    if (!place.admin2.empty())
        component(w, place.admin2, place.admin2, {"administrative_area_level_2", "political"});
    component(w, country, place.countryCode, {"country", "political"});
    w.EndArray();
    key(w, "formatted_address");
    // The caller's string is reused from one answer to the next, so its memory is too.
    address.assign(place.postalCode);
    if (!place.placeName.empty())
        address.append(" ").append(place.placeName);
    // A region named like its place is left out here, though it keeps its component above: 75007,
    // Paris, Paris and France give "75007 Paris, France".
    if (!place.admin1.empty() && place.admin1 != place.placeName)
        address.append(", ").append(place.admin1);
    address.append(", ").append(country);
    string(w, address);
    key(w, "geometry");
    w.StartObject();
    if (answer.bounds) {
        key(w, "bounds");
        box(w, *answer.bounds);
    }
    key(w, "location");
    latLng(w, place.latitude, place.longitude);
    key(w, "location_type");
    w.String("APPROXIMATE");
    if (answer.bounds) {
        key(w, "viewport");
        box(w, *answer.bounds);
    }
    w.EndObject();
    // Depends on how the answer was found, not on whether it has a box.
    if (answer.match == Match::Area) {
        key(w, "marlet_match");
        w.String("area");
    }
    key(w, "types");
    w.StartArray();
    w.String("postal_code");
    w.EndArray();
    w.EndObject();
}

} // namespace

std::string writeResultsWithRapidJson(const std::vector<Answer> &results)
{
    // A starting size only, 3136 bytes for three results; the buffer grows if a reply needs more.
    rapidjson::StringBuffer buffer(nullptr, 64 + 1024 * results.size());
    JsonWriter w(buffer);
    std::string address;
    w.StartObject();
    key(w, "results");
    w.StartArray();
    for (const Answer &answer : results)
        result(w, answer, address);
    w.EndArray();
    key(w, "status");
    // An empty list still gives a full reply, with an empty results array and this status.
    w.String(results.empty() ? "ZERO_RESULTS" : "OK");
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

} // namespace bench
