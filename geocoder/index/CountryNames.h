#pragma once
// Country names from Debian's iso-codes (ISO 3166-1 as JSON): the common name where ISO gives
// one ("Bolivia", "South Korea", "Taiwan"), else the name ("France", "United Kingdom").

#include <map>
#include <string>

namespace geocoder {

inline constexpr const char *kIsoCodesPath = "/usr/share/iso-codes/json/iso_3166-1.json";

// alpha-2 code -> name. False, with *error saying why, when the file cannot be read or parsed.
bool loadCountryNames(const std::string &path, std::map<std::string, std::string> *names, std::string *error);

} // namespace geocoder
