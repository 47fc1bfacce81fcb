// The service's HTTP layer serving one constant reply, read from a file: the floor that the
// geocoding service's throughput and latency are measured against.
//   marlet_bench_geoservice_constant BODY_FILE PORT
#include "HttpServer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s BODY_FILE PORT\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    geocoder::service::ServerOptions options;
    options.port = static_cast<std::uint16_t>(std::atoi(argv[2]));
    options.threads = argc > 3 ? unsigned(std::atoi(argv[3])) : 4;
    auto server = geocoder::service::HttpServer::listen(options, [&body](const geocoder::service::Request &) {
        return geocoder::service::Response{200, "application/json; charset=UTF-8", body, {}};
    });
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    std::printf("listening on %u\n", unsigned((*server)->port()));
    std::fflush(stdout);
    (*server)->run();
}
