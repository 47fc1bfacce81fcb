#pragma once
// Reading GeoNames postal-code dumps: one record a line, twelve tab-separated fields (country,
// postal code, place, admin name 1, admin code 1, admin name 2, admin code 2, admin name 3, admin
// code 3, latitude, longitude, accuracy), UTF-8. The file may be plain text, gzip-compressed, or
// a zip archive of such files (GeoNames' own export); its first bytes say which.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace geocoder {

// What became of one input line. Every verdict but Kept and Blank is a rejection, counted by rule.
enum class LineVerdict : std::uint8_t {
    Kept,
    Blank,          // an empty line: nothing to say
    TooLong,        // longer than kMaxLineBytes
    NotUtf8,        // not valid UTF-8, or a control character (but the tab and C1) in it
    TooFewFields,   // fewer than the eleven fields up to the longitude
    TooManyFields,  // more than twelve
    BadCountry,     // the country is not two capital letters
    NoPostalCode,   // the postal code is empty
    BadCoordinate,  // latitude or longitude missing, not a number, or out of range
    NullCoordinate, // exactly 0,0: a missing coordinate written as zeros
    FrenchSpecial,  // France and its overseas departments: a code with a word after its digits,
                    // CEDEX (large mail receivers), SP (military), AIR (air bases), CITYSSIMO
    UsMilitary,     // a US military post office code (APO, FPO, DPO), placed at a foreign city
    GermanReceiver, // a German large-receiver code (a firm's or an office's own code)
    Count
};

inline constexpr std::size_t kMaxLineBytes = 4096;

// A short, stable name of the rule, for the summary.
const char *verdictName(LineVerdict verdict);

// One kept line. The views point into the line it was parsed from.
struct DumpLine {
    std::string_view countryCode;
    std::string_view postalCode;
    std::string_view placeName;
    std::string_view admin1;
    std::string_view admin1Code;
    std::string_view admin2;
    std::int32_t latitudeE7 = 0;
    std::int32_t longitudeE7 = 0;
};

// Text as it goes into the index: C1 control characters, which appear where Windows-1252 text was
// taken for Latin-1 (U+0092 for a right quote), become the characters Windows-1252 meant.
std::string repairText(std::string_view text);

// The syntax checks alone: everything up to NullCoordinate. A line feed is not part of the line;
// a carriage return at its end is ignored.
LineVerdict parseLine(std::string_view line, DumpLine *out);

// The drop rules for codes that name a mail receiver rather than a place.
LineVerdict specialCodeRule(const DumpLine &line);

// Both: parseLine, then specialCodeRule when `dropSpecial`.
LineVerdict readLine(std::string_view line, DumpLine *out, bool dropSpecial = true);

struct LineCounts {
    std::uint64_t lines = 0;
    std::array<std::uint64_t, std::size_t(LineVerdict::Count)> byVerdict{};
    void add(LineVerdict v)
    {
        ++lines;
        ++byVerdict[std::size_t(v)];
    }
    std::uint64_t operator[](LineVerdict v) const { return byVerdict[std::size_t(v)]; }
    std::uint64_t rejected() const
    {
        return lines - (*this)[LineVerdict::Kept] - (*this)[LineVerdict::Blank];
    }
};

// Calls onLine for every line of the dump at `path`, without its line feed (a line longer than
// kMaxLineBytes arrives cut to kMaxLineBytes + 1 bytes, so parseLine tells it). False, with
// *error saying why, when the file cannot be opened or is damaged (lines before the damage have
// been delivered by then).
bool readDump(const std::string &path, const std::function<void(std::string_view)> &onLine,
              std::string *error);

} // namespace geocoder
