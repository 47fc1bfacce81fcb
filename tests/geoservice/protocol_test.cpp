// The running service on loopback, spoken to byte by byte: keep-alive, pipelining, HEAD, the
// error statuses, clients that vanish, trickle or say nothing, many connections at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How to start the service: the program, its arguments (the listen address and time-out are
// added), and optionally a listening socket to hand over as descriptor 3.
struct Launch {
    std::vector<std::string> arguments{"--index", MARLET_GEOSERVICE_INDEX};
    int timeoutSeconds = 1;
    std::string program = MARLET_GEOCODER;
    int handedSocket = -1;
};

// The service with the small index, on a free port, with a short time-out.
class Service {
public:
    static constexpr int timeoutSeconds = 1;

    Service() : Service(Launch{}) {}

    // The program with these arguments, on a free loopback port.
    Service(const std::string &program, std::vector<std::string> arguments)
        : Service(Launch{std::move(arguments), timeoutSeconds, program})
    {
    }

    explicit Service(Launch launch)
    {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> arguments = launch.arguments;
        std::vector<std::string> environment;
        for (char **variable = environ; *variable; ++variable)
            environment.emplace_back(*variable);
        if (launch.handedSocket >= 0) {
            // The launcher's side of the contract: the socket as descriptor 3, LISTEN_FDS=1, and
            // LISTEN_PID naming the service itself (the shell's pid, which exec keeps).
            const int high = ::fcntl(launch.handedSocket, F_DUPFD_CLOEXEC, 10);
            posix_spawn_file_actions_adddup2(&actions, high, 3);
            environment.emplace_back("LISTEN_FDS=1");
            arguments.insert(arguments.begin(), {"-c", "LISTEN_PID=$$ exec \"$0\" \"$@\"", launch.program});
            launch.program = "/bin/sh";
            highSocket_ = high;
        } else {
            for (const char *more : {"--listen", "127.0.0.1:0"})
                arguments.emplace_back(more);
        }
        // The time-out first: a clean-up elsewhere that ends services by their command line
        // ("marlet-geocoder --index ...") leaves these alone.
        arguments.insert(arguments.begin() + (launch.handedSocket >= 0 ? 3 : 0),
                         {"--timeout", std::to_string(launch.timeoutSeconds)});
        arguments.insert(arguments.begin(), launch.program);
        std::vector<char *> argv, envp;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        for (std::string &variable : environment)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        // "marlet-geocoder: N postal-code places, listening on http://127.0.0.1:PORT"
        const std::string line = readLine(out_, 10s);
        const std::size_t colon = line.rfind(':');
        if (line.find("listening on http://127.0.0.1:") != std::string::npos && colon != std::string::npos)
            port_ = std::atoi(line.c_str() + colon + 1);
        else if (line.find("listening on the socket handed over") != std::string::npos)
            port_ = std::atoi(line.c_str() + line.rfind("port ") + 5);
    }

    // Ends it as `make run` does; the status says whether it stopped cleanly (and, under
    // AddressSanitizer, leaked nothing).
    int stop()
    {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGTERM);
        const std::optional<int> status = exitWithin(20s);
        if (!status) {
            ::kill(pid_, SIGKILL);
            exitWithin(20s);
            return -2; // did not stop
        }
        return *status;
    }

    // Its exit status once it has ended within `wait` (128 + the signal when killed by one).
    std::optional<int> exitWithin(std::chrono::milliseconds wait)
    {
        if (pid_ <= 0)
            return status_;
        const auto deadline = Clock::now() + wait;
        do {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return status_;
            }
            std::this_thread::sleep_for(10ms);
        } while (Clock::now() < deadline);
        return std::nullopt;
    }

    // Never to pid -1 (every process we may signal) once it has ended.
    void signal(int number) const
    {
        if (pid_ > 0)
            ::kill(pid_, number);
    }

    // The next line it writes to standard output or standard error, or "" after `wait`.
    std::string outputLine(std::chrono::milliseconds wait = 10s) { return readLine(out_, wait); }
    std::string errorLine(std::chrono::milliseconds wait = 10s) { return readLine(err_, wait); }

    // Resident memory in KiB, from the kernel's own count.
    long residentKiB() const
    {
        std::FILE *status = std::fopen(("/proc/" + std::to_string(pid_) + "/status").c_str(), "r");
        if (!status)
            return -1;
        char line[256];
        long kib = -1;
        while (std::fgets(line, sizeof line, status))
            if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
                break;
        std::fclose(status);
        return kib;
    }

    ~Service()
    {
        stop();
        for (int fd : {out_, err_, highSocket_})
            if (fd >= 0)
                ::close(fd);
    }
    int port() const { return port_; }

