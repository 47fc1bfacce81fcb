#include "HttpServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace geocoder::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, const Handler &handler, std::chrono::milliseconds timeout)
        : stream_(std::move(socket)), handler_(handler), timeout_(timeout)
    {
    }

    void start()
    {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
    }

private:
    void readRequest()
    {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(kMaxBodyBytes);
        // One deadline for the whole request, so a client that trickles is closed as surely as
        // one that sends nothing.
        stream_.expires_after(timeout_);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec)
    {
        if (ec == http::error::header_limit)
            return sendFailure(requestLineTooLong() ? 414 : 431);
        if (ec == http::error::body_limit)
            return sendFailure(413);
        // A malformed request (not a broken connection) gets 400 before the close.
        if (ec && ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return sendFailure(400);
        if (ec)
            return close();

        const auto &request = parser_->get();
        const bool head = request.method() == http::verb::head;
        Response response;
        try {
            const beast::string_view method = request.method_string();
            const beast::string_view target = request.target();
            response = handler_(std::string_view(method.data(), method.size()),
                                std::string_view(target.data(), target.size()));
        } catch (const std::exception &) {
            response = {500, "text/plain; charset=UTF-8", "500 Internal Server Error\n", {}};
        }
        send(std::move(response), request.version(), head, request.keep_alive());
    }

    // The header hit its limit: was the request line still unfinished? (The parser takes in the
    // request line and each complete field as they arrive, so the buffer cannot tell.)
    bool requestLineTooLong() const { return parser_->get().method_string().empty(); }

    void sendFailure(int status)
    {
        const char *reason = status == 414   ? "414 URI Too Long\n"
                             : status == 431 ? "431 Request Header Fields Too Large\n"
                             : status == 413 ? "413 Content Too Large\n"
                                             : "400 Bad Request\n";
        send({status, "text/plain; charset=UTF-8", reason, {}}, 11, false, false);
    }

    void send(Response response, unsigned version, bool head, bool keepAlive)
    {
        response_.emplace(static_cast<http::status>(response.status), version);
        auto &message = *response_;
        message.set(http::field::server, beast::string_view(kServerName.data(), kServerName.size()));
        message.set(http::field::content_type, response.contentType);
        if (!response.allow.empty())
            message.set(http::field::allow, response.allow);
        message.keep_alive(keepAlive);
        const std::size_t length = response.body.size();
        if (!head)
            message.body() = std::move(response.body);
        message.content_length(length);
        http::async_write(stream_, message,
                          [self = shared_from_this(), keepAlive](beast::error_code ec, std::size_t) {
                              if (ec || !keepAlive)
                                  return self->close();
                              self->response_.reset();
                              self->readRequest();
                          });
    }

    // Shuts down our side, then reads and drops what the client still sends for a moment: closing
    // at once with unread data would reset the connection and could lose the reply just sent.
    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(1));
        drain();
    }

    void drain()
    {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec)
                                        self->drain();
                                });
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    char scratch_[4096];
    const Handler &handler_;
    const std::chrono::milliseconds timeout_;
};

} // namespace

// One io_context per thread, each connection on one of them for its whole life: no locks or
// strands between threads, which keeps the latency's tail short (measured against one io_context
// shared by all threads, whose p99 was two to three times longer under the same load).
struct HttpServer::State {
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    ServerOptions options;
    Handler handler;
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<WorkGuard> guards;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> retry;
    std::size_t next = 0;

    void accept()
    {
        asio::io_context &context = *contexts[next++ % contexts.size()];
        acceptor->async_accept(context, [this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted)
                return;
            if (ec) {
                // Out of file descriptors or the like: try again shortly rather than spin.
                retry->expires_after(std::chrono::milliseconds(50));
                retry->async_wait([this](beast::error_code) { accept(); });
                return;
            }
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), handler, options.requestTimeout)->start();
            accept();
        });
    }
};

HttpServer::HttpServer(const ServerOptions &options, Handler handler) : state_(std::make_unique<State>())
{
    state_->options = options;
    state_->handler = std::move(handler);
    for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
        state_->contexts.push_back(std::make_unique<asio::io_context>(1));
        state_->guards.push_back(asio::make_work_guard(*state_->contexts.back()));
    }
    state_->acceptor = std::make_unique<tcp::acceptor>(*state_->contexts.front());
    state_->retry = std::make_unique<asio::steady_timer>(*state_->contexts.front());
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(options.address, ec);
    if (ec)
        throw std::runtime_error("'" + options.address + "' is not an IP address");
    const tcp::endpoint endpoint(address, options.port);
    tcp::acceptor &acceptor = *state_->acceptor;
    const auto check = [&] {
        if (ec)
            throw std::runtime_error("cannot listen on " + options.address + ":" +
                                     std::to_string(options.port) + ": " + ec.message());
    };
    acceptor.open(endpoint.protocol(), ec);
    check();
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    check();
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    check();
    state_->accept();
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const
{
    return state_->acceptor->local_endpoint().port();
}

void HttpServer::run()
{
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < state_->contexts.size(); ++i)
        threads.emplace_back([context = state_->contexts[i].get()] { context->run(); });
    state_->contexts.front()->run();
    for (std::thread &thread : threads)
        thread.join();
}

void HttpServer::stop()
{
    for (const auto &context : state_->contexts)
        context->stop();
}

} // namespace geocoder::service
