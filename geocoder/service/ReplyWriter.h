#pragma once
// Replies in the Google Geocoding JSON format, written with yajl's generator.

#include "PostalIndex.h"

#include <string>
#include <string_view>
#include <vector>

namespace geocoder::service {

// "OK" with one result per place, in the order given (nearest first), or "ZERO_RESULTS" with an
// empty `results` when there is none.
std::string writeResults(const std::vector<Answer> &results);

// An error reply: `status` (e.g. "INVALID_REQUEST") with its `error_message` and empty `results`.
std::string writeError(std::string_view status, std::string_view message);

// The address line of a place: "75007 Paris 07, Île-de-France, France".
std::string formattedAddress(const PostalPlace &place);

} // namespace geocoder::service