private:
    std::string readLine(int fd, std::chrono::milliseconds wait)
    {
        std::string &pending = fd == out_ ? outPending_ : errPending_;
        const auto deadline = Clock::now() + wait;
        std::size_t end;
        while ((end = pending.find('\n')) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return {};
            char chunk[4096];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            pending.append(chunk, std::size_t(n));
        }
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int port_ = 0;
    int out_ = -1, err_ = -1, highSocket_ = -1;
    std::string outPending_, errPending_;
};

// A new folder of the test's own under the system's temporary folder (TMPDIR or its default).
std::filesystem::path scratchFolder(const std::string &name)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        std::abort();
    return pattern;
}

class Connection {
public:
    explicit Connection(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Connection()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Connection(const Connection &) = delete;
    Connection(Connection &&other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_))
    {
        other.fd_ = -1;
    }

    bool connected() const { return fd_ >= 0; }

    bool send(const std::string &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }

    // More bytes into the buffer; false at the end of the stream, on an error or after `wait`.
    bool fill(std::chrono::milliseconds wait = 5000ms)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(wait.count())) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, std::size_t(n));
        return true;
    }

    struct Reply {
        int status = 0;
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
        std::string header(const std::string &name) const
        {
            const auto found = headers.find(name);
            return found == headers.end() ? std::string() : found->second;
        }
    };

    // One reply; a HEAD reply has no body whatever its Content-Length says.
    Reply read(bool head = false)
    {
        Reply reply;
        std::size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return reply;
        const std::string header = buffer_.substr(0, end);
        buffer_.erase(0, end + 4);
        std::sscanf(header.c_str(), "HTTP/%*d.%*d %d", &reply.status);
        std::size_t at = header.find("\r\n");
        while (at != std::string::npos) {
            const std::size_t next = header.find("\r\n", at + 2);
            const std::string field =
                header.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            const std::size_t colon = field.find(':');
            std::string name = field.substr(0, colon);
            for (char &c : name)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = field.substr(colon + 2);
            at = next;
        }
        const std::string declared = reply.header("content-length");
        const std::size_t length = head || declared.empty() ? 0 : std::stoul(declared);
        while (buffer_.size() < length)
            if (!fill())
                return reply;
        reply.body = buffer_.substr(0, length);
        buffer_.erase(0, length);
        return reply;
    }

    // True when the service closes the connection (rather than leaving it open) within `wait`.
    bool closedWithin(std::chrono::milliseconds wait)
    {
        const auto deadline = Clock::now() + wait;
        while (Clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (::poll(&p, 1, int(std::max<long>(1, left.count()))) <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return true;
            buffer_.append(chunk, std::size_t(n));
        }
        return false;
    }

    const std::string &unread() const { return buffer_; }

    // Whether the service has sent something (or closed) within `wait`.
    bool readable(std::chrono::milliseconds wait)
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, int(wait.count())) > 0;
    }

    // Sends what the socket takes within `wait`; false when it takes nothing or is closed.
    bool sendSome(const std::string &bytes, std::chrono::milliseconds wait)
    {
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, int(wait.count())) <= 0 || (p.revents & (POLLERR | POLLHUP)))
            return false;
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
    }

private:
    int fd_ = -1;
    std::string buffer_;
};

std::string get(const std::string &latlng, const std::string &method = "GET", const std::string &extra = "")
{
    return method + " /maps/api/geocode/json?latlng=" + latlng +
           "&sensor=false HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// The first postal code of a reply body, the way it is written ("long_name":"CODE" first).
std::string firstCode(const std::string &body)
{
    const std::string key = "\"long_name\":\"";
    const std::size_t at = body.find(key);
    if (at == std::string::npos)
        return "<none>";
    return body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
}

class Protocol : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GT(service.port(), 0) << "the service did not start"; }
    void TearDown() override { EXPECT_EQ(service.stop(), 0) << "the service did not stop cleanly"; }
    Service service;
};

TEST_F(Protocol, KeepsTheConnectionAliveAcrossRequests)
{
    Connection c(service.port());
    ASSERT_TRUE(c.connected());
    const std::pair<const char *, const char *> asked[] = {
        {"48.8584,2.2945", "75007"}, {"64.1466%2C-21.9426", "101"}, {"%2065.68%20,%20-18.1%20", "600"}};
    for (const auto &[latlng, code] : asked) {
        ASSERT_TRUE(c.send(get(latlng)));
        const Connection::Reply reply = c.read();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "application/json; charset=UTF-8");
        EXPECT_EQ(reply.header("server"), "marlet-geocoder");
        EXPECT_EQ(reply.headers.count("connection"), 0u) << "HTTP/1.1 keeps the connection by default";
        EXPECT_EQ(firstCode(reply.body), code);
        EXPECT_NE(reply.body.find("\"status\":\"OK\""), std::string::npos);
    }
    EXPECT_FALSE(c.closedWithin(200ms));
}

