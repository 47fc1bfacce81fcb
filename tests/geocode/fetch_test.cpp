// One lookup against a faulty or hostile service: always exactly one line, and the right one.
#include "FakeGeocoder.h"
#include "TestPrinting.h"
#include "geocode/LookUpLine.h"
#include "platform/Fetch.h"

#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace marlet;
using namespace marlet::test;
using Fault = FakeReply::Fault;

namespace {

// Texts, not numbers, so the digits in an expected line must match what went in, character by
// character. failedLine and the shape in expectFailureLine spell the same two values out again and
// have to change with it.
const CoordinatePair where{QStringLiteral("64.1466"), QStringLiteral("-21.9426")};
// Path and query without scheme and host, so a test can append it to a base address, send it as a
// relative Location or compare it with the target the fake service recorded.
const QByteArray target = "/maps/api/geocode/json?latlng=64.1466,-21.9426&sensor=true";

// The program's own limits against the fake service; the slow cases pass a short time-out.
platform::FetchOptions optionsFor(const QByteArray &baseAddress, long timeoutMs = 30'000)
{
    // Starts from forService so that whatever is not overwritten below stays as the program sets
    // it. The total time-out is overwritten in any case, with 30 s when the caller gives none.
    platform::FetchOptions options = platform::FetchOptions::forService();
    options.baseAddress = baseAddress;
    // The connect limit may not outlast the whole request: with timeoutMs 1500 it is at most 1500,
    // while a long time-out leaves the program's own connect limit in force if that is shorter.
    options.connectTimeoutMs = std::min(timeoutMs, options.connectTimeoutMs);
    options.totalTimeoutMs = timeoutMs;
    return options;
}

QString lookUp(const QByteArray &baseAddress, const CoordinatePair &pair = where, long timeoutMs = 30'000)
{
    return geocode::lookUpLine(pair, optionsFor(baseAddress, timeoutMs));
}

// Holds the coordinates of where as fixed text, so it fits lookups of that pair alone. Tests that
// pass another pair write their expected line out.
QString failedLine(const QString &reason)
{
    return QStringLiteral("Lookup failed (") + reason + QStringLiteral(") <Lat:64.1466 Lon:-21.9426>");
}

// A failure line of this shape, its reason on one line and short.
void expectFailureLine(const QString &line, const QRegularExpression &reason)
{
    // The group is greedy and the tail is anchored, so a reason may contain brackets itself:
    // "Maximum (5) redirects followed" is captured whole, not cut at the first closing bracket.
    static const QRegularExpression shape(
        QStringLiteral("^Lookup failed \\((.+)\\) <Lat:64\\.1466 Lon:-21\\.9426>$"));
    const QRegularExpressionMatch match = shape.match(line);
    // A fatal assertion leaves this helper but not the test that called it, so a caller's later
    // checks still run after a mismatch here.
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    const QString why = match.captured(1);
    EXPECT_TRUE(reason.match(why).hasMatch()) << why.toStdString();
    EXPECT_LE(why.size(), 300);
    // Needed beside the pattern, since $ also matches just before a final newline and the dot
    // accepts a carriage return.
    EXPECT_FALSE(line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r')));
}

FakeReply withStatus(int status, QByteArray body)
{
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// The body "moved" is not JSON, so a redirect page mistaken for the answer could not produce a
// postal code.
FakeReply redirectTo(const QByteArray &location, int status = 302)
{
    FakeReply reply = withStatus(status, "moved");
    reply.headers.push_back({"Location", location});
    return reply;
}

FakeReply withBody(QByteArray body)
{
    return withStatus(200, std::move(body));
}

long peakResidentKiB()
{
    // ru_maxrss is a high-water mark for the whole process, in KiB on Linux. It does not fall when
    // memory is freed, so callers compare two readings instead of using one.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(Fetch, ConnectionRefusedOnAClosedPort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from the braces, so the kernel picks a free port here. getsockname has
    // to run after this call and before the close to learn which one.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd); // bound, never listening, now closed: nothing answers there
    // The port is stored in network byte order. Without ntohs, port 8080 (0x1F90) would read as
    // 0x901F on a little-endian machine and the address would name port 36895.
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));
    expectFailureLine(lookUp(base),
                      QRegularExpression(QStringLiteral("^Failed to connect to 127\\.0\\.0\\.1 port")));
}

// A connection the service never accepts: the connect limit ends the lookup, with the limits a
// lookup has, well before the whole request's.
TEST(Fetch, ConnectThatNeverCompletesTimesOutAtTheConnectLimit)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // Linux lets one more connection wait than the backlog says, so 0 leaves room for the filler
    // below and for no other.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    // The backlog holds one connection that is never accepted; the kernel drops further handshakes.
    const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
    // Has to succeed before the lookup starts, and the socket has to stay open until the lookup
    // ends. With the queue empty, the lookup's own handshake would complete and a different limit
    // would end it.
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(ntohs(address.sin_port));

    // Not optionsFor, because that replaces the total time-out, and this test measures how the two
    // limits work together as the program sets them.
    platform::FetchOptions options = platform::FetchOptions::forService(); // the program's own limits
    options.baseAddress = base;
    const auto start = std::chrono::steady_clock::now();
    const QString line = geocode::lookUpLine(where, options);
    const auto took = std::chrono::steady_clock::now() - start;
    ::close(filler);
    ::close(listener);
    EXPECT_EQ(line, failedLine(QStringLiteral("timed out")));
    // The lower bound shows that the lookup really waited instead of failing at once. The upper
    // bound leaves a slow machine some slack and still catches a wait that runs on to a 30 s
    // total.
    EXPECT_GE(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(20));
}

// Faults of the exchange itself, each with the reason the user reads.
TEST(Fetch, ServiceFaults)
{
    struct Case {
        const char *name;
        FakeReply reply;
        const char *reason; // a pattern
    };
    FakeReply closes;
    closes.fault = Fault::CloseWithoutReply;
    // The good answer comes first and the padding is only JSON white space, so a lookup that used
    // what arrived before the reset could still print 101. The case demands a failure instead.
    FakeReply resets = FakeGeocoder::postalCode(QStringLiteral("101"));
    resets.body += QByteArray(64 * 1024, ' ');
    resets.fault = Fault::ResetMidBody;
    FakeReply trickles = FakeGeocoder::postalCode(QStringLiteral("101"));
    // Bytes keep coming every 100 ms, so the line is never idle for long. With the 1500 ms used
    // below, the total time-out ends it after about 15 intervals.
    trickles.fault = Fault::Trickle;
    trickles.trickleInterval = std::chrono::milliseconds(100);
    FakeReply late = FakeGeocoder::postalCode(QStringLiteral("101"));
    // Longer than the 1500 ms the loop allows, so the time-out comes before the first byte of the
    // reply.
    late.delay = std::chrono::seconds(5);
    // Refused as soon as the length is read, long before the trickle would end or time out.
    FakeReply announcedHuge = withBody("{");
    // 9 << 20 is 9437184 bytes, one MiB more than the 8388608 allowed.
    announcedHuge.streamedBytes = 9 << 20;
    announcedHuge.fault = Fault::Trickle;
    announcedHuge.trickleInterval = std::chrono::milliseconds(100);
    // A body that would give 101 under status 200. Sent with 500 and with a 302 that has no
    // Location, it proves that the status is judged before the body is used.
    const QByteArray good = FakeGeocoder::postalCode(QStringLiteral("101")).body;
    const Case cases[] = {
        {"close without reply", closes, "^Empty reply from server$"},
        {"reset mid-body", resets, "^Recv failure: Connection reset by peer$"},
        {"trickle past the time-out", trickles, "^timed out$"},
        {"no answer within the time-out", late, "^timed out$"},
        {"over 8 MiB announced, then trickling", announcedHuge, "^reply larger than 8 MiB$"},
        {"HTTP 500 with a body that matches", withStatus(500, good), "^HTTP 500$"},
        {"HTTP 403 with a body", withStatus(403, "<html>Forbidden</html>"), "^HTTP 403$"},
        {"HTTP 404, empty", withStatus(404, ""), "^HTTP 404$"},
        {"HTTP 204", withStatus(204, ""), "^HTTP 204$"},
        {"redirect without Location", withStatus(302, good), "^HTTP 302$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh service for each case, so a delayed or trickling reply left over from one case
        // has no part in the next.
        FakeGeocoder service;
        service.setDefaultReply(c.reply);
        expectFailureLine(lookUp(service.baseAddress(), where, 1500),
                          QRegularExpression(QString::fromUtf8(c.reason)));
    }
}

// Bodies that arrive whole but cannot be used.
TEST(Fetch, HostileBodies)
{
    struct Case {
        const char *name;
        QByteArray body;
        QString line;
    };
    // Used closed and unclosed. Both must give the nesting reason, so the depth has to be noticed
    // on the way in, before the missing brackets at the end could be reported as bad JSON.
    const QByteArray million(1'000'000, '[');
    // Raw literals do not process escapes, so the bad bytes stand in ordinary literals between
    // them. C0 AF is a two-byte spelling of "/", whose only valid form is the single byte 2F, and
    // ED A0 80 spells the surrogate D800. The NUL is added as a counted byte because a plain
    // literal would end there when converted.
    const Case cases[] = {
        {"a million levels", million + QByteArray(1'000'000, ']'),
         failedLine(QStringLiteral("reply nested too deeply"))},
        {"a million levels never closed", million, failedLine(QStringLiteral("reply nested too deeply"))},
        {"invalid UTF-8",
         R"({"results":[],"status":"OK)"
         "\xFF\"}",
         failedLine(QStringLiteral("reply is not valid UTF-8"))},
        {"overlong UTF-8",
         R"({"results":[{"address_components":[{"long_name":"1)"
         "\xC0\xAF"
         R"(","types":["postal_code"]}]}]})",
         failedLine(QStringLiteral("reply is not valid UTF-8"))},
        {"surrogate in UTF-8", "{\"a\":\"\xED\xA0\x80\"}",
         failedLine(QStringLiteral("reply is not valid UTF-8"))},
        {"embedded NUL", FakeGeocoder::postalCode(QStringLiteral("101")).body + QByteArray(1, '\0') + "{}",
         failedLine(QStringLiteral("reply is not valid JSON"))},
        {"empty body", "", failedLine(QStringLiteral("reply is not valid JSON"))},
        {"an HTML page", "<html><body>Service Unavailable</body></html>",
         failedLine(QStringLiteral("reply is not valid JSON"))},
        {"a top-level array", "[]", failedLine(QStringLiteral("unexpected reply"))},
        {"long_name a number",
         R"({"results":[{"address_components":[{"long_name":101,"types":["postal_code"]}]}]})",
         failedLine(QStringLiteral("postal code without a name"))},
        {"over the query limit", FakeGeocoder::fixture("OverQueryLimitResponse.json"),
         failedLine(QStringLiteral("OVER_QUERY_LIMIT: Please wait."))},
        {"denied, message over lines",
         R"({"error_message":"You must use an API key.\nSee the docs.","results":[],"status":"REQUEST_DENIED"})",
         failedLine(QStringLiteral("REQUEST_DENIED: You must use an API key. See the docs."))},
        {"zero results", R"({"results":[],"status":"ZERO_RESULTS"})",
         QStringLiteral("No postal code <Lat:64.1466 Lon:-21.9426>")},
        {"a recorded reply", FakeGeocoder::fixture("ReverseGeocodeResponse.json"),
         QStringLiteral("2000 <Lat:64.1466 Lon:-21.9426>")},
        {"a % in the name", FakeGeocoder::postalCode(QStringLiteral("1%2%@")).body,
         QStringLiteral("1%2%@ <Lat:64.1466 Lon:-21.9426>")},
    };
    FakeGeocoder service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.setDefaultReply(withBody(c.body));
        EXPECT_EQ(lookUp(service.baseAddress()), c.line);
    }
    // One request per case: no unusable body makes the lookup ask again, and no earlier answer is
    // reused.
    EXPECT_EQ(service.requests().size(), std::size(cases));
}

