#pragma once
// The thin HTTP/1.1 layer (Boost.Beast on asio): connections, keep-alive, pipelining, framing,
// limits, time-outs and a graceful shutdown. What to answer comes from a handler, so the layer
// knows nothing of geocoding.

#include "Expected.h"
#include "Request.h"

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
    // A socket already listening, handed over at start: used instead of address and port.
    int listeningSocket = -1;
    // A request must arrive whole (request line, headers, body) within this time of the
    // connection becoming ready for it; an idle keep-alive connection is closed after it too.
    std::chrono::milliseconds requestTimeout{10000};
    // Above zero: shut down by itself once no connection has been open for this long.
    std::chrono::milliseconds quietExit{0};
    unsigned threads = 2;
};

using Handler = std::function<Response(const Request &request)>;

class HttpServer {
public:
    // Binds and listens (or takes the handed socket); the reason when it cannot.
    static Expected<std::unique_ptr<HttpServer>> listen(const ServerOptions &options, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    std::uint16_t port() const;
    // The address it listens on, e.g. "127.0.0.1" (what a handed socket was bound to).
    std::string address() const;
    // Serves on the options' threads until stop(), or until a shutdown has finished.
    void run();
    // Stops accepting, closes idle connections and answers every request already received (each
    // reply then closes its connection); run() returns once the last connection has ended, or
    // `grace` after this call, whichever comes first. From any thread; again does nothing.
    void shutdown(std::chrono::milliseconds grace);
    // Ends run() at once, dropping open connections. From any thread (or a signal).
    void stop();

private:
    struct State;
    explicit HttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

enum class AddressKind { NotAnAddress, Loopback, Other };
// What a listen address is: "127.0.0.1" and "::1" are loopback; "0.0.0.0" or a network address
// opens the service to others.
AddressKind addressKind(const std::string &address);

// Request headers beyond this many bytes (request line included) get 431; a request line beyond
// kMaxTargetBytes gets 414. Bodies (a GET has none) are read up to kMaxBodyBytes, else 413.
constexpr std::size_t kMaxHeaderBytes = 16384;
constexpr std::size_t kMaxBodyBytes = 65536;
// Unparsed bytes a connection holds: a chunk's size line with its extensions, or the trailer
// section, longer than what fits gets 400. Keeps each connection's memory bounded.
constexpr std::size_t kMaxBufferedBytes = 32768;
// What every reply says in its Server header; `make run` checks it to know its own service.
constexpr std::string_view kServerName = "marlet-geocoder";

} // namespace geocoder::service
