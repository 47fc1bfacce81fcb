#pragma once
// What the service answers to one request, decided without any socket: the server layer hands
// over the method and the target and sends back what comes out.

#include "PostalIndex.h"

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

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::string allow; // the Allow header, for 405
};

// The answer for a point, best first (the index's answer).
using AnswerFunction = std::function<std::vector<Answer>(double latitude, double longitude)>;

// GET and HEAD (HEAD answers as GET does; the server layer leaves the body out): the geocoding
// path, the attribution page at "/", 404 for anything else; 405 for other methods; 414 for an
// overlong target. A target may be in absolute form ("http://host/maps/...").
Response route(std::string_view method, std::string_view target, const AnswerFunction &answer);

// The page at "/" and the end of --help: what the service is and whose data it serves.
std::string attributionText();

} // namespace geocoder::service