TEST(Fetch, LongServiceMessageIsCutToOneShortLine)
{
    FakeGeocoder service;
    // 5000 characters are far over the 300 that expectFailureLine allows for a reason. The pattern
    // below also wants the status name kept in front and an ellipsis at the cut.
    service.setDefaultReply(
        withBody(R"({"status":"REQUEST_DENIED","error_message":")" + QByteArray(5000, 'x') + "\"}"));
    const QString line = lookUp(service.baseAddress());
    expectFailureLine(line, QRegularExpression(QStringLiteral("^REQUEST_DENIED: x+\u2026$")));
}

TEST(Fetch, RedirectLoopStopsAfterFive)
{
    FakeGeocoder service;
    // The Location is a bare path, so it resolves to this same service, which gives the same
    // redirect again and would do so without end.
    service.setDefaultReply(redirectTo(target));
    expectFailureLine(lookUp(service.baseAddress()),
                      QRegularExpression(QStringLiteral("^Maximum \\(5\\) redirects followed$")));
    EXPECT_EQ(service.requests().size(), 6u); // the request and five redirects
}

TEST(Fetch, RedirectToAnotherSchemeIsNeverFollowed)
{
    // Gives the ftp, gopher and dict addresses a port where something listens, so a redirect that
    // was followed would not be hidden behind a refused connection.
    FakeGeocoder other;
    const QByteArray locations[] = {
        "file:///etc/passwd",
        "ftp://127.0.0.1:" + QByteArray::number(other.port()) + "/x",
        "gopher://127.0.0.1:" + QByteArray::number(other.port()) + "/x",
        "dict://127.0.0.1:" + QByteArray::number(other.port()) + "/x",
    };
    for (const QByteArray &location : locations) {
        SCOPED_TRACE(location.toStdString());
        FakeGeocoder service;
        service.setDefaultReply(redirectTo(location, 301));
        const QString line = lookUp(service.baseAddress());
        expectFailureLine(line, QRegularExpression(QStringLiteral("^Protocol \"\\w+\" not supported")));
        // The usual first entry of /etc/passwd begins with "root", so this would catch the file's
        // content reaching the line.
        EXPECT_FALSE(line.contains(QStringLiteral("root")));
        EXPECT_EQ(service.requests().size(), 1u);
    }
    EXPECT_EQ(other.requests().size(), 0u);
}

