#pragma once
// The command line of `marlet-geocoder lookup`, read without side effects.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geocoder::lookup {

// The result columns, in their default order.
enum class Field { PostalCode, Locality, Admin1, Admin2, CountryCode, Country, Match, DistanceKm };
constexpr std::array<std::string_view, 8> kFieldNames = {"postal_code",  "locality", "admin1", "admin2",
                                                         "country_code", "country",  "match",  "distance_km"};
std::vector<Field> allFields();
std::string_view fieldName(Field field);

// The coordinate columns as the user named them: empty when not given (found by the header).
struct ColumnChoice {
    std::string latitude;
    std::string longitude;
};

struct Options {
    std::string index;  // empty: the installed index beside the program
    std::string output; // empty: standard output
    ColumnChoice columns;
    char delimiter = 0; // 0: guessed from the first lines
    std::vector<Field> fields = allFields();
    unsigned threads = 0;           // 0: one per core
    std::vector<std::string> files; // none: standard input; "-" is standard input too
    bool help = false;
    std::string error; // set when the command line cannot be used
};

// The arguments after the verb.
Options parseOptions(const std::vector<std::string> &arguments);

std::string usageText();

} // namespace geocoder::lookup