TEST_F(Protocol, AnswersPipelinedRequestsInOrder)
{
    Connection c(service.port());
    ASSERT_TRUE(c.send(get("48.8584,2.2945") + get("64.1466,-21.9426") + get("91,0") + get("-33.87,151.21") +
                       "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n" + get("65.68,-18.1")));
    EXPECT_EQ(firstCode(c.read().body), "75007");
    EXPECT_EQ(firstCode(c.read().body), "101");
    EXPECT_NE(c.read().body.find("INVALID_REQUEST"), std::string::npos);
    EXPECT_EQ(firstCode(c.read().body), "2000");
    EXPECT_EQ(c.read().status, 404);
    EXPECT_EQ(firstCode(c.read().body), "600");
}

TEST_F(Protocol, HeadGivesTheHeadersOfGetWithoutTheBody)
{
    Connection c(service.port());
    ASSERT_TRUE(c.send(get("48.8584,2.2945", "HEAD") + get("48.8584,2.2945")));
    const Connection::Reply head = c.read(true);
    const Connection::Reply body = c.read();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(body.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(body.body.size()));
    EXPECT_EQ(firstCode(body.body), "75007") << "a HEAD body would have been read as the second reply";
    EXPECT_EQ(c.unread(), "");
}

struct Refusal {
    const char *what;
    std::string request;
    int status;
    bool closes;
};

TEST_F(Protocol, RefusesWhatItDoesNotServe)
{
    std::string manyHeaders;
    for (int i = 0; i < 300; ++i)
        manyHeaders += "X-Padding-" + std::to_string(i) + ": " + std::string(60, 'v') + "\r\n";
    const Refusal cases[] = {
        {"another path", "GET /maps/api/place/json HTTP/1.1\r\nHost: x\r\n\r\n", 404, false},
        {"POST",
         "POST /maps/api/geocode/json?latlng=1,2 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 405,
         false},
        {"DELETE", "DELETE / HTTP/1.1\r\nHost: x\r\n\r\n", 405, false},
        {"a long target", get("1,2&pad=" + std::string(9000, 'x')), 414, false},
        {"a request line past the header limit", get("1,2&pad=" + std::string(70000, 'x')), 414, true},
        {"headers past their limit", get("1,2", "GET", manyHeaders), 431, true},
        {"one huge header", get("1,2", "GET", "Cookie: " + std::string(20000, 'c') + "\r\n"), 431, true},
        {"a body past its limit",
         "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'b'), 413,
         true},
        {"not HTTP", "HELLO\r\n\r\n", 400, true},
        {"a bad version", "GET / HTTP/9\r\n\r\n", 400, true},
        {"a header without a colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400, true},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.what);
        Connection connection(service.port());
        connection.send(c.request);
        const Connection::Reply reply = connection.read();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("server"), "marlet-geocoder");
        EXPECT_EQ(reply.header("allow"), c.status == 405 ? "GET, HEAD" : "");
        if (c.closes) {
            EXPECT_EQ(reply.header("connection"), "close");
            EXPECT_TRUE(connection.closedWithin(3000ms));
        } else {
            // Still usable afterwards.
            connection.send(get("48.8584,2.2945"));
            EXPECT_EQ(firstCode(connection.read().body), "75007");
        }
    }
}

TEST_F(Protocol, HonoursConnectionCloseAndHttp10)
{
    Connection closing(service.port());
    closing.send(get("48.8584,2.2945", "GET", "Connection: close\r\n"));
    EXPECT_EQ(firstCode(closing.read().body), "75007");
    EXPECT_TRUE(closing.closedWithin(3000ms));

    Connection old(service.port());
    old.send("GET /maps/api/geocode/json?latlng=48.8584,2.2945 HTTP/1.0\r\n\r\n");
    std::string all;
    while (old.fill())
        ;
    EXPECT_NE(old.unread().find("HTTP/1.0 200 OK"), std::string::npos);
    EXPECT_NE(old.unread().find("\"75007\""), std::string::npos);
}

TEST_F(Protocol, ClosesClientsThatSayNothingOrTrickle)
{
    Connection silent(service.port());
    Connection idle(service.port());
    idle.send(get("48.8584,2.2945"));
    EXPECT_EQ(idle.read().status, 200);
    EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(Service::timeoutSeconds + 5)));
    EXPECT_TRUE(idle.closedWithin(std::chrono::seconds(Service::timeoutSeconds + 5)));

    // One byte every 100 ms keeps an inactivity timer happy for ever; the request's own deadline
    // still ends it.
    Connection trickle(service.port());
    const std::string request = get("48.8584,2.2945", "GET", "X-Slow: " + std::string(200, 's') + "\r\n");
    const auto started = Clock::now();
    bool closed = false;
    for (char byte : request) {
        if (!trickle.send(std::string(1, byte)) || trickle.closedWithin(100ms)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed) << "the whole trickled request was accepted";
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(Service::timeoutSeconds + 10));
}

