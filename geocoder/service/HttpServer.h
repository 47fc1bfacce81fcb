#pragma once
// The thin HTTP/1.1 layer (Boost.Beast on asio): connections, keep-alive, pipelining, limits and
// time-outs. What to answer comes from a handler, so the layer knows nothing of geocoding.

#include "Routing.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace geocoder::service {

struct ServerOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0; // 0: any free port
    // A request must arrive whole (request line, headers, body) within this time of the
    // connection becoming ready for it; an idle keep-alive connection is closed after it too.
    std::chrono::milliseconds requestTimeout{10000};
    unsigned threads = 2;
};

using Handler = std::function<Response(std::string_view method, std::string_view target)>;

class HttpServer {
public:
    // Binds and listens; throws std::runtime_error with the reason when it cannot.
    HttpServer(const ServerOptions &options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    std::uint16_t port() const;
    // Serves on the options' threads until stop() is called (from any thread or a signal).
    void run();
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Request headers beyond this many bytes (request line included) get 431; a request line beyond
// kMaxTargetBytes gets 414. Bodies (a GET has none) are read up to kMaxBodyBytes, else 413.
constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr std::size_t kMaxBodyBytes = 65536;
// What every reply says in its Server header; `make run` checks it to know its own service.
constexpr std::string_view kServerName = "marlet-geocoder";

} // namespace geocoder::service
