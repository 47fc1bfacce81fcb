// The fake geocoding service on its own: fake_geocoder PORT [FIXTURE] [DELAY_MS]
// Answers every request with the fixture (default: a reply with postal code 101) until killed;
// prints "ready PORT" once it listens.
#include "FakeGeocoder.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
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
    return 0;
}