TEST_F(Protocol, OutlivesClientsThatVanishMidRequest)
{
    for (const std::string &part : {std::string("GET /maps/api/geo"), get("1,2").substr(0, 40),
                                    std::string("POST / HTTP/1.1\r\nContent-Length: 1000\r\n\r\nabc")}) {
        Connection gone(service.port());
        gone.send(part);
    }
    // A client that asks and leaves before the reply.
    {
        Connection gone(service.port());
        gone.send(get("48.8584,2.2945") + get("64.1466,-21.9426"));
    }
    Connection c(service.port());
    c.send(get("48.8584,2.2945"));
    EXPECT_EQ(firstCode(c.read().body), "75007");
}

TEST_F(Protocol, ServesTwoHundredConnectionsAtOnce)
{
    std::vector<Connection> connections;
    for (int i = 0; i < 200; ++i) {
        connections.emplace_back(service.port());
        ASSERT_TRUE(connections.back().connected()) << "connection " << i;
    }
    // All of them open before any asks; then every one asks, then every one reads.
    const char *asked[] = {"48.8584,2.2945", "64.1466,-21.9426", "-33.87,151.21", "47.37,8.54"};
    const char *codes[] = {"75007", "101", "2000", "8001"};
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(connections[i].send(get(asked[i % 4])));
    for (int i = 0; i < 200; ++i) {
        const Connection::Reply reply = connections[i].read();
        ASSERT_EQ(reply.status, 200) << "connection " << i;
        EXPECT_EQ(firstCode(reply.body), codes[i % 4]) << "connection " << i;
    }
}

TEST_F(Protocol, ShowsTheAttributionAtTheRoot)
{
    Connection c(service.port());
    c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const Connection::Reply reply = c.read();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=UTF-8");
    EXPECT_NE(reply.body.find("GeoNames (geonames.org), CC BY 4.0"), std::string::npos);
    EXPECT_NE(reply.body.find("Contains Royal Mail data"), std::string::npos);
}

// Framing the service will not guess at: one refusal and the close, and never a reply to what
// follows it, which another server on the way could take for the body.
TEST_F(Protocol, RefusesFramingItCannotReadWithoutLettingARequestThrough)
{
    const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::pair<const char *, int> codings[] = {
        {"identity", 501},
        {"gzip", 501},
        {"xchunked", 501},
        {"chunked, gzip", 501},
        {"gzip, chunked", 501},
        {"chunked\r\nTransfer-Encoding: chunked", 400},
        {"chunked\r\nContent-Length: 5", 400},
    };
    for (const auto &[coding, status] : codings) {
        for (const char *version : {"HTTP/1.1", "HTTP/1.0"}) {
            SCOPED_TRACE(std::string(coding) + " " + version);
            Connection c(service.port());
            c.send(std::string("POST /maps/api/geocode/json ") + version +
                   "\r\nHost: x\r\nTransfer-Encoding: " + coding + "\r\n\r\n" + smuggled);
            const Connection::Reply reply = c.read();
            EXPECT_EQ(reply.status, std::string(version) == "HTTP/1.0" ? 400 : status);
            EXPECT_EQ(reply.header("connection"), "close");
            EXPECT_TRUE(c.closedWithin(3000ms));
            EXPECT_EQ(c.unread().find("HTTP/1.1"), std::string::npos) << "a second reply: " << c.unread();
        }
    }
    // The one coding it reads, with the same request behind it: both answered.
    Connection chunked(service.port());
    chunked.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3;name=value\r\nabc\r\n0\r\nX-Trailer: t\r\n\r\n" +
                 smuggled);
    EXPECT_EQ(chunked.read().status, 405);
    EXPECT_EQ(chunked.read().status, 404);
}

// Sends `head`, then `filler` over and over until the service answers, the stream closes or
// `most` bytes are gone; the bytes sent.
std::size_t flood(Connection &c, const std::string &head, std::size_t most)
{
    c.send(head);
    const std::string filler(65536, 'x');
    std::size_t sent = 0;
    while (sent < most) {
        if (c.readable(0ms))
            break;
        if (!c.sendSome(filler, 2000ms))
            break;
        sent += filler.size();
    }
    return sent;
}