TEST(Fetch, GoodReplyAfterARedirectOnLoopback)
{
    FakeGeocoder service;
    // The first target starts with "/maps/" and is sent to "/moved/maps/...". That one no longer
    // starts with "/maps/", so the second request gets the answer and the exchange ends after two.
    service.setHandler([](const QByteArray &requested) {
        if (requested.startsWith("/maps/"))
            return redirectTo("/moved" + requested);
        return FakeGeocoder::postalCode(QStringLiteral("101"));
    });
    EXPECT_EQ(lookUp(service.baseAddress()), QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>"));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[1].target, "/moved" + target);
}

// A huge body is cut off at the limit, announced or not, and never held whole.
TEST(Fetch, HundredMegabyteBody)
{
    // Read before the first reply is built, so that both rounds count towards the growth checked
    // at the end.
    const long before = peakResidentKiB();
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "ended by closing");
        FakeGeocoder service;
        FakeReply huge = withBody(QByteArray(64 * 1024, ' '));
        // The reply object holds 64 KiB while 100 MiB are to be sent, so the test does not build
        // the large body itself and spoil the measurement.
        huge.streamedBytes = 100 << 20;
        // Without a Content-Length there is nothing to refuse up front: the limit has to be
        // applied to the bytes as they arrive.
        huge.closeDelimited = !announced;
        service.setDefaultReply(huge);
        EXPECT_EQ(lookUp(service.baseAddress()), failedLine(QStringLiteral("reply larger than 8 MiB")));
    }
    // 48 * 1024 KiB is 48 MiB. That leaves room for 8 MiB read in each round and for buffers, but
    // not for one body of 100 MiB held whole.
    EXPECT_LT(peakResidentKiB() - before, 48 * 1024);
}

