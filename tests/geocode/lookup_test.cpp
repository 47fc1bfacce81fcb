// The lookup as a function of its own, without a controller or a window: whatever the service
// sends, the finished line never shows the key.
#include "FakeGeocoder.h"
#include "KeyedLookup.h"
#include "TestPrinting.h"

#include <QString>

#include <gtest/gtest.h>

using namespace marlet;
using namespace marlet::test;

namespace {

const QByteArray secret = "AIza+Lookup/Key=42";

QString lookUp(const FakeGeocoder &service)
{
    return lookUpWith(platform::FetchOptions::forService(), service.baseAddress(), secret);
}

FakeReply withBody(const QByteArray &body)
{
    FakeReply reply;
    reply.body = body;
    return reply;
}

// The key in the forms a reply can carry it: as it is, percent-escaped in either case, and in
// JSON's own escapes, which the walk decodes back into the key.
QByteArray held(const char *around)
{
    QByteArray jsonEscaped;
    for (const char c : secret)
        jsonEscaped += QByteArray("\\u00") +
                       QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0');
    return QByteArray(around) + " " + secret + " " + text::percentEscapeBytes(secret).toLower() + " " +
           jsonEscaped + " " + around;
}

// A reply of the service's shape in which every string, member names aside, holds the key: any
// field a line takes from it, now or later, would bring the key along.
// With a postal code, the line is made of it; without one, of the status and the message.
QByteArray everyStringHoldsTheKey(const char *status, bool withPostalCode)
{
    const QByteArray component = R"({"long_name":")" + held("long") + R"(","short_name":")" + held("short") +
                                 R"(","types":[")" + (withPostalCode ? "postal_code" : "route") + R"(",")" +
                                 held("type") + R"("]})";
    const QByteArray locality = R"({"long_name":")" + held("locality") + R"(","short_name":")" + held("loc") +
                                R"(","types":["locality","political"]})";
    return R"({"plus_code":{"compound_code":")" + held("compound") + R"(","global_code":")" + held("global") +
           R"("},"results":[{"address_components":[)" + locality + "," + component +
           R"(],"formatted_address":")" + held("address") + R"(","place_id":")" + held("place") +
           R"(","types":["postal_code",")" + held("types") + R"("]}],"status":")" + status +
           R"(","error_message":")" + held("message") + R"("})";
}

} // namespace

TEST(LookUpLine, NoLineShowsTheKeyWhateverTheReplyHolds)
{
    // "REQUEST_DENIED: " and this make 291 characters: the cut at 300 falls inside the key.
    const QString cutReason = QString(275, QLatin1Char('x'));
    struct Case {
        const char *name;
        FakeReply reply;
        QString line; // exactly, when known
    };
    const Case cases[] = {
        {"every string of a found postal code", withBody(everyStringHoldsTheKey("OK", true)),
         QStringLiteral("long [key] [key] [key] long <Lat:64.1466 Lon:-21.9426>")},
        {"every string of an answer without one", withBody(everyStringHoldsTheKey("OK", false)),
         QStringLiteral("No postal code <Lat:64.1466 Lon:-21.9426>")},
        {"every string of a refusal", withBody(everyStringHoldsTheKey("REQUEST_DENIED", false)),
         QStringLiteral("Lookup failed (REQUEST_DENIED: message [key] [key] [key] message) <Lat:64.1466 "
                        "Lon:-21.9426>")},
        {"every string of a status nobody knows", withBody(everyStringHoldsTheKey(secret.constData(), false)),
         QString()},
        // The reason is cut at 300 characters, here inside the key: no piece of it may stay.
        {"a key across the reason's cut",
         withBody(R"({"results":[],"status":"REQUEST_DENIED","error_message":")" + cutReason.toLatin1() +
                  secret + secret + R"("})"),
         QString()},
        {"the key in a postal code of its own", FakeGeocoder::postalCode(QString::fromLatin1(secret)),
         QStringLiteral("[key] <Lat:64.1466 Lon:-21.9426>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeGeocoder service;
        service.setDefaultReply(c.reply);
        const QString line = lookUp(service);
        if (!c.line.isEmpty()) {
            EXPECT_EQ(line, c.line);
        }
        EXPECT_FALSE(showsKey(line.toUtf8(), secret)) << line.toStdString();
        // Not even the start of it, as a cut could leave.
        EXPECT_FALSE(line.contains(QStringLiteral("AIza"), Qt::CaseInsensitive)) << line.toStdString();
        ASSERT_EQ(service.requests().size(), 1u); // the key went out, to loopback
    }
}

// The coordinates are the user's own text; a key typed into them is no more shown than one sent.
TEST(LookUpLine, AKeyTypedAsACoordinateIsNotShownEither)
{
    FakeGeocoder service;
    platform::FetchOptions options = platform::FetchOptions::forService();
    options.baseAddress = service.baseAddress();
    options.key = secret;
    const QString line =
        geocode::lookUpLine({QString::fromLatin1(secret), QStringLiteral("-21.9426")}, options);
    EXPECT_EQ(line, QStringLiteral("101 <Lat:[key] Lon:-21.9426>"));
}
