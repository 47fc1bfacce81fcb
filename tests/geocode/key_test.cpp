// The user's key: where it is read from, how it reaches the request, where it may go, and that no
// line the user or the log sees ever shows it.
#include "../gui/StderrCapture.h"
#include "FakeGeocoder.h"
#include "KeyedLookup.h"
#include "TestPrinting.h"
#include "platform/ServiceKey.h"
#include "text/PercentEscape.h"
#include "text/ServiceKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <ostream>

using namespace marlet;
using namespace marlet::test;

namespace {

// Letters, digits, "-", "_" and "." need no escaping in a query, so a test may append this key to
// an expected target as it stands.
const QByteArray key = "AIzaSy-Test_Key.0123456789";

// Left out, the key is empty, and the request then carries no key parameter at all.
QString lookUp(const QByteArray &baseAddress, const QByteArray &withKey = {})
{
    return lookUpWith(platform::FetchOptions::forService(), baseAddress, withKey);
}

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
public:
    // Keeps the pointer, not a copy of the name, so the name has to outlive the object; the
    // callers here pass literals. The old value is saved before the new one is set, or the
    // destructor would restore the new one.
    ScopedVariable(const char *name, std::optional<QByteArray> value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            saved_ = qgetenv(name);
        set(value);
    }
    ~ScopedVariable() { set(saved_); }
    // A copy would restore the variable a second time, possibly over a value set in between.
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    // No value unsets the variable, while an empty one sets it to nothing. The key tests need
    // both, as the program meets either.
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(name_, *value);
        else
            qunsetenv(name_);
    }
    const char *name_;
    std::optional<QByteArray> saved_;
};

} // namespace