TEST_F(Protocol, BoundsEveryPartOfAChunkedRequest)
{
    const std::pair<const char *, std::string> cases[] = {
        {"a chunk extension that never ends", "5;name="},
        {"a trailer field that never ends", "0\r\nX-Trailer: "},
        {"trailer fields without end", "0\r\n" + std::string(40, 'T') + ": t\r\n"},
    };
    for (const auto &[what, start] : cases) {
        SCOPED_TRACE(what);
        const long before = service.residentKiB();
        ASSERT_GT(before, 0);
        Connection c(service.port());
        const std::size_t sent = flood(
            c,
            "POST /maps/api/geocode/json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" + start,
            64u << 20);
        const Connection::Reply reply = c.read();
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.header("connection"), "close");
        EXPECT_TRUE(c.closedWithin(5000ms));
        EXPECT_LE(sent, 8u << 20) << "the service kept reading";
        // Far less than the MiBs it was sent, which it never holds (the bound leaves room for
        // the sanitizers' own bookkeeping; holding the bytes grows it by 64 MiB and more).
        EXPECT_LT(service.residentKiB() - before, 24 * 1024);
        std::printf("%s: %zu KiB sent, resident %ld KiB before, %ld KiB after\n", what, sent >> 10, before,
                    service.residentKiB());
    }
    // Chunk data is the body, bounded as the body is.
    Connection big(service.port());
    big.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" +
             std::string(65536, 'b') + "\r\n10\r\n" + std::string(16, 'b') + "\r\n0\r\n\r\n");
    EXPECT_EQ(big.read().status, 413);
}

TEST_F(Protocol, AnswersExpectContinueAndChecksHost)
{
    Connection c(service.port());
    c.send("POST /maps/api/geocode/json HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: "
           "3\r\n\r\n");
    EXPECT_EQ(c.read().status, 100) << "the client waits for this before it sends the body";
    c.send("abc");
    EXPECT_EQ(c.read().status, 405);
    // No body, nothing to wait for: the answer at once.
    c.send(get("48.8584,2.2945", "GET", "Expect: 100-continue\r\n"));
    EXPECT_EQ(firstCode(c.read().body), "75007");

    const std::pair<const char *, std::string> refused[] = {
        {"no Host", "GET / HTTP/1.1\r\n\r\n"},
        {"two Hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n"},
        {"two Hosts in HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n"},
        {"an expectation it cannot meet",
         "POST / HTTP/1.1\r\nHost: x\r\nExpect: 200-ok\r\nContent-Length: 3\r\n\r\nabc"},
    };
    for (const auto &[what, request] : refused) {
        SCOPED_TRACE(what);
        Connection connection(service.port());
        connection.send(request + get("48.8584,2.2945"));
        const Connection::Reply reply = connection.read();
        EXPECT_EQ(reply.status, std::string(what).rfind("an expectation", 0) == 0 ? 417 : 400);
        EXPECT_TRUE(connection.closedWithin(3000ms));
        EXPECT_EQ(connection.unread().find("HTTP/1.1"), std::string::npos);
    }
    // HTTP/1.0 has no Host to require.
    Connection old(service.port());
    old.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.read().status, 200);
}

TEST_F(Protocol, DatesEveryReply)
{
    Connection c(service.port());
    c.send(get("48.8584,2.2945") + "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
        const std::string date = c.read().header("date");
        std::tm parsed{};
        const char *end = ::strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed);
        ASSERT_TRUE(end && *end == '\0') << date;
        EXPECT_LT(std::abs(double(::timegm(&parsed) - std::time(nullptr))), 5.0) << date;
    }
}

