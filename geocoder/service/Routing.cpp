/*
 * Turns one request into one response in a fixed order of checks: the method, then the target's
 * length, then the path, and last the query. The first check that fails gives the reply, so an
 * overlong POST gets 405 and not 414. A point is handed to the answer callback only after its
 * query was parsed, and the callback's results go straight to the JSON writer.
 */
#include "Routing.h"

#include "Credits.h"
#include "Query.h"
#include "ReplyWriter.h"

namespace geocoder::service {

namespace {

const char *const kJson = "application/json; charset=UTF-8";
const char *const kText = "text/plain; charset=UTF-8";

Response text(int status, std::string body)
{
    return {status, kText, std::move(body), {}};
}

// "http://host:port/path?query" -> "/path?query"; an origin-form target is left as it is.
std::string_view originForm(std::string_view target)
{
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size() && target.substr(0, scheme.size()) == scheme) {
            const std::size_t slash = target.find('/', scheme.size());
            return slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
    }
    return target;
}

} // namespace

std::string attributionText()
{
    return "marlet-geocoder: reverse geocoding to postal codes, in the Google Geocoding JSON format.\n"
           "Ask for /maps/api/geocode/json?latlng=LATITUDE,LONGITUDE\n"
           "\n" +
           servedCredits();
}

Response route(const Request &request, const AnswerFunction &answer)
{
    if (request.method != "GET" && request.method != "HEAD") {
        Response response = text(405, "405 Method Not Allowed: this service answers GET and HEAD\n");
        response.allow = "GET, HEAD";
        return response;
    }
    if (request.target.size() > kMaxTargetBytes)
        return text(414, "414 URI Too Long\n");
    const std::string_view target = originForm(request.target);
    const std::size_t question = target.find('?');
    // Without a '?' the count is npos, which substr cuts to the length, so the path is the whole
    // target.
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    if (path == "/")
        return text(200, attributionText());
    if (path != kGeocodePath)
        return text(404, "404 Not Found: ask for /maps/api/geocode/json?latlng=LATITUDE,LONGITUDE\n");

    const Expected<LatLng> asked = parseLatLngQuery(query);
    // A query that cannot be parsed still gets HTTP 200; the fault is told in the JSON status.
    if (!asked)
        return {200, kJson, writeError("INVALID_REQUEST", asked.error()), {}};
    return {200, kJson, writeResults(answer(asked->latitude, asked->longitude, kResultsPerReply)), {}};
}

} // namespace geocoder::service
