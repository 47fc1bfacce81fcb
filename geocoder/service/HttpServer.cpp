#include "HttpServer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <list>
#include <optional>
#include <thread>
#include <vector>

namespace geocoder::service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

std::string_view view(beast::string_view text)
{
    return {text.data(), text.size()};
}

// The Date header's text (RFC 9110's IMF-fixdate), made once a second per thread.
std::string_view httpDate()
{
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    thread_local std::time_t madeAt = -1;
    thread_local char text[40];
    const std::time_t now = std::time(nullptr);
    if (now != madeAt) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday % 7],
                      utc.tm_mday, months[utc.tm_mon % 12], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                      utc.tm_sec);
        madeAt = now;
    }
    return text;
}

// A request whose framing the service will not guess at gets its status here (0: fine).
// Anything but a lone, final "chunked" coding would leave the body's end to a guess that
// another server on the way may make differently: the bytes after it could be read as a request
// of their own.
int framingFault(const http::request_header<> &request)
{
    const bool http11 = request.version() >= 11;
    if (request.count(http::field::transfer_encoding) > 0) {
        if (!http11 || request.count(http::field::content_length) > 0)
            return 400;
        if (request.count(http::field::transfer_encoding) != 1 ||
            !beast::iequals(request[http::field::transfer_encoding], "chunked"))
            return 501;
    }
    const std::size_t hosts = request.count(http::field::host);
    if (hosts > 1 || (http11 && hosts == 0))
        return 400;
    if (http11 && request.count(http::field::expect) > 0 &&
        (request.count(http::field::expect) != 1 ||
         !beast::iequals(request[http::field::expect], "100-continue")))
        return 417;
    return 0;
}

const char *failureText(int status)
{
    switch (status) {
    case 413:
        return "413 Content Too Large\n";
    case 414:
        return "414 URI Too Long\n";
    case 417:
        return "417 Expectation Failed: only 100-continue is understood\n";
    case 431:
        return "431 Request Header Fields Too Large\n";
    case 501:
        return "501 Not Implemented: the only transfer coding understood is chunked\n";
    default:
        return "400 Bad Request\n";
    }
}

class Session;

// What the threads share: the handler, and the counts that shutdown and the quiet exit watch.
struct Shared {
    Handler handler;
    std::chrono::milliseconds requestTimeout;
    std::atomic<bool> draining{false};
    std::atomic<std::size_t> open{0};
    std::atomic<Clock::rep> lastActivity{Clock::now().time_since_epoch().count()};

    void touch() { lastActivity = Clock::now().time_since_epoch().count(); }
};

// One thread's event loop and the connections on it, which only that thread touches.
struct Loop {
    std::list<Session *> sessions;
    asio::io_context context{1};
    asio::steady_timer grace{context};
    bool closing = false;

    // The timer goes first, then the context, whose end also ends the connections it holds.
    ~Loop() { closing = true; }

    void drain(std::chrono::milliseconds grace);
    void ended(std::list<Session *>::iterator at, bool draining)
    {
        sessions.erase(at);
        if (draining && sessions.empty() && !closing)
            grace.cancel();
    }
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Shared &shared, Loop &loop)
        : stream_(std::move(socket)), shared_(shared), loop_(loop)
    {
    }

    ~Session()
    {
        if (registered_)
            loop_.ended(at_, shared_.draining);
        shared_.touch();
        --shared_.open;
    }

    // Hands the connection to its own loop, which from then on alone holds it.
    static void start(std::shared_ptr<Session> session)
    {
        Session &self = *session;
        asio::post(self.stream_.get_executor(), [session = std::move(session)] {
            session->at_ = session->loop_.sessions.insert(session->loop_.sessions.end(), session.get());
            session->registered_ = true;
            session->waitForRequest();
        });
    }

    // The server is shutting down: a connection waiting for its next request, with nothing sent
    // yet, is closed now; one in the middle of a request finishes it (and then closes).
    void onShutdown()
    {
        if (idle_ && nothingWaiting())
            stream_.cancel();
    }

