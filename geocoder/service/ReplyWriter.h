#pragma once
// Replies in the Google Geocoding JSON format, written straight into one string: the reply's
// shape is fixed, so a general JSON generator only added work (it was most of a reply's cost).

#include "PostalIndex.h"

#include <string>
#include <string_view>
#include <vector>

namespace geocoder::service {

// "OK" with one result per answer, in the order given (the best first), or "ZERO_RESULTS" with an
// empty `results` when there is none. Compact, keys in Google's order; every name is escaped and
// its bytes that are not strictly valid UTF-8 become U+FFFD.
//
// A result with an area's box (`bounds`) has `geometry.bounds` and `geometry.viewport`, both that
// box, as Google gives them for postal codes: `northeast` holds the north and east edges,
// `southwest` the south and west ones, longitudes in [-180, 180]. A box across the antimeridian
// has its east edge west of its west edge (northeast.lng < southwest.lng), as Google writes it;
// an east edge given past 180 is wrapped to that form. A result found by its area (Match::Area)
// also has "marlet_match": "area", a key of its own that Google-format clients pass over;
// `location_type` stays "APPROXIMATE", since `location` is still the code's centre point.
// A result found by the nearest centre is written as it always was.
std::string writeResults(const std::vector<Answer> &results);

// An error reply: `status` (e.g. "INVALID_REQUEST") with its `error_message` and empty `results`.
std::string writeError(std::string_view status, std::string_view message);

// The address line of a place: "75007 Paris 07, Île-de-France, France".
std::string formattedAddress(const PostalPlace &place);

} // namespace geocoder::service