TEST(ServiceKey, KeyFromText)
{
    struct Case {
        QByteArray text, key;
    };
    // White space goes at both ends but stays inside, as in "a b". The first line with something
    // on it counts, and a lone carriage return ends a line too: "AIzaKey \rsecond" is cut at the
    // return and then loses its trailing space.
    const Case cases[] = {
        {"AIzaKey", "AIzaKey"},
        {"AIzaKey\n", "AIzaKey"},
        {"AIzaKey\r\n", "AIzaKey"},
        {"  \tAIzaKey \t\n\n", "AIzaKey"},
        {"\n\nAIzaKey\n", "AIzaKey"},          // blank lines before it
        {"AIzaKey\nsecond line\n", "AIzaKey"}, // one line: the rest is not part of it
        {"AIzaKey \rsecond", "AIzaKey"},
        {"a b", "a b"},
        {"", ""},
        {" \t\r\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(text::keyFromText(c.text), c.key);
    }
}

TEST(ServiceKey, KeyFilePath)
{
    const QString home = QStringLiteral("/home/ada");
    // A null folder stands for an unset XDG_CONFIG_HOME and gives the usual .config below the home
    // folder.
    EXPECT_EQ(text::keyFilePath(QString(), home), QStringLiteral("/home/ada/.config/marlet/key"));
    EXPECT_EQ(text::keyFilePath(QStringLiteral("/srv/conf"), home), QStringLiteral("/srv/conf/marlet/key"));
    // A relative folder is not a valid XDG_CONFIG_HOME.
    EXPECT_EQ(text::keyFilePath(QStringLiteral("conf"), home),
              QStringLiteral("/home/ada/.config/marlet/key"));
}

TEST(ServiceKey, OnlyAKeyFileOfItsOwnerAloneCounts)
{
    // What counts is the group's and others' bits, 077: 0600 & 077 is 0 and passes. The owner's
    // own bits do not matter, so even 0200 passes. 0100600 carries the file type bits that stat
    // puts in front, which must not disturb the answer.
    for (const unsigned mode : {0600u, 0400u, 0200u, 0700u, 0100600u})
        EXPECT_TRUE(text::keyFileIsPrivate(mode)) << std::oct << mode;
    // Any bit for group or others is enough, execute included: 0610 & 077 is 010.
    for (const unsigned mode : {0644u, 0640u, 0604u, 0660u, 0606u, 0610u, 0601u, 0777u, 0100644u})
        EXPECT_FALSE(text::keyFileIsPrivate(mode)) << std::oct << mode;
}

TEST(ServiceKey, WhereTheKeyMayTravel)
{
    // HTTPS may go to any host, plain HTTP to loopback alone. What stands before "@" is a user
    // name, so in the last address the host is 127.0.0.1. Scheme and host are compared without
    // regard to case.
    const char *allowed[] = {
        "https://maps.googleapis.com/maps/api/geocode/json?latlng=1,2",
        "HTTPS://maps.googleapis.com",
        "https://10.0.0.1:8443/x",
        "http://127.0.0.1:8080/maps",
        "http://127.255.0.9",
        "http://localhost:8080/x",
        "http://LOCALHOST",
        "http://[::1]:8080/x",
        "http://geocoder.example.org@127.0.0.1:8080/x",
    };
    const char *refused[] = {
        "http://maps.googleapis.com/maps/api/geocode/json?latlng=1,2",
        "http://10.0.0.1:8080",
        "http://127.0.0.1.example.org/",
        "http://localhost.example.org/",
        "http://127.0.0.1@geocoder.example.org/",
        "http://127.0.0.1:80@geocoder.example.org/",
        "http://127.0.0.1\\@geocoder.example.org/",
        "http://127.1/",      // short forms of an address are not taken on trust
        "http://2130706433/", // nor numeric ones
        "http://[::2]/",
        "http://[::ffff:7f00:1]/",
        "ftp://127.0.0.1/",
        "file:///etc/passwd",
        "127.0.0.1:8080/x",
        "",
    };
    for (const char *url : allowed)
        EXPECT_TRUE(text::keyMayTravel(url)) << url;
    for (const char *url : refused)
        EXPECT_FALSE(text::keyMayTravel(url)) << url;
}

// The check before each request, the first and every redirect's.
TEST(ServiceKey, WhereARequestMaySendTheKey)
{
    struct Case {
        // The address the lookup began with, the one about to be requested, and the numeric
        // address the connection really reached.
        const char *first, *current, *peer;
        bool allowed;
    };
    const Case cases[] = {
        {"https://maps.googleapis.com/a", "https://maps.googleapis.com/a", "142.250.74.42", true},
        {"https://maps.googleapis.com/a", "https://elsewhere.example.org/b", "203.0.113.5", true},
        {"https://maps.googleapis.com/a", "http://maps.googleapis.com/a", "142.250.74.42", false},
        {"https://127.0.0.1:1/a", "http://127.0.0.1:2/a", "127.0.0.1", false}, // never down from HTTPS
        {"http://127.0.0.1:1/a", "http://127.0.0.1:1/a", "127.0.0.1", true},
        {"http://127.0.0.1:1/a", "http://localhost:2/a", "::1", true},
        {"http://localhost:1/a", "http://localhost:1/a", "::ffff:127.0.0.1", true},
        {"http://127.0.0.1:1/a", "https://maps.googleapis.com/a", "142.250.74.42", true},
        {"http://127.0.0.1:1/a", "http://192.0.2.1/a", "127.0.0.1", false},      // a redirect elsewhere
        {"http://localhost:1/a", "http://localhost:1/a", "192.0.2.1", false},    // localhost that is not
        {"http://127.0.0.1:1/a", "http://127.0.0.1:1/a", "198.51.100.7", false}, // through a proxy elsewhere
        {"http://maps.googleapis.com/a", "http://maps.googleapis.com/a", "127.0.0.1", false},
        {"http://127.0.0.1:1/a", "ftp://127.0.0.1/a", "127.0.0.1", false},
        {"http://127.0.0.1:1/a", "http://127.0.0.1:1/a", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " -> " + c.current + " at " + c.peer);
        EXPECT_EQ(text::keyMaySend(c.first, c.current, c.peer), c.allowed);
    }
    for (const char *address : {"127.0.0.1", "127.1.2.3", "::1", "::FFFF:127.0.0.1"})
        EXPECT_TRUE(text::isLoopbackAddress(address)) << address;
    for (const char *address :
         {"128.0.0.1", "10.0.0.1", "::2", "::ffff:10.0.0.1", "127.0.0", "127.0.0.256", "", "x"})
        EXPECT_FALSE(text::isLoopbackAddress(address)) << address;
}

TEST(ServiceKey, WithoutKey)
{
    struct Case {
        QString text;
        QByteArray key;
        QString scrubbed;
    };
    // The key is found raw and escaped, in any mix of case: for "a+b/c" both "a%2Bb%2fc" and the
    // plain form become "[key]". An empty key has to be left out of the search, since an empty
    // text matches at every position.
    const Case cases[] = {
        {QStringLiteral("The provided API key is invalid: AIzaK"), "AIzaK",
         QStringLiteral("The provided API key is invalid: [key]")},
        {QStringLiteral("GET /x?key=AIzaK&key=aizak"), "AIzaK", QStringLiteral("GET /x?key=[key]&key=[key]")},
        {QStringLiteral("key=a%2Bb%2fc and a+b/c"), "a+b/c", QStringLiteral("key=[key] and [key]")},
        {QStringLiteral("nothing here"), "AIzaK", QStringLiteral("nothing here")},
        {QStringLiteral("an empty key changes nothing"), "", QStringLiteral("an empty key changes nothing")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(text::withoutKey(c.text, c.key), c.scrubbed);
    }
}

namespace {

// The key as the program reads it at start, from a variable and a key file of the test's own.
class KeySources : public ::testing::Test {
protected:
    // Creates the folder but no key file, so a test starts without one and puts there what it
    // needs. If an assertion fails here, the test body does not run.
    void SetUp() override
    {
        ASSERT_TRUE(config_.isValid());
        ASSERT_TRUE(QDir(config_.path()).mkdir(QStringLiteral("marlet")));
    }

    QString keyFile() const { return config_.path() + QStringLiteral("/marlet/key"); }

    // Has to be declared before configHome_, whose initialiser asks for its path. Members are
    // destroyed in reverse order, so the variables are restored before the folder is removed.
    QTemporaryDir config_;
    ScopedVariable configHome_{"XDG_CONFIG_HOME", QFile::encodeName(config_.path())};
    // Clears a key the person running the tests may have set, which would otherwise win over the
    // file.
    ScopedVariable variable_{"MARLET_GEOCODER_KEY", std::nullopt};
};

} // namespace

// From the variable or the file to the request on the wire, and the one warning for a key file that
// others can read.
TEST_F(KeySources, RequestTable)
{
    struct Case {
        const char *name;
        // Without a value the variable is unset; an empty text sets it to nothing. Both must lead
        // to a request without a key.
        std::optional<QByteArray> variable;
        std::optional<QByteArray> file;
        unsigned mode = 0600;
        QByteArray query; // what follows the template's query on the wire
        bool warned = false;
    };
    // Trimming comes before escaping: " a+b/c=d&sensor=false#e f\t\n" loses its outer white space,
    // and the space left inside becomes %20. In the last case the variable already gives the key,
    // so the file that others can read is not worth a warning.
    const Case cases[] = {
        {"no key anywhere: exactly the request without one", std::nullopt, std::nullopt, 0600, "", false},
        {"from the variable", "AIzaVariable", std::nullopt, 0600, "&key=AIzaVariable", false},
        {"from the file, its newline trimmed", std::nullopt, "AIzaFile\n", 0600, "&key=AIzaFile", false},
        {"the variable wins over the file", "AIzaVariable", "AIzaFile\n", 0600, "&key=AIzaVariable", false},
        {"characters that need escaping", " a+b/c=d&sensor=false#e f\t\n", std::nullopt, 0600,
         "&key=a%2Bb%2Fc%3Dd%26sensor%3Dfalse%23e%20f", false},
        {"an empty variable is no key", "", std::nullopt, 0600, "", false},
        {"a blank variable leaves the file", " \n", "AIzaFile", 0600, "&key=AIzaFile", false},
        {"an empty file is no key", std::nullopt, "\n\n", 0600, "", false},
        {"only the file's first line", std::nullopt, "AIzaFirst\nAIzaSecond\n", 0600, "&key=AIzaFirst",
         false},
        {"a file only its owner can read", std::nullopt, "AIzaFile\n", 0400, "&key=AIzaFile", false},
        {"a file everybody can read is ignored", std::nullopt, "AIzaFile\n", 0644, "", true},
        {"a file the group can read is ignored", std::nullopt, "AIzaFile\n", 0640, "", true},
        {"an open file does not stop the variable", "AIzaVariable", "AIzaFile\n", 0644, "&key=AIzaVariable",
         false},
    };
    FakeGeocoder service;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's file, so a case without one really has none. The result is
        // ignored because the first time there is nothing to remove.
        QFile::remove(keyFile());
        if (c.file) {
            QFile file(keyFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.file);
            file.close();
            // The mode is set after writing, since a file of mode 0400 could not normally be
            // opened for writing again, and the process's umask would otherwise have a say in it.
            ASSERT_EQ(::chmod(QFile::encodeName(keyFile()).constData(), c.mode), 0);
        }
        // Lives for one round of the loop and then puts back the fixture's unset state, so no case
        // inherits a key.
        const ScopedVariable variable("MARLET_GEOCODER_KEY", c.variable);

        StderrCapture capture;
        const QByteArray read = platform::readServiceKey();
        // Ends the capture before the lookup runs, so that just what readServiceKey wrote is
        // counted as a warning.
        const QByteArray warnings = capture.finish();

        service.clearRequests();
        EXPECT_EQ(lookUp(service.baseAddress(), read), reykjavikLine);
        const std::vector<RecordedRequest> requests = service.requests();
        ASSERT_EQ(requests.size(), 1u);
        // The whole target is compared, so a case without a key also proves that no empty "&key="
        // is left at the end.
        EXPECT_EQ(requests[0].target, reykjavikTarget + c.query);

        if (c.warned) {
            // One newline, at the very end, means exactly one line. It must name the file and the
            // remedy but not the key found in it.
            EXPECT_EQ(warnings.count('\n'), 1) << warnings.toStdString();
            EXPECT_TRUE(warnings.endsWith('\n'));
            EXPECT_TRUE(warnings.contains(QFile::encodeName(keyFile()))) << warnings.toStdString();
            EXPECT_TRUE(warnings.contains("chmod 600")) << warnings.toStdString();
            EXPECT_FALSE(showsKey(warnings, "AIzaFile"));
        } else {
            EXPECT_EQ(warnings, QByteArray());
        }
    }
}

TEST_F(KeySources, SomethingElseAtTheKeysPlaceIsNoKeyAndSaysSo)
{
    // Puts a folder where the key file belongs. The fixture has unset the variable, so nothing
    // else could supply a key.
    ASSERT_TRUE(QDir(config_.path()).mkpath(QStringLiteral("marlet/key")));
    StderrCapture capture;
    EXPECT_EQ(platform::readServiceKey(), QByteArray());
    const QByteArray warnings = capture.finish();
    EXPECT_EQ(warnings.count('\n'), 1) << warnings.toStdString();
    EXPECT_TRUE(warnings.contains(QFile::encodeName(keyFile())));
}

// A plain-HTTP service elsewhere never gets the key: the lookup fails before any request. The fake
// service stands as the proxy here, so any request that went out would reach it, and nothing
// leaves the machine.
TEST(KeyOverPlainHttp, ElsewhereIsRefusedBeforeAnyRequest)
{
    FakeGeocoder proxy;
    // Declared after the proxy, so it is destroyed first and the environment no longer names the
    // proxy when that goes away.
    const ScopedVariable httpProxy("http_proxy", proxy.baseAddress());
    const ScopedVariable noProxy("no_proxy", std::nullopt);
    const ScopedVariable noProxyUpper("NO_PROXY", std::nullopt);
    // The proxy is in use: a lookup without a key reaches it.
    EXPECT_EQ(lookUp("http://127.0.0.1:1"), reykjavikLine);
    ASSERT_EQ(proxy.requests().size(), 1u);

    // The last two begin with a loopback address but name another host, so a check of the
    // beginning alone would send the key there.
    for (const QByteArray &base :
         {QByteArray("http://maps.googleapis.com"), QByteArray("http://127.0.0.1.example.org:80"),
          QByteArray("http://127.0.0.1@geocoder.example.org")}) {
        SCOPED_TRACE(base.toStdString());
        EXPECT_EQ(lookUp(base, key), keyRefusedLine);
    }
    // Still the one request from the lookup without a key: none of the three with a key reached
    // the proxy.
    EXPECT_EQ(proxy.requests().size(), 1u);
}

// A plain-HTTP service on loopback may have the key, but cannot pass it on in the clear.
TEST(KeyOverPlainHttp, ARedirectAwayFromLoopbackIsRefused)
{
    FakeGeocoder proxy;
    const ScopedVariable httpProxy("http_proxy", proxy.baseAddress());
    const ScopedVariable noProxy("no_proxy", std::nullopt);
    const ScopedVariable noProxyUpper("NO_PROXY", std::nullopt);
    proxy.setHandler([](const QByteArray &requested) {
        FakeReply reply;
        reply.status = 302;
        reply.headers.push_back(
            {"Location", "http://192.0.2.1" + requested.mid(requested.indexOf("/maps/"))});
        return reply;
    });
    EXPECT_EQ(lookUp("http://127.0.0.1:1", key), keyRefusedLine);
    const std::vector<RecordedRequest> requests = proxy.requests();
    ASSERT_EQ(requests.size(), 1u); // the first request only; the redirect's never went out
    EXPECT_EQ(requests[0].target, "http://127.0.0.1:1" + reykjavikTarget + "&key=" + key);
}

// Whatever goes wrong, the line names it without the key, even where the service or libcurl
// repeats the address it was asked for.
TEST(KeyedLookup, NoLineShowsTheKey)
{
    // Holds characters that change when escaped, so the raw key and "AIza%2BSecret%2FKey%3D1" are
    // different texts and both have to be kept out of the line.
    const QByteArray secret = "AIza+Secret/Key=1";
    const QByteArray escaped = text::percentEscapeBytes(secret);
    FakeGeocoder service;
    const QByteArray keyed = reykjavikTarget + "&key=" + escaped;
    auto withBody = [](int status, const QByteArray &body) {
        FakeReply reply;
        reply.status = status;
        reply.body = body;
        return reply;
    };
    auto redirect = [](const QByteArray &location) {
        FakeReply reply;
        reply.status = 302;
        reply.headers.push_back({"Location", location});
        return reply;
    };
    struct Case {
        const char *name;
        FakeReply reply;
        // Left empty where the wording is libcurl's own and can vary; then just the absence of the
        // key is checked.
        QString line;
    };
    // The key comes back by different routes: in the service's message, in a redirect's address,
    // in an error body and even as the postal code of a good answer, so a line that reports
    // success has to be scrubbed as well.
    const Case cases[] = {
        {"denied, the key repeated",
         withBody(200, R"({"status":"REQUEST_DENIED","error_message":"The provided API key is invalid: )" +
                           secret + R"("})"),
         QStringLiteral("Lookup failed (REQUEST_DENIED: The provided API key is invalid: [key]) <Lat:64.1466 "
                        "Lon:-21.9426>")},
        {"over the limit, the escaped key repeated in lower case",
         withBody(200, R"({"status":"OVER_QUERY_LIMIT","error_message":"key=)" + escaped.toLower() + R"("})"),
         QStringLiteral("Lookup failed (OVER_QUERY_LIMIT: key=[key]) <Lat:64.1466 Lon:-21.9426>")},
        {"the key as the postal code", FakeGeocoder::postalCode(QString::fromLatin1(secret)),
         QStringLiteral("[key] <Lat:64.1466 Lon:-21.9426>")},
        {"a redirect loop that keeps the key", redirect(keyed),
         QStringLiteral("Lookup failed (Maximum (5) redirects followed) <Lat:64.1466 Lon:-21.9426>")},
        {"a redirect to another scheme with the key", redirect("ftp://127.0.0.1:1" + keyed),
         QStringLiteral("Lookup failed (Protocol \"ftp\" not supported or disabled in libcurl) <Lat:64.1466 "
                        "Lon:-21.9426>")},
        {"a redirect to a closed port with the key", redirect("http://127.0.0.1:1" + keyed), QString()},
        {"HTTP 500 with the key in its body", withBody(500, secret),
         QStringLiteral("Lookup failed (HTTP 500) <Lat:64.1466 Lon:-21.9426>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        service.clearRequests();
        service.setDefaultReply(c.reply);
        const QString line = lookUp(service.baseAddress(), secret);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(line, c.line);
        }
        EXPECT_FALSE(showsKey(line.toUtf8(), secret)) << line.toStdString();
        // Fatal because the next line reads the first element. Redirects can add further requests,
        // so just the first is compared.
        ASSERT_FALSE(service.requests().empty());
        EXPECT_EQ(service.requests()[0].target, keyed); // the key did go out, to loopback
    }
}

// libcurl's own failure text names the host it could not reach; a redirect to a host named after
// the key puts the key into it. The line still shows "[key]".
TEST(KeyedLookup, LibcurlsOwnTextNeverShowsTheKey)
{
    // Letters and digits alone, so it can stand unescaped as part of a host name.
    const QByteArray secret = "AIvwSdVdedPgi1910";
    FakeGeocoder service;
    FakeReply reply;
    reply.status = 302;
    // A name under localhost means this machine, and nothing is expected to listen on port 1. The
    // connection fails there, and libcurl's message repeats the host name with the key in it.
    reply.headers.push_back({"Location", "http://" + secret + ".localhost:1/"});
    service.setDefaultReply(reply);
    const QString line = lookUp(service.baseAddress(), secret);
    // Compares the beginning only, as the rest of libcurl's message can vary. "[key]" in front of
    // ".localhost" shows that the name was scrubbed, not that the message was dropped.
    EXPECT_TRUE(line.startsWith(QStringLiteral("Lookup failed (Failed to connect to [key].localhost port 1")))
        << line.toStdString();
    EXPECT_FALSE(showsKey(line.toUtf8(), secret)) << line.toStdString();
    ASSERT_EQ(service.requests().size(), 1u);
}
