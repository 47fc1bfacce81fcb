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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The service with the small index, on a free port, with a short time-out.
class Service {
public:
    static constexpr int timeoutSeconds = 1;

    Service() : Service(MARLET_GEOCODER, {"--index", MARLET_GEOSERVICE_INDEX}) {}

    // The program with these arguments, on a free loopback port.
    Service(const std::string &program, std::vector<std::string> arguments)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        arguments.insert(arguments.begin(), program);
        for (const char *more : {"--listen", "127.0.0.1:0", "--timeout"})
            arguments.emplace_back(more);
        arguments.push_back(std::to_string(timeoutSeconds));
        std::vector<char *> argv;
        for (std::string &argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // "marlet-geocoder: N postal-code places, listening on http://127.0.0.1:PORT"
        std::string line;
        char c;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(out[0]);
        const std::size_t colon = line.rfind(':');
        if (line.find("listening on http://127.0.0.1:") != std::string::npos && colon != std::string::npos)
            port_ = std::atoi(line.c_str() + colon + 1);
    }

    // Ends it as `make run` does; the status says whether it stopped cleanly (and, under
    // AddressSanitizer, leaked nothing).
    int stop()
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    ~Service() { stop(); }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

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
        std::sscanf(header.c_str(), "HTTP/1.1 %d", &reply.status);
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

TEST(ServiceProgram, SaysWhyItCannotStart)
{
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char *message;
    };
    const Case cases[] = {
        {{"--index", "/nonexistent/codes.idx", "--listen", "127.0.0.1:0"}, 1, "cannot use the index"},
        {{"--index", MARLET_GEOSERVICE_INDEX, "--listen", "127.0.0.1:99999"}, 2, "--listen takes"},
        {{"--index", MARLET_GEOSERVICE_INDEX, "--listen", "nohost:80"}, 1, "'nohost' is not an IP address"},
        {{"--bogus"}, 2, "unknown argument"},
    };
    for (const Case &c : cases) {
        std::string command = MARLET_GEOCODER;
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
}

TEST(ServiceProgram, RefusesAPortThatIsTaken)
{
    Service first;
    ASSERT_GT(first.port(), 0);
    const std::string command = std::string(MARLET_GEOCODER) + " --index " + MARLET_GEOSERVICE_INDEX +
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
    char folder[] = "/tmp/geoservice-install-XXXXXX";
    ASSERT_TRUE(::mkdtemp(folder));
    const fs::path root = folder;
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
