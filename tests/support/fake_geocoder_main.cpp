// The fake geocoding service on its own: fake_geocoder PORT [FIXTURE] [DELAY_MS] [timings]
// Answers every request with the fixture (default: a reply with postal code 101) until killed;
// prints "ready PORT" once it listens. With "timings", it prints at its end one line for each
// request: "request RECEIVED_NS REPLIED_NS CONNECTION", on CLOCK_MONOTONIC (0: no reply written).
#include "FakeGeocoder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    const auto port = static_cast<quint16>(argc > 1 ? std::atoi(argv[1]) : 0);
    marlet::test::FakeGeocoder service(port);
    if (argc > 2 && argv[2][0]) {
        marlet::test::FakeReply reply;
        reply.body = marlet::test::FakeGeocoder::fixture(argv[2]);
        if (argc > 3)
            reply.delay = std::chrono::milliseconds(std::atoi(argv[3]));
        service.setDefaultReply(reply);
    }
    std::printf("ready %u\n", static_cast<unsigned>(service.port()));
    std::fflush(stdout);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int signal = 0;
    sigwait(&set, &signal);
    if (argc > 4 && std::strcmp(argv[4], "timings") == 0) {
        const auto ns = [](std::chrono::steady_clock::time_point at) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
        };
        for (const marlet::test::RecordedRequest &request : service.requests())
            std::printf("request %lld %lld %d\n", ns(request.at),
                        request.replied == std::chrono::steady_clock::time_point{} ? 0LL
                                                                                   : ns(request.replied),
                        request.connection);
        std::fflush(stdout);
    }
    return 0;
}
