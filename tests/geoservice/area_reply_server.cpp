// The service's routing and HTTP layer on 127.0.0.1 with answers made by hand, as the index gives
// them for points inside postal areas, so that a real client can be shown area replies.
//   geoservice_area_reply_server    prints "listening on PORT", serves until stopped
#include "HttpServer.h"
#include "Routing.h"

#include <cmath>
#include <cstdio>

using namespace geocoder;
using namespace geocoder::service;

namespace {

Answer area(PostalPlace place, AreaBounds box)
{
    return {place, 0, Match::Area, box};
}

std::vector<Answer> answerAt(double latitude, double longitude, std::size_t)
{
    const auto at = [&](double lat, double lng) {
        return std::fabs(latitude - lat) < 1e-9 && std::fabs(longitude - lng) < 1e-9;
    };
    if (at(48.8584, 2.2945)) // inside 75007, two neighbouring areas after it, then a nearest centre
        return {area({"FR", "France", "75007", "Paris 07", "\xC3\x8Ele-de-France", "Paris", 48.8566, 2.3124},
                     {48.8463, 2.2898, 48.8637, 2.3318}),
                area({"FR", "France", "75015", "Paris 15", "\xC3\x8Ele-de-France", "Paris", 48.8412, 2.3003},
                     {48.8286, 2.2637, 48.8583, 2.3225}),
                {{"FR", "France", "75116", "Paris 16", "\xC3\x8Ele-de-France", "Paris", 48.8634, 2.2728},
                 1500,
                 Match::Nearest,
                 std::nullopt}};
    if (at(51.85, -176.6)) // an Aleutian area across the antimeridian
        return {area({"US", "United States", "99546", "Adak", "Alaska", "Aleutians West", 51.88, -176.65},
                     {51.2, 172.4, 52.1, -165.2})};
    if (at(10, 10)) // a name with bytes that are not UTF-8
        return {area({"XX", "",
                      "B\xFF"
                      "D",
                      "Caf\xC3", "", "", 10, 10},
                     {9.9, 9.9, 10.1, 10.1})};
    return {};
}

} // namespace

int main()
{
    ServerOptions options;
    options.threads = 1;
    const AnswerFunction answer = answerAt;
    auto server =
        HttpServer::listen(options, [&answer](const Request &request) { return route(request, answer); });
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::printf("listening on %u\n", unsigned((*server)->port()));
    std::fflush(stdout);
    (*server)->run();
}
