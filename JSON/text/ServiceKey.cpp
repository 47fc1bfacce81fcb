#include "text/ServiceKey.h"

#include "text/PercentEscape.h"

#include <QDir>

namespace marlet::text {

namespace {

struct UrlParts {
    QByteArray scheme; // lower case
    QByteArray host;   // lower case; an IPv6 address keeps its brackets
};

// Just enough of a URL to tell where it goes. Whatever is unusual about a URL here makes it look
// less like loopback, never more: a backslash does not end the authority, and the host is what
// follows the last "@".
UrlParts partsOf(QByteArrayView url)
{
    UrlParts parts;
    const qsizetype schemeEnd = url.indexOf("://");
    if (schemeEnd <= 0)
        return parts;
    parts.scheme = url.first(schemeEnd).toByteArray().toLower();
    QByteArrayView authority = url.sliced(schemeEnd + 3);
    for (const char end : {'/', '?', '#'}) {
        const qsizetype at = authority.indexOf(end);
        if (at >= 0)
            authority = authority.first(at);
    }
    const qsizetype userEnd = authority.lastIndexOf('@');
    if (userEnd >= 0)
        authority = authority.sliced(userEnd + 1);
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        parts.host = (close < 0 ? authority : authority.first(close + 1)).toByteArray().toLower();
    } else {
        const qsizetype port = authority.indexOf(':');
        parts.host = (port < 0 ? authority : authority.first(port)).toByteArray().toLower();
    }
    return parts;
}

// Four decimal octets, the first 127; nothing else counts (no short or numeric forms).
bool isLoopbackIpv4(QByteArrayView text)
{
    int octets = 0;
    qsizetype from = 0;
    while (from <= text.size()) {
        qsizetype to = text.indexOf('.', from);
        if (to < 0)
            to = text.size();
        const QByteArrayView octet = text.sliced(from, to - from);
        if (octet.isEmpty() || octet.size() > 3)
            return false;
        int value = 0;
        for (const char c : octet) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255 || (octets == 0 && value != 127))
            return false;
        ++octets;
        from = to + 1;
    }
    return octets == 4;
}

bool isLoopbackHost(const QByteArray &host)
{
    return host == "localhost" || host == "[::1]" || isLoopbackIpv4(host);
}

} // namespace

QString keyFilePath(const QString &configHome, const QString &home)
{
    // A relative XDG_CONFIG_HOME is invalid and ignored, as the XDG base directory rules say.
    const QString base = QDir::isAbsolutePath(configHome) ? configHome : home + QStringLiteral("/.config");
    return base + QStringLiteral("/marlet/key");
}

QByteArray keyFromText(QByteArrayView text)
{
    const QByteArray trimmed = text.toByteArray().trimmed();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == '\n' || trimmed[i] == '\r')
            return trimmed.first(i).trimmed();
    }
    return trimmed;
}

bool keyFileIsPrivate(unsigned mode)
{
    return (mode & 077u) == 0;
}

bool keyMayTravel(QByteArrayView url)
{
    const UrlParts parts = partsOf(url);
    return parts.scheme == "https" || (parts.scheme == "http" && isLoopbackHost(parts.host));
}

bool keyMaySend(QByteArrayView first, QByteArrayView current, QByteArrayView peerAddress)
{
    if (!keyMayTravel(first))
        return false;
    const UrlParts to = partsOf(current);
    if (to.scheme == "https")
        return true;
    if (partsOf(first).scheme == "https")
        return false;
    return to.scheme == "http" && isLoopbackHost(to.host) && isLoopbackAddress(peerAddress);
}

bool isLoopbackUrl(QByteArrayView url)
{
    const UrlParts parts = partsOf(url);
    return (parts.scheme == "http" || parts.scheme == "https") && isLoopbackHost(parts.host);
}

bool isLoopbackAddress(QByteArrayView address)
{
    const QByteArray text = address.toByteArray().toLower();
    if (text == "::1")
        return true;
    if (text.startsWith("::ffff:"))
        return isLoopbackIpv4(QByteArrayView(text).sliced(7));
    return isLoopbackIpv4(text);
}

QString withoutKey(const QString &text, QByteArrayView key)
{
    if (key.isEmpty())
        return text;
    const QString mark = QStringLiteral("[key]");
    QString scrubbed = text;
    // The escaped form first: it is the longer one when they differ.
    scrubbed.replace(QString::fromLatin1(percentEscapeBytes(key)), mark, Qt::CaseInsensitive);
    scrubbed.replace(QString::fromUtf8(key), mark, Qt::CaseInsensitive);
    return scrubbed;
}

} // namespace marlet::text
