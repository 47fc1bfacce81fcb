#pragma once
// What the service answers to one request, decided without any socket: the server layer hands
// over the request and sends back what comes out.

#include "PostalIndex.h"
#include "Request.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace geocoder::service {

constexpr std::string_view kGeocodePath = "/maps/api/geocode/json";
// Longer targets get 414; the server layer applies the same bound to the whole request line.
constexpr std::size_t kMaxTargetBytes = 8192;
// Postal codes per reply: the nearest and a few around it.
constexpr std::size_t kResultsPerReply = 3;

// The answer for a point, best first, at most `limit` results (the index's answer).
using AnswerFunction =
    std::function<std::vector<Answer>(double latitude, double longitude, std::size_t limit)>;

// GET and HEAD (HEAD answers as GET does; the server layer leaves the body out): the geocoding
// path, the attribution page at "/", 404 for anything else; 405 for other methods; 414 for an
// overlong target. A target may be in absolute form ("http://host/maps/..."). A point is answered
// with up to kResultsPerReply results.
Response route(const Request &request, const AnswerFunction &answer);

// The page at "/" and the end of --help: what the service is and whose data it serves.
std::string attributionText();

} // namespace geocoder::service