private:
    bool nothingWaiting()
    {
        beast::error_code ec;
        return stream_.socket().available(ec) == 0 && !ec;
    }

    void waitForRequest()
    {
        if (shared_.draining && buffer_.size() == 0 && nothingWaiting())
            return closeNow();
        // One deadline for the whole request, so a client that trickles is closed as surely as
        // one that sends nothing.
        stream_.expires_after(shared_.requestTimeout);
        if (buffer_.size() > 0)
            return readHeader(); // pipelined
        // Waiting for a first byte apart from the rest tells a shutdown which connections hold
        // no request yet.
        idle_ = true;
        stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, 65536)),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->idle_ = false;
                                    self->buffer_.commit(n);
                                    if (ec == asio::error::operation_aborted || ec == asio::error::eof)
                                        return self->closeNow();
                                    if (ec)
                                        return self->close();
                                    self->readHeader();
                                });
    }

    void readHeader()
    {
        parser_.emplace();
        parser_->header_limit(kMaxHeaderBytes);
        parser_->body_limit(kMaxBodyBytes);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec)
    {
        if (ec)
            return onReadFailure(ec);
        const auto &request = parser_->get();
        if (const int status = framingFault(request))
            return sendFailure(status);
        if (parser_->is_done())
            return onRequest();
        if (request.version() >= 11 && request.count(http::field::expect) > 0) {
            static const std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            return asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                                     [self = shared_from_this()](beast::error_code written, std::size_t) {
                                         if (written)
                                             return self->close();
                                         self->readBody();
                                     });
        }
        readBody();
    }

    void readBody()
    {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec)
                                 return self->onReadFailure(ec);
                             self->onRequest();
                         });
    }

    void onReadFailure(beast::error_code ec)
    {
        if (ec == http::error::header_limit)
            return sendFailure(requestLineTooLong() ? 414 : 431);
        if (ec == http::error::body_limit)
            return sendFailure(413);
        if (ec == http::error::buffer_overflow)
            return sendFailure(parser_->is_header_done() ? 400 : 431);
        // A malformed request (not a broken connection) gets 400 before the close.
        if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message)
            return sendFailure(400);
        close();
    }

    void onRequest()
    {
        const auto &request = parser_->get();
        Response response;
        try {
            response = shared_.handler(Request{view(request.method_string()), view(request.target())});
        } catch (const std::exception &) {
            response = {500, "text/plain; charset=UTF-8", "500 Internal Server Error\n", {}};
        }
        send(std::move(response), request.version(), request.method() == http::verb::head,
             request.keep_alive());
    }

    // The header hit its limit: was the request line still unfinished? (The parser takes in the
    // request line and each complete field as they arrive, so the buffer cannot tell.)
    bool requestLineTooLong() const { return parser_->get().method_string().empty(); }

    void sendFailure(int status)
    {
        send({status, "text/plain; charset=UTF-8", failureText(status), {}}, 11, false, false);
    }

    void send(Response response, unsigned version, bool head, bool keepAlive)
    {
        // Shutting down, a connection stays only for requests it has already sent.
        keepAlive = keepAlive && !(shared_.draining && buffer_.size() == 0 && nothingWaiting());
        response_.emplace(static_cast<http::status>(response.status), version);
        auto &message = *response_;
        message.set(http::field::server, beast::string_view(kServerName.data(), kServerName.size()));
        const std::string_view date = httpDate();
        message.set(http::field::date, beast::string_view(date.data(), date.size()));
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
                              self->waitForRequest();
                          });
    }

    // Shuts down our side, then reads and drops what the client still sends for a moment: closing
    // at once with unread data would reset the connection and could lose the reply just sent.
    void close()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(1));
        discardInput();
    }

    // Nothing unread and nothing owed: no need to linger.
    void closeNow()
    {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

    void discardInput()
    {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (!ec)
                                        self->discardInput();
                                });
    }

    beast::tcp_stream stream_;
    // Bounded, so that a chunk line or a trailer that never ends cannot take the memory.
    beast::flat_buffer buffer_{kMaxBufferedBytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    char scratch_[4096];
    Shared &shared_;
    Loop &loop_;
    std::list<Session *>::iterator at_;
    bool registered_ = false;
    bool idle_ = false;
};

void Loop::drain(std::chrono::milliseconds graceTime)
{
    for (Session *session : sessions)
        session->onShutdown();
    if (sessions.empty())
        return;
    grace.expires_after(graceTime);
    grace.async_wait([this](beast::error_code ec) {
        if (!ec)
            context.stop();
    });
}

} // namespace

// One io_context per thread, each connection on one of them for its whole life: no locks or
// strands between threads, which keeps the latency's tail short (measured against one io_context
// shared by all threads, whose p99 was two to three times longer under the same load).
struct HttpServer::State {
    using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

    ServerOptions options;
    Shared shared;
    std::vector<std::unique_ptr<Loop>> loops;
    std::vector<WorkGuard> guards;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::steady_timer> retry;
    std::unique_ptr<asio::steady_timer> quiet;
    std::size_t next = 0;
    std::atomic<bool> shutdownBegun{false};

    ~State()
    {
        // The acceptor and timers belong to the first loop's context: gone before it.
        quiet.reset();
        retry.reset();
        acceptor.reset();
    }

