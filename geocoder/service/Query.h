#pragma once
// The geocoding request's query string, read without any socket: which point is asked for, or
// why the request cannot be answered.

#include "Expected.h"

#include <optional>
#include <string>
#include <string_view>

namespace geocoder::service {

struct LatLng {
    double latitude = 0;
    double longitude = 0;
};

// Percent-decodes one query key or value ("+" is a space, as in any form-encoded query);
// nothing when a "%" is not followed by two hexadecimal digits.
std::optional<std::string> percentDecode(std::string_view text);

// Reads `latlng=LAT,LNG` from a query string (the part after "?", without it). Other keys are
// accepted and ignored. Each number is a plain decimal ("-33.86", "+2", ".5"), spaces and tabs
// around it allowed; the latitude within [-90, 90], the longitude within [-180, 180].
// What is wrong, when it cannot be answered, is one sentence for the user.
Expected<LatLng> parseLatLngQuery(std::string_view query);

} // namespace geocoder::service