TEST(Fetch, BodyAtTheLimitIsRead)
{
    FakeGeocoder service;
    const QByteArray code = FakeGeocoder::postalCode(QStringLiteral("101")).body;
    // The limit is inclusive. Spaces after the JSON keep it valid, so a body of exactly 8388608
    // bytes gives 101 and one more space turns the same answer into a failure.
    const qsizetype limit = 8 << 20;
    service.setDefaultReply(withBody(code + QByteArray(limit - code.size(), ' ')));
    EXPECT_EQ(lookUp(service.baseAddress()), QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>"));
    service.setDefaultReply(withBody(code + QByteArray(limit - code.size() + 1, ' ')));
    EXPECT_EQ(lookUp(service.baseAddress()), failedLine(QStringLiteral("reply larger than 8 MiB")));
}

// What reaches the service: the template with each text escaped on its own, the texts unchanged in
// the line.
TEST(Fetch, RequestOnTheWire)
{
    struct Case {
        CoordinatePair pair;
        QByteArray target;
        QString line;
    };
    // The escaping keeps each text inside its place: "1&sensor=false" becomes "1%26sensor%3Dfalse"
    // and adds no parameter, and a line break becomes %0D%0A and starts no header. The comma
    // between the two belongs to the template and stays bare. Null texts leave both sides of it
    // empty.
    const Case cases[] = {
        {where, target, QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>")},
        {{QStringLiteral(" 64.1466"), QStringLiteral("-21.9426 ")},
         "/maps/api/geocode/json?latlng=%2064.1466,-21.9426%20&sensor=true",
         QStringLiteral("101 <Lat: 64.1466 Lon:-21.9426 >")},
        {{QStringLiteral("1&sensor=false"), QStringLiteral("2#x")},
         "/maps/api/geocode/json?latlng=1%26sensor%3Dfalse,2%23x&sensor=true",
         QStringLiteral("101 <Lat:1&sensor=false Lon:2#x>")},
        {{QStringLiteral("\u00E9"), QStringLiteral("1\r\nX: y")},
         "/maps/api/geocode/json?latlng=%C3%A9,1%0D%0AX%3A%20y&sensor=true",
         QStringLiteral("101 <Lat:\u00E9 Lon:1\r\nX: y>")},
        {{QString(), QString()},
         "/maps/api/geocode/json?latlng=,&sensor=true",
         QStringLiteral("101 <Lat: Lon:>")},
    };
    // No reply is set, so the fake service gives its standing answer, the postal code 101.
    FakeGeocoder service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target.toStdString());
        // Makes requests[0] below belong to this case and the count start from nothing.
        service.clearRequests();
        EXPECT_EQ(lookUp(service.baseAddress(), c.pair), c.line);
        const auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, c.target);
    }
}