    void accept()
    {
        Loop &loop = *loops[next++ % loops.size()];
        acceptor->async_accept(loop.context, [this, &loop](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted)
                return;
            if (ec) {
                // Out of file descriptors or the like: try again shortly rather than spin.
                retry->expires_after(std::chrono::milliseconds(50));
                retry->async_wait([this](beast::error_code waited) {
                    if (!waited)
                        accept();
                });
                return;
            }
            // Accepted before the shutdown closed the door: its request is answered too.
            startSession(std::move(socket), loop);
            if (!shared.draining)
                accept();
        });
    }

    // Connections the kernel has completed but the service not yet taken have sent requests
    // too: take them all before the door closes, rather than reset them with it.
    void takeWaitingConnections()
    {
        beast::error_code ec;
        acceptor->cancel(ec);
        acceptor->non_blocking(true, ec);
        while (!ec) {
            Loop &loop = *loops[next++ % loops.size()];
            tcp::socket socket(loop.context);
            acceptor->accept(socket, ec);
            if (!ec)
                startSession(std::move(socket), loop);
        }
    }

    void startSession(tcp::socket socket, Loop &loop)
    {
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        ++shared.open;
        shared.touch();
        Session::start(std::make_shared<Session>(std::move(socket), shared, loop));
    }

    void waitForQuiet(Clock::time_point at)
    {
        quiet->expires_at(at);
        quiet->async_wait([this](beast::error_code ec) {
            if (ec)
                return;
            const Clock::time_point lastActivity{Clock::duration(shared.lastActivity.load())};
            if (shared.open > 0)
                return waitForQuiet(Clock::now() + options.quietExit);
            if (Clock::now() - lastActivity < options.quietExit)
                return waitForQuiet(lastActivity + options.quietExit);
            shutdown(options.requestTimeout);
        });
    }

    void shutdown(std::chrono::milliseconds grace)
    {
        if (shutdownBegun.exchange(true))
            return;
        shared.draining = true;
        asio::post(loops.front()->context, [this] {
            retry->cancel();
            quiet->cancel();
            takeWaitingConnections();
            beast::error_code ignored;
            acceptor->close(ignored);
        });
        for (const auto &loop : loops)
            asio::post(loop->context, [loop = loop.get(), grace] { loop->drain(grace); });
        for (WorkGuard &guard : guards)
            guard.reset();
    }
};

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

Expected<std::unique_ptr<HttpServer>> HttpServer::listen(const ServerOptions &options, Handler handler)
{
    auto state = std::make_unique<State>();
    state->options = options;
    state->shared.handler = std::move(handler);
    state->shared.requestTimeout = options.requestTimeout;
    for (unsigned i = 0; i < std::max(1u, options.threads); ++i) {
        state->loops.push_back(std::make_unique<Loop>());
        state->guards.push_back(asio::make_work_guard(state->loops.back()->context));
    }
    asio::io_context &first = state->loops.front()->context;
    state->acceptor = std::make_unique<tcp::acceptor>(first);
    state->retry = std::make_unique<asio::steady_timer>(first);
    state->quiet = std::make_unique<asio::steady_timer>(first);
    tcp::acceptor &acceptor = *state->acceptor;
    beast::error_code ec;
    if (options.listeningSocket >= 0) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        int listening = 0, type = 0;
        socklen_t size = sizeof listening;
        if (::getsockname(options.listeningSocket, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            (address.ss_family != AF_INET && address.ss_family != AF_INET6))
            return failure("the socket handed over is not an IP socket");
        if (::getsockopt(options.listeningSocket, SOL_SOCKET, SO_TYPE, &type, &size) != 0 ||
            type != SOCK_STREAM ||
            ::getsockopt(options.listeningSocket, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
            !listening)
            return failure("the socket handed over is not a listening TCP socket");
        acceptor.assign(address.ss_family == AF_INET ? tcp::v4() : tcp::v6(), options.listeningSocket, ec);
        if (ec)
            return failure("cannot use the socket handed over: " + ec.message());
    } else {
        const asio::ip::address address = asio::ip::make_address(options.address, ec);
        if (ec)
            return failure("'" + options.address + "' is not an IP address");
        const tcp::endpoint endpoint(address, options.port);
        const auto cannot = [&] {
            return failure("cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
                           ec.message());
        };
        acceptor.open(endpoint.protocol(), ec);
        if (ec)
            return cannot();
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
        if (ec)
            return cannot();
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            return cannot();
    }
    state->accept();
    if (options.quietExit.count() > 0)
        state->waitForQuiet(Clock::now() + options.quietExit);
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const
{
    beast::error_code ec;
    return state_->acceptor->local_endpoint(ec).port();
}

std::string HttpServer::address() const
{
    beast::error_code ec;
    return state_->acceptor->local_endpoint(ec).address().to_string();
}

void HttpServer::run()
{
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < state_->loops.size(); ++i)
        threads.emplace_back([context = &state_->loops[i]->context] { context->run(); });
    state_->loops.front()->context.run();
    for (std::thread &thread : threads)
        thread.join();
}

void HttpServer::shutdown(std::chrono::milliseconds grace)
{
    state_->shutdown(grace);
}

void HttpServer::stop()
{
    for (const auto &loop : state_->loops)
        loop->context.stop();
}

AddressKind addressKind(const std::string &text)
{
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(text, ec);
    if (ec)
        return AddressKind::NotAnAddress;
    return address.is_loopback() ? AddressKind::Loopback : AddressKind::Other;
}

} // namespace geocoder::service
