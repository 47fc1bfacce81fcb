// Lookups over HTTPS against a service of the tests' own, whose certificates come from an authority
// made here: the certificate and the host name are checked, a failed check names TLS, and the key
// never leaves HTTPS.
#include "FakeGeocoder.h"
#include "KeyedLookup.h"
#include "TestAuthority.h"
#include "TestPrinting.h"
#include "TlsFakeGeocoder.h"
#include "platform/BuildConfigForTests.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>

using namespace marlet;
using namespace marlet::test;

namespace {

const QByteArray key = "AIzaTls-Key_0123456789";

QString lookUp(const QByteArray &baseAddress, const QByteArray &withKey = {})
{
    platform::FetchOptions options = platform::FetchOptions::forService();
    options.connectTimeoutMs = 5'000;
    options.totalTimeoutMs = 10'000;
    return lookUpWith(options, baseAddress, withKey);
}

FakeReply redirectTo(const QByteArray &location)
{
    FakeReply reply;
    reply.status = 302;
    reply.body = "moved";
    reply.headers.push_back({"Location", location});
    return reply;
}

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char *name, const QByteArray &value) : name_(name)
    {
        if (qEnvironmentVariableIsSet(name))
            saved_ = qgetenv(name);
        qputenv(name, value);
    }
    ~ScopedVariable()
    {
        if (saved_)
            qputenv(name_, *saved_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    std::optional<QByteArray> saved_;
};

class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.isValid());
        platform::setCertificateAuthorityFileForTests(QFile::encodeName(authority_.certificateFile()));
    }
    void TearDown() override { platform::setCertificateAuthorityFileForTests({}); }

    QTemporaryDir folder_;
    TestAuthority authority_{folder_.path(), QStringLiteral("authority")};
    TestAuthority::Issued good_ = authority_.issue(QStringLiteral("good"), "127.0.0.1");
};

} // namespace

TEST_F(Tls, AGoodCertificateGivesThePostalCode)
{
    TlsFakeGeocoder service(good_.certificateFile, good_.keyFile);
    EXPECT_EQ(lookUp(service.baseAddress()), reykjavikLine);
    EXPECT_EQ(lookUp(service.baseAddress(), key), reykjavikLine);
    const std::vector<QByteArray> targets = service.targets();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0], reykjavikTarget);
    EXPECT_EQ(targets[1], reykjavikTarget + "&key=" + key);
}

// Each fault of the certificate stops the lookup before any request, with one line naming TLS in
// libcurl's words and nothing of the key.
TEST_F(Tls, ACertificateThatFailsVerificationGivesOneTlsLine)
{
    TestAuthority stranger(folder_.path(), QStringLiteral("stranger"));
    struct Case {
        const char *name;
        TestAuthority::Issued certificate;
        const char *reason; // a pattern for libcurl's words behind "TLS: "
    };
    const Case cases[] = {
        {"expired", authority_.issue(QStringLiteral("expired"), "127.0.0.1", -30, -1),
         "certificate has expired"},
        {"not yet valid", authority_.issue(QStringLiteral("early"), "127.0.0.1", 1, 30),
         "certificate is not yet valid"},
        {"another host's name", authority_.issue(QStringLiteral("elsewhere"), "geocoder.example.org"),
         "subject name .*'127\\.0\\.0\\.1'"},
        {"an unknown authority", stranger.issue(QStringLiteral("unknown"), "127.0.0.1"),
         "unable to get local issuer"},
    };
    static const QRegularExpression shape(
        QStringLiteral("^Lookup failed \\(TLS: ([^\\n]+)\\) <Lat:64\\.1466 Lon:-21\\.9426>$"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TlsFakeGeocoder service(c.certificate.certificateFile, c.certificate.keyFile);
        for (const QByteArray &withKey : {QByteArray(), key}) {
            const QString line = lookUp(service.baseAddress(), withKey);
            const QRegularExpressionMatch match = shape.match(line);
            ASSERT_TRUE(match.hasMatch()) << line.toStdString();
            EXPECT_TRUE(match.captured(1).contains(QRegularExpression(QString::fromUtf8(c.reason))))
                << line.toStdString();
            EXPECT_FALSE(line.contains(QString::fromLatin1(key), Qt::CaseInsensitive));
        }
        EXPECT_TRUE(service.targets().empty());
    }
}

// Only the build decides what TLS trusts: none of the variables that OpenSSL or the curl tool read
// makes the program trust another authority.
TEST_F(Tls, TheEnvironmentCannotNameAnotherAuthority)
{
    platform::setCertificateAuthorityFileForTests({}); // the system's store, as in the program
    TlsFakeGeocoder service(good_.certificateFile, good_.keyFile);
    const QByteArray file = QFile::encodeName(authority_.certificateFile());
    const ScopedVariable certFile("SSL_CERT_FILE", file);
    const ScopedVariable certDir("SSL_CERT_DIR", QFile::encodeName(folder_.path()));
    const ScopedVariable curlBundle("CURL_CA_BUNDLE", file);
    const QString line = lookUp(service.baseAddress(), key);
    EXPECT_TRUE(line.startsWith(QStringLiteral("Lookup failed (TLS: "))) << line.toStdString();
    EXPECT_TRUE(service.targets().empty());
}

// A redirect may not take the key from HTTPS to plain HTTP, even to loopback and even when the new
// address no longer shows it (a server can rewrite it); without a key the redirect is followed.
TEST_F(Tls, ARedirectNeverTakesTheKeyOffHttps)
{
    FakeGeocoder plain;
    TlsFakeGeocoder service(good_.certificateFile, good_.keyFile);
    struct Case {
        const char *name;
        QByteArray location;
        QByteArray withKey;
        QString line;
        std::size_t plainRequests;
    };
    const Case cases[] = {
        {"to plain HTTP with the key", plain.baseAddress() + reykjavikTarget + "&key=" + key, key,
         keyRefusedLine, 0},
        {"to plain HTTP without the key in it", plain.baseAddress() + reykjavikTarget, key, keyRefusedLine,
         0},
        {"to plain HTTP, no key at all", plain.baseAddress() + reykjavikTarget, QByteArray(), reykjavikLine,
         1},
        {"to another HTTPS address", "/moved" + reykjavikTarget + "&key=" + key, key, reykjavikLine, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plain.clearRequests();
        service.setHandler([&c](const QByteArray &requested) {
            return requested.startsWith("/maps/") ? redirectTo(c.location)
                                                  : FakeGeocoder::postalCode(QStringLiteral("101"));
        });
        EXPECT_EQ(lookUp(service.baseAddress(), c.withKey), c.line);
        EXPECT_EQ(plain.requests().size(), c.plainRequests);
    }
}