// No service takes a request of megabytes; one at the limit still goes out.
TEST(Fetch, RequestTooLongIsNotSent)
{
    FakeGeocoder service;
    const QString megabyte(1 << 20, QLatin1Char('1'));
    EXPECT_EQ(lookUp(service.baseAddress(), {megabyte, QStringLiteral("2")}),
              QStringLiteral("Lookup failed (request too long) <Lat:") + megabyte +
                  QStringLiteral(" Lon:2>"));
    EXPECT_TRUE(service.requests().empty());

    // The length of everything but the latitude, base address included, since the limit counts the
    // whole address. It is worked out here because the port can have a varying number of digits.
    const qsizetype rest = (service.baseAddress() + "/maps/api/geocode/json?latlng=,2&sensor=true").size();
    const QString atLimit(8 * 1024 - rest, QLatin1Char('1'));
    EXPECT_EQ(lookUp(service.baseAddress(), {atLimit, QStringLiteral("2")}),
              QStringLiteral("101 <Lat:") + atLimit + QStringLiteral(" Lon:2>"));
    // One more digit in the longitude makes 8193 bytes, one over the limit.
    EXPECT_EQ(lookUp(service.baseAddress(), {atLimit, QStringLiteral("20")}),
              QStringLiteral("Lookup failed (request too long) <Lat:") + atLimit +
                  QStringLiteral(" Lon:20>"));
    // Counted over all three lookups: just the one of exactly 8192 bytes went out.
    EXPECT_EQ(service.requests().size(), 1u);
}

// The standard proxy variable is honoured: the request goes to the proxy, in absolute form.
TEST(Fetch, HttpProxyVariableIsUsed)
{
    struct Environment {
        const char *name;
        // Empty when the variable was not set, which differs from set to an empty value, so that
        // each can be put back as it was.
        std::optional<QByteArray> saved;
    };
    Environment variables[] = {{"http_proxy", {}}, {"no_proxy", {}}, {"NO_PROXY", {}}};
    for (Environment &v : variables) {
        if (qEnvironmentVariableIsSet(v.name))
            v.saved = qgetenv(v.name);
    }
    FakeGeocoder proxy;
    qputenv("http_proxy", proxy.baseAddress());
    qunsetenv("no_proxy");
    qunsetenv("NO_PROXY");
    // Nothing listens at the service's own address: only the proxy can answer.
    const QString line = lookUp("http://127.0.0.1:1");
    // Restored before the checks, because the fatal assertion below returns early and would
    // otherwise leave the proxy set for later tests.
    for (const Environment &v : variables) {
        if (v.saved)
            qputenv(v.name, *v.saved);
        else
            qunsetenv(v.name);
    }
    EXPECT_EQ(line, QStringLiteral("101 <Lat:64.1466 Lon:-21.9426>"));
    const auto requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u);
    // A server asked directly would see just the path. The full address in the target shows that
    // the request was made to a proxy.
    EXPECT_EQ(requests[0].target, "http://127.0.0.1:1" + target);
}

TEST(Fetch, SamePairTwiceAsksTwice)
{
    FakeGeocoder service;
    EXPECT_EQ(lookUp(service.baseAddress()), lookUp(service.baseAddress()));
    // Equal lines alone would not show it: two requests prove that the second answer did not come
    // from a cache.
    EXPECT_EQ(service.requests().size(), 2u);
}

TEST(Fetch, OnlyHttpIsSpokenToTheService)
{
    const QByteArray bases[] = {"file://", "ftp://127.0.0.1:1", "telnet://127.0.0.1:1"};
    for (const QByteArray &base : bases) {
        SCOPED_TRACE(base.toStdString());
        const platform::FetchResult result = platform::fetchUrl(base + target, optionsFor(base));
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.failure.startsWith(QStringLiteral("Protocol"))) << result.failure.toStdString();
    }
}