// A service whose idle time-out is long, so that only the honoured close ends the connection in
// time.
TEST(ServiceProgram, ClosesAtOnceWhenTheClientSaysClose)
{
    Launch launch;
    launch.timeoutSeconds = 60;
    Service service(launch);
    ASSERT_GT(service.port(), 0);
    Connection closing(service.port());
    closing.send(get("48.8584,2.2945", "GET", "Connection: close\r\n"));
    const Connection::Reply reply = closing.read();
    EXPECT_EQ(firstCode(reply.body), "75007");
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(closing.closedWithin(2000ms));
    // HTTP/1.0 without keep-alive the same.
    Connection old(service.port());
    old.send("GET /maps/api/geocode/json?latlng=48.8584,2.2945 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.read().status, 200);
    EXPECT_TRUE(old.closedWithin(2000ms));
    EXPECT_EQ(service.stop(), 0);
}

TEST(ServiceProgram, AnswersEveryRequestAlreadyReceivedWhenTerminated)
{
    Launch launch;
    launch.timeoutSeconds = 60; // nothing ends by the time-out here
    Service service(launch);
    ASSERT_GT(service.port(), 0);
    // Every connection accepted (one answer each) before the signal: the kernel's queue of
    // connections not yet accepted is not the service's to answer.
    std::vector<Connection> whole, partial, pipelined, idle;
    for (auto *group : {&whole, &partial, &pipelined, &idle})
        for (int i = 0; i < 8; ++i) {
            group->emplace_back(service.port());
            group->back().send(get("64.1466,-21.9426"));
            ASSERT_EQ(firstCode(group->back().read().body), "101");
        }
    const std::string request = get("48.8584,2.2945");
    // And some the service may not have taken yet: the kernel completed them, their requests are in.
    std::vector<Connection> fresh;
    for (int i = 0; i < 32; ++i) {
        fresh.emplace_back(service.port());
        fresh.back().send(request);
    }
    for (Connection &c : whole)
        c.send(request);
    for (Connection &c : partial)
        c.send(request.substr(0, 30));
    for (Connection &c : pipelined)
        c.send(request + get("-33.87,151.21") + get("47.37,8.54"));
    service.signal(SIGTERM);

    // It stops accepting at once...
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        refused = !Connection(service.port()).connected();
        if (!refused)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(refused) << "still accepting connections after SIGTERM";
    // ...closes connections that hold no request...
    for (Connection &c : idle)
        EXPECT_TRUE(c.closedWithin(5000ms));
    // ...and answers every request it has, the half-sent ones once they are whole.
    for (Connection &c : partial)
        c.send(request.substr(30));
    for (Connection &c : whole) {
        EXPECT_EQ(firstCode(c.read().body), "75007");
        EXPECT_TRUE(c.closedWithin(5000ms));
    }
    for (Connection &c : fresh) {
        EXPECT_EQ(firstCode(c.read().body), "75007");
        EXPECT_TRUE(c.closedWithin(5000ms));
    }
    for (Connection &c : partial) {
        const Connection::Reply reply = c.read();
        EXPECT_EQ(firstCode(reply.body), "75007");
        EXPECT_EQ(reply.header("connection"), "close") << "a reply after the signal says so";
        EXPECT_TRUE(c.closedWithin(5000ms));
    }
    for (Connection &c : pipelined) {
        EXPECT_EQ(firstCode(c.read().body), "75007");
        EXPECT_EQ(firstCode(c.read().body), "2000");
        EXPECT_EQ(firstCode(c.read().body), "8001");
        EXPECT_TRUE(c.closedWithin(5000ms));
    }
    EXPECT_EQ(service.exitWithin(10s), 0);
}

TEST(ServiceProgram, EndsAHalfSentRequestAfterItsGrace)
{
    Launch launch;
    launch.timeoutSeconds = 1;
    Service service(launch);
    ASSERT_GT(service.port(), 0);
    Connection stuck(service.port());
    stuck.send(get("1,2").substr(0, 20));
    std::this_thread::sleep_for(100ms); // accepted and read
    service.signal(SIGTERM);
    // The request never becomes whole: its time-out ends it, and the service with it.
    EXPECT_EQ(service.exitWithin(10s), 0);
}

// A folder of its own with the index under a name of its own, and indexes of one code to put there.
class IndexFolder {
public:
    IndexFolder()
    {
        root_ = scratchFolder("geoservice-reload");
        std::filesystem::copy_file(MARLET_GEOSERVICE_INDEX, index());
    }
    ~IndexFolder() { std::filesystem::remove_all(root_); }

    std::string index() const { return (root_ / "codes.index").string(); }

    // An index with one code at the Eiffel Tower, written to `path` by the index tool (which
    // writes beside it and renames it into place).
    void build(const std::string &code, const std::string &path) const
    {
        const std::string dump = (root_ / "one.txt").string();
        std::FILE *file = std::fopen(dump.c_str(), "w");
        std::fprintf(file, "FR\t%s\tTestville\tIle-de-France\t11\tParis\t75\tParis\t751\t48.8584\t2.2945\t\n",
                     code.c_str());
        std::fclose(file);
        const std::string command = std::string(MARLET_GEOCODER_INDEX_TOOL) + " -q " + dump + " -o " + path;
        if (std::system(command.c_str()) != 0)
            std::abort();
    }
    std::string path(const char *name) const { return (root_ / name).string(); }

private:
    std::filesystem::path root_;
};

std::string eiffelCode(int port)
{
    Connection c(port);
    c.send(get("48.8584,2.2945"));
    return firstCode(c.read().body);
}

TEST(ServiceProgram, LoadsTheIndexAgainOnSighupAndOnRename)
{
    IndexFolder folder;
    Launch launch;
    launch.arguments = {"--index", folder.index()};
    Service service(launch);
    ASSERT_GT(service.port(), 0);
    EXPECT_EQ(eiffelCode(service.port()), "75007");
    Connection kept(service.port()); // a connection from before keeps working after

    // Rebuilt in place by the index tool, which renames its output onto the name.
    folder.build("11111", folder.index());
    EXPECT_NE(service.outputLine().find("a new index was renamed into place: loaded the index again, 1 "),
              std::string::npos);
    EXPECT_EQ(eiffelCode(service.port()), "11111");

    // Put in place without a rename (a new link under the name): loaded when told.
    folder.build("22222", folder.path("other.index"));
    std::filesystem::remove(folder.index());
    std::filesystem::create_hard_link(folder.path("other.index"), folder.index());
    EXPECT_EQ(eiffelCode(service.port()), "11111");
    service.signal(SIGHUP);
    EXPECT_NE(service.outputLine().find("SIGHUP: loaded the index again"), std::string::npos);
    EXPECT_EQ(eiffelCode(service.port()), "22222");
    kept.send(get("48.8584,2.2945"));
    EXPECT_EQ(firstCode(kept.read().body), "22222");

    // What cannot be used is refused, and the index in use stays.
    {
        std::FILE *junk = std::fopen(folder.path("junk").c_str(), "w");
        std::fputs("not an index\n", junk);
        std::fclose(junk);
    }
    std::filesystem::rename(folder.path("junk"), folder.index());
    EXPECT_NE(service.errorLine().find("kept the index in use, the file cannot be used"), std::string::npos);
    EXPECT_EQ(eiffelCode(service.port()), "22222");
    std::filesystem::remove(folder.index());
    service.signal(SIGHUP);
    EXPECT_NE(service.errorLine().find("SIGHUP: kept the index in use"), std::string::npos);
    EXPECT_EQ(eiffelCode(service.port()), "22222");
    EXPECT_EQ(service.stop(), 0);
}

// The file changed under a service answering all the while, every way an operator or an accident
// changes it: never a crash, never a wrong answer, only the index in use or a clean reload.
TEST(ServiceProgram, OutlivesItsIndexFileChangingUnderIt)
{
    IndexFolder folder;
    Launch launch;
    launch.arguments = {"--index", folder.index()};
    Service service(launch);
    ASSERT_GT(service.port(), 0);
    folder.build("33333", folder.path("other.index"));
    const auto size = std::filesystem::file_size(folder.index());

    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, wrong{0};
    std::thread asker([&] {
        Connection c(service.port());
        while (!done) {
            if (!c.send(get("48.8584,2.2945")))
                break;
            const std::string code = firstCode(c.read().body);
            ++(code == "75007" || code == "33333" ? answered : wrong);
        }
    });
    const auto pause = [] { std::this_thread::sleep_for(100ms); };

    std::filesystem::resize_file(folder.index(), size / 2);
    pause();
    EXPECT_EQ(eiffelCode(service.port()), "75007") << "truncated";
    service.signal(SIGHUP);
    EXPECT_NE(service.errorLine().find("SIGHUP: kept the index in use"), std::string::npos);
    std::filesystem::resize_file(folder.index(), 0);
    pause();
    EXPECT_EQ(eiffelCode(service.port()), "75007") << "emptied";

    // cp NEW INDEX: written in place, taken when told.
    std::filesystem::copy_file(folder.path("other.index"), folder.index(),
                               std::filesystem::copy_options::overwrite_existing);
    pause();
    EXPECT_EQ(eiffelCode(service.port()), "75007") << "copied over";
    service.signal(SIGHUP);
    EXPECT_NE(service.outputLine().find("SIGHUP: loaded the index again"), std::string::npos);
    EXPECT_EQ(eiffelCode(service.port()), "33333");

    // Bytes overwritten in place, over the whole file: the service's own copy is untouched.
    {
        const auto length = std::filesystem::file_size(folder.index());
        std::FILE *file = std::fopen(folder.index().c_str(), "r+");
        for (std::uintmax_t at = 0; at + 16 <= length; at += 16) {
            std::fseek(file, long(at), SEEK_SET);
            std::fwrite("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 1, 16, file);
            std::fflush(file);
        }
        std::fclose(file);
    }
    pause();
    EXPECT_EQ(eiffelCode(service.port()), "33333") << "overwritten in place";
    service.signal(SIGHUP);
    EXPECT_NE(service.errorLine().find("SIGHUP: kept the index in use"), std::string::npos);

    done = true;
    asker.join();
    EXPECT_GT(answered, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(service.stop(), 0) << "the service did not live through it";
}

TEST(ServiceProgram, ServesASocketHandedOverAndEndsWhenQuiet)
{
    const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listening, 16), 0);
    ASSERT_EQ(::getsockname(listening, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    Launch launch;
    launch.arguments = {"--index", MARLET_GEOSERVICE_INDEX, "--idle-exit", "1"};
    launch.handedSocket = listening;
    Service service(launch);
    EXPECT_EQ(service.port(), port);
    {
        Connection c(port);
        c.send(get("48.8584,2.2945"));
        EXPECT_EQ(firstCode(c.read().body), "75007");
        // An open connection is not quiet, even a silent one.
        EXPECT_FALSE(service.exitWithin(1500ms));
    }
    EXPECT_EQ(service.exitWithin(10s), 0) << "still running after the quiet spell";
    // The socket is still the launcher's, listening for the next start.
    Connection next(port);
    EXPECT_TRUE(next.connected());
    ::close(listening);
}

TEST(ServiceProgram, SaysWhyItCannotStart)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *message;
        const char *environment = "";
    };
    const std::filesystem::path folder = scratchFolder("geoservice-start");
    const std::string fifo = (folder / "fifo.index").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string index = MARLET_GEOSERVICE_INDEX;
    const Case cases[] = {
        {{"--index", "/nonexistent/codes.idx", "--listen", "127.0.0.1:0"}, 1, "cannot use the index"},
        // A FIFO would hold the open until someone writes to it.
        {{"--index", fifo, "--listen", "127.0.0.1:0"}, 1, "not a regular file"},
        // An unset variable in a script, not a wish for the installed index.
        {{"--index", "", "--listen", "127.0.0.1:0"}, 2, "--index needs a file name"},
        // Every --listen that cannot be used is a usage error.
        {{"--index", index, "--listen", "127.0.0.1:99999"}, 2, "--listen takes"},
        {{"--index", index, "--listen", "nohost:80"}, 2, "'nohost' is not one"},
        {{"--index", index, "--listen", "300.1.1.1:80"}, 2, "'300.1.1.1' is not one"},
        {{"--index", index, "--listen", "[nohost]:80"}, 2, "is not one"},
        {{"--index", index, "--listen", "127.0.0.1"}, 2, "--listen takes"},
        {{"--index", index, "--threads", "0"}, 2, "--threads takes"},
        {{"--bogus"}, 2, "unknown argument"},
        // Opening to the network is said before anything else (here the index then fails).
        {{"--index", "/nonexistent/codes.idx", "--listen", "0.0.0.0:0"}, 1, "warning: listening on 0.0.0.0"},
        {{"--index", index}, 1, "LISTEN_FDS is '2'", "LISTEN_FDS=2 LISTEN_PID=$$ "},
        {{"--index", index}, 1, "the socket handed over is not", "LISTEN_FDS=1 LISTEN_PID=$$ "},
    };
    for (const Case &c : cases) {
        // Bounded by `timeout`; in the shell it starts, LISTEN_PID=$$ names the service, which
        // exec makes of that shell.
        std::string command = std::string("timeout 10 sh -c 'exec 3</dev/null; ") + c.environment +
                              "exec \"$0\" \"$@\"' " + MARLET_GEOCODER;
        for (const std::string &argument : c.arguments)
            command += " '" + argument + "'";
        SCOPED_TRACE(command);
        std::FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
        ASSERT_TRUE(pipe);
        std::string output;
        char chunk[512];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
            output.append(chunk, n);
        const int status = ::pclose(pipe);
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
    }
    std::filesystem::remove_all(folder);
}

TEST(ServiceProgram, RefusesAPortThatIsTaken)
{
    Service first;
    ASSERT_GT(first.port(), 0);
    const std::string command = std::string("timeout 10 ") + MARLET_GEOCODER + " --index " +
                                MARLET_GEOSERVICE_INDEX +
                                " --listen 127.0.0.1:" + std::to_string(first.port()) + " 2>&1";
    std::FILE *pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char line[512] = "";
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    EXPECT_EQ(WEXITSTATUS(::pclose(pipe)), 1);
    EXPECT_TRUE(read);
    EXPECT_NE(std::string(line).find("Address already in use"), std::string::npos) << line;
}

TEST(ServiceProgram, FindsTheInstalledIndexBesideItsBinFolder)
{
    namespace fs = std::filesystem;
    const fs::path root = scratchFolder("geoservice-install");
    fs::create_directories(root / "bin");
    fs::create_directories(root / "share" / "marlet");
    fs::copy_file(MARLET_GEOCODER, root / "bin" / "marlet-geocoder");
    fs::copy_file(MARLET_GEOSERVICE_INDEX, root / "share" / "marlet" / "postal-codes.index");
    {
        Service installed((root / "bin" / "marlet-geocoder").string(), {});
        ASSERT_GT(installed.port(), 0);
        Connection c(installed.port());
        c.send(get("48.8584,2.2945"));
        EXPECT_EQ(firstCode(c.read().body), "75007");
        EXPECT_EQ(installed.stop(), 0);
    }
    fs::remove_all(root);
}

} // namespace
