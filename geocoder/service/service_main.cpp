// marlet-geocoder: the local reverse-geocoding service.
#include "HttpServer.h"
#include "Options.h"
#include "PostalIndex.h"
#include "Routing.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>
#include <vector>

using namespace geocoder;
using namespace geocoder::service;

namespace {

// The index that `make install` puts beside the program: BIN/../share/marlet/postal-codes.index.
std::string installedIndex()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, std::size_t(length));
    path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    return path + "/share/marlet/postal-codes.index";
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "marlet-geocoder: %s (see --help)\n", options.error.c_str());
        return 2;
    }
    const std::string indexPath = options.index.empty() ? installedIndex() : options.index;
    std::string error;
    const std::unique_ptr<PostalIndex> index = PostalIndex::open(indexPath, &error);
    if (!index) {
        std::fprintf(stderr, "marlet-geocoder: cannot use the index: %s%s\n", error.c_str(),
                     options.index.empty() ? " (give one with --index INDEX)" : "");
        return 1;
    }

    // SIGINT and SIGTERM end the service through one waiting thread, never in a handler.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    ServerOptions serverOptions;
    serverOptions.address = options.address;
    serverOptions.port = options.port;
    serverOptions.requestTimeout = std::chrono::seconds(options.timeoutSeconds);
    serverOptions.threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    const AnswerFunction answer = [&index](double latitude, double longitude) {
        return index->answer(latitude, longitude, kResultsPerReply);
    };
    std::unique_ptr<HttpServer> server;
    try {
        server = std::make_unique<HttpServer>(serverOptions,
                                              [&answer](std::string_view method, std::string_view target) {
                                                  return route(method, target, answer);
                                              });
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "marlet-geocoder: %s\n", failure.what());
        return 1;
    }
    const bool v6 = options.address.find(':') != std::string::npos;
    std::printf("marlet-geocoder: %zu postal-code places, listening on http://%s%s%s:%u\n", index->size(),
                v6 ? "[" : "", options.address.c_str(), v6 ? "]" : "", unsigned(server->port()));
    std::fflush(stdout);

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        server->stop();
    });
    server->run();
    // Stopped by a signal: the waiter has returned. Otherwise wake it so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
