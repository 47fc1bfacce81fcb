#pragma once
// The credit that the postal-code dump's licence asks for, which every index carries.

namespace geocoder {

inline constexpr const char *kGeoNamesCredit =
    "Postal-code data: GeoNames (geonames.org), CC BY 4.0\n"
    "(https://creativecommons.org/licenses/by/4.0/). The data was changed: filtered,\n"
    "merged and indexed.\n"
    "\n"
    "United Kingdom data:\n"
    "Contains Royal Mail data \u00a9 Royal Mail copyright and database right\n"
    "Contains National Statistics data \u00a9 Crown copyright and database right\n";

} // namespace geocoder
