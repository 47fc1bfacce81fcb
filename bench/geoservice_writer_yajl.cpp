// The reply through yajl's generator, as the service wrote it before its own writer.
#include "geoservice_writers.h"

#include "text/Utf8.h"

#include <yajl/yajl_gen.h>

#include <charconv>
#include <memory>

namespace bench {

namespace {

using geocoder::Answer;
using geocoder::PostalPlace;

} // namespace

// Works in two passes. The first only looks for the first bad byte, so valid text costs no copy;
// the second starts there and builds the mended string. At least one replacement is then added, so
// a mended result is never empty and can't be mistaken for the "nothing to mend" answer.
std::string mendedUtf8(std::string_view text)
{
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t i = 0;
    while (i < text.size()) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = marlet::text::utf8SequenceLength(s + i, text.size() - i);
        if (length == 0)
            break;
        i += length;
    }
    if (i == text.size())
        return {};
    std::string out(text.substr(0, i));
    while (i < text.size()) {
        const std::size_t length = marlet::text::utf8SequenceLength(s + i, text.size() - i);
        if (length == 0) {
            // One mark for each bad byte, then a retry at the next one: the cut sequence E2 82
            // followed by "A" gives two marks and "A".
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    return out;
}

namespace {

class Writer {
public:
    Writer() : gen_(yajl_gen_alloc(nullptr), yajl_gen_free) {}

    void string(std::string_view text)
    {
        const std::string mended = mendedUtf8(text);
        // `valid` may point into `mended`, so `mended` has to live until the generator call is
        // done.
        const std::string_view valid = mended.empty() ? text : mended;
        yajl_gen_string(gen_.get(), reinterpret_cast<const unsigned char *>(valid.data()), valid.size());
    }
    void key(std::string_view name) { string(name); }

    void coordinate(double value)
    {
        char buffer[64];
        // Fixed notation with seven decimals, never an exponent. A value too long for the buffer,
        // such as 1e100, makes to_chars report an error and is written as null.
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 7);
        if (ec != std::errc()) {
            yajl_gen_null(gen_.get());
            return;
        }
        // The seven decimals guarantee a point, which stops this loop before it can eat zeros of
        // the whole part: "151.2000000" becomes "151.2", and "10.0000000" becomes "10." and then
        // "10".
        while (end[-1] == '0')
            --end;
        if (end[-1] == '.')
            --end;
        std::string_view text(buffer, std::size_t(end - buffer));
        // A tiny negative value rounds to "-0.0000000", which the trimming leaves as "-0".
        if (text == "-0")
            text = "0";
        yajl_gen_number(gen_.get(), text.data(), text.size());
    }

    void beginMap() { yajl_gen_map_open(gen_.get()); }
    void endMap() { yajl_gen_map_close(gen_.get()); }
    void beginArray() { yajl_gen_array_open(gen_.get()); }
    void endArray() { yajl_gen_array_close(gen_.get()); }

    std::string text()
    {
        const unsigned char *data = nullptr;
        std::size_t length = 0;
        yajl_gen_get_buf(gen_.get(), &data, &length);
        // The bytes belong to the generator and go when it is freed, so the caller gets a copy.
        return std::string(reinterpret_cast<const char *>(data), length);
    }

private:
    std::unique_ptr<yajl_gen_t, void (*)(yajl_gen)> gen_;
};

void component(Writer &w, std::string_view longName, std::string_view shortName,
               std::initializer_list<std::string_view> types)
{
    w.beginMap();
    w.key("long_name");
    w.string(longName);
    w.key("short_name");
    w.string(shortName);
    w.key("types");
    w.beginArray();
    for (std::string_view type : types)
        w.string(type);
    w.endArray();
    w.endMap();
}

// Joins the parts as "2000 Sydney, New South Wales, Australia", leaving out an empty place or
// region together with its separator.
std::string formattedAddress(const PostalPlace &place)
{
    std::string address(place.postalCode);
    if (!place.placeName.empty())
        address.append(" ").append(place.placeName);
    // A region named like its place is not said twice: place and region "Berlin" give "10115
    // Berlin, Germany". The components in result() still list both.
    if (!place.admin1.empty() && place.admin1 != place.placeName)
        address.append(", ").append(place.admin1);
    address.append(", ").append(place.countryName.empty() ? place.countryCode : place.countryName);
    return address;
}

// The order of the calls is the order of the keys in the reply, so moving one changes the bytes
// that are compared with the other writers.
void result(Writer &w, const PostalPlace &place)
{
    w.beginMap();
    w.key("address_components");
    w.beginArray();
    component(w, place.postalCode, place.postalCode, {"postal_code"});
    if (!place.placeName.empty())
        component(w, place.placeName, place.placeName, {"locality", "political"});
    if (!place.admin1.empty())
        component(w, place.admin1, place.admin1, {"administrative_area_level_1", "political"});
    if (!place.admin2.empty())
        component(w, place.admin2, place.admin2, {"administrative_area_level_2", "political"});
    // The country is written even without a name; its code then serves as both long and short
    // name.
    component(w, place.countryName.empty() ? place.countryCode : place.countryName, place.countryCode,
              {"country", "political"});
    w.endArray();
    w.key("formatted_address");
    w.string(formattedAddress(place));
    w.key("geometry");
    w.beginMap();
    w.key("location");
    w.beginMap();
    w.key("lat");
    w.coordinate(place.latitude);
    w.key("lng");
    w.coordinate(place.longitude);
    w.endMap();
    w.key("location_type");
    w.string("APPROXIMATE");
    w.endMap();
    w.key("types");
    w.beginArray();
    w.string("postal_code");
    w.endArray();
    w.endMap();
}

} // namespace

std::string writeResultsWithYajl(const std::vector<Answer> &results)
{
    Writer w;
    w.beginMap();
    w.key("results");
    w.beginArray();
    for (const Answer &answer : results)
        result(w, answer.place);
    w.endArray();
    w.key("status");
    w.string(results.empty() ? "ZERO_RESULTS" : "OK");
    w.endMap();
    return w.text();
}

} // namespace bench
