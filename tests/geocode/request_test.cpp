// The request text: the fixed template behind the base address, each coordinate escaped on its own.
#include "geocode/Request.h"

#include <QList>

#include <gtest/gtest.h>

using namespace marlet;
using namespace marlet::geocode;

namespace {

const QByteArray base = "http://127.0.0.1:8080";

CoordinatePair pair(const QString &latitude, const QString &longitude)
{
    return CoordinatePair{latitude, longitude};
}

} // namespace

TEST(RequestUrl, TemplateBehindTheBaseAddress)
{
    EXPECT_EQ(requestUrl(base, pair(QStringLiteral("64.1466"), QStringLiteral("-21.9426"))),
              base + "/maps/api/geocode/json?latlng=64.1466,-21.9426&sensor=true");
    EXPECT_EQ(requestUrl("https://maps.googleapis.com", pair(QString(), QString())),
              QByteArray("https://maps.googleapis.com/maps/api/geocode/json?latlng=,&sensor=true"));
}

TEST(PercentEscape, Table)
{
    struct Case {
        QString text;
        QByteArray escaped;
    };
    const Case cases[] = {
        {QStringLiteral("64.1466"), "64.1466"},
        {QStringLiteral("-21.9426"), "-21.9426"},
        {QStringLiteral(" 64.1466"), "%2064.1466"},
        {QStringLiteral("64.1466 "), "64.1466%20"},
        {QStringLiteral("Az09-._~"), "Az09-._~"},
        {QStringLiteral("\u00E9"), "%C3%A9"},                  // two-byte form, uppercase hex
        {QStringLiteral("\u3012"), "%E3%80%92"},               // three bytes
        {QString::fromUcs4(U"\U0001F600", 1), "%F0%9F%98%80"}, // a surrogate pair, four bytes
        {QStringLiteral("&"), "%26"},
        {QStringLiteral("="), "%3D"},
        {QStringLiteral("#"), "%23"},
        {QStringLiteral("?"), "%3F"},
        {QStringLiteral("%"), "%25"},
        {QStringLiteral("%20"), "%2520"},
        {QStringLiteral("+"), "%2B"},
        {QStringLiteral(","), "%2C"},
        {QStringLiteral("/"), "%2F"},
        {QStringLiteral("\t"), "%09"},
        {QStringLiteral("\r"), "%0D"},
        {QStringLiteral("\n"), "%0A"},
        {QStringLiteral("1&sensor=false#x"), "1%26sensor%3Dfalse%23x"},
        {QString(), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(percentEscape(c.text), c.escaped);
    }
}

// Whatever the texts hold, the query keeps exactly its two parameters, latlng with one comma, and
// the URL holds nothing that ends or splits it.
TEST(RequestUrl, NoTextAddsOrChangesAQueryParameter)
{
    const QString hostile[] = {
        QStringLiteral("1&sensor=false"), QStringLiteral("1#frag"),
        QStringLiteral("1?x=2"),          QStringLiteral("1,2"),
        QStringLiteral("1%26x%3D2"),      QStringLiteral("a+b=c"),
        QStringLiteral("1\r\nHost: x"),   QStringLiteral("../../x"),
        QStringLiteral(" \t\u00A0"),
    };
    for (const QString &latitude : hostile) {
        SCOPED_TRACE(latitude.toStdString());
        const QByteArray url = requestUrl(base, pair(latitude, latitude));
        ASSERT_TRUE(url.startsWith(base + "/maps/api/geocode/json?"));
        for (const char forbidden : {'#', ' ', '\t', '\r', '\n', '+'})
            EXPECT_EQ(url.indexOf(forbidden), -1) << forbidden;
        for (const char c : url)
            EXPECT_TRUE(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
        const QList<QByteArray> parameters = url.mid(url.indexOf('?') + 1).split('&');
        ASSERT_EQ(parameters.size(), 2);
        EXPECT_TRUE(parameters[0].startsWith("latlng="));
        EXPECT_EQ(parameters[0].count('='), 1);
        EXPECT_EQ(parameters[0].count(','), 1);
        EXPECT_EQ(parameters[1], QByteArray("sensor=true"));
        EXPECT_EQ(url.count('?'), 1);
    }
}

// A key goes last, escaped like a coordinate text, so no key can add to or change the query; no key
// leaves the request exactly as it is without one.
TEST(RequestUrl, KeyBehindTheTemplate)
{
    const CoordinatePair where = pair(QStringLiteral("64.1466"), QStringLiteral("-21.9426"));
    const QByteArray plain = base + "/maps/api/geocode/json?latlng=64.1466,-21.9426&sensor=true";
    EXPECT_EQ(requestUrl(base, where, {}), plain);
    EXPECT_EQ(requestUrl(base, where, ""), plain);
    EXPECT_EQ(requestUrl(base, where, "AIzaSy-K_e.y~9"), plain + "&key=AIzaSy-K_e.y~9");
    EXPECT_EQ(requestUrl(base, where, "a&sensor=false#x y"), plain + "&key=a%26sensor%3Dfalse%23x%20y");
    EXPECT_EQ(requestUrl(base, where, "\xC3\xA9\xFF"), plain + "&key=%C3%A9%FF"); // bytes as they are
}
