#pragma once
// Reading postal-area files with GDAL/OGR: GeoJSON text sequences (one feature a line, plain or
// gzip-compressed), and what else OGR opens, such as the shapefiles of the official sources (also
// inside their zip). Each feature becomes one area: its code, its country and its rings.

#include "Expected.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace geocoder {

struct AreaSource {
    std::string path;
    std::string codeField = "postal_code"; // the attribute that holds the code
    std::string countryField = "country";  // the attribute that holds the ISO 3166-1 alpha-2 code
    std::string country;                   // when set, every feature's country (the field is unused)
    std::string credit;                    // the text the data's licence asks to be shown
};

// A ring as read, longitude and latitude in WGS84 degrees, closed (its last point is its first).
using Ring = std::vector<std::pair<double, double>>;

struct AreaFeature {
    std::string country;
    std::string code;
    std::vector<Ring> rings;   // outer rings and holes of every part alike: the even-odd rule
    std::uint64_t feature = 0; // 1-based; the line of a GeoJSON text sequence
};

// Calls `take` for every feature; the number of features, or why the file is refused: it cannot
// be opened, or a feature is damaged (no code or country, not a polygon, a ring that is not one),
// named with the file, the feature's number (its line, in a GeoJSON sequence) and the reason.
Expected<std::uint64_t> readAreas(const AreaSource &source, const std::function<void(AreaFeature &&)> &take);

} // namespace geocoder
