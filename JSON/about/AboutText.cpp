/*
 * Composes the About panel's text and extracts the data credits from a service's front page. The
 * base address decides whether the service is asked at all; the page's body then goes through
 * creditsFromPage, and the outcome comes back to aboutText as a DataCredits value. The functions
 * keep no state, so the panel can call them from the UI thread and from its worker.
 */
#include "about/AboutText.h"

#include "text/ServiceKey.h"
#include "text/Utf8.h"

#include <QStringList>

namespace marlet::about {

namespace {

constexpr qsizetype maxPageBytes = 64 * 1024;

bool isGoogle(QByteArrayView baseAddress)
{
    const QByteArray lower = baseAddress.toByteArray().toLower();
    // The host must end there or be followed by a slash or a colon, so a longer host name that
    // merely begins the same way does not match.
    return lower == "https://maps.googleapis.com" || lower.startsWith("https://maps.googleapis.com/") ||
           lower.startsWith("https://maps.googleapis.com:");
}

// Lines longer than this are wrapped at their last space before it: the panel keeps the text's
// own line breaks, so one long line would make it wider than the screen.
constexpr qsizetype maxLineLength = 100;

QString wrapped(const QString &text)
{
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        while (line.size() > maxLineLength) {
            // The search runs backwards from index 100, so a space exactly there still leaves a
            // full line of 100 characters.
            qsizetype cut = line.lastIndexOf(QLatin1Char(' '), maxLineLength);
            // Without a space the result is -1, and mid(-1) would return the whole line again and
            // never end the loop. A 250-character word becomes pieces of 100, 100 and 50.
            if (cut <= 0)
                cut = maxLineLength;
            lines << line.left(cut);
            // Trimming removes the space at the cut, so the next line does not begin with it.
            line = line.mid(cut).trimmed();
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

bool asksServiceForCredits(QByteArrayView baseAddress)
{
    return text::isLoopbackUrl(baseAddress);
}

std::optional<QString> creditsFromPage(QByteArrayView page)
{
    // The encoding is checked first because fromUtf8 would quietly put replacement characters in
    // place of malformed bytes.
    if (page.size() > maxPageBytes || !text::isValidUtf8(page.data(), static_cast<std::size_t>(page.size())))
        return std::nullopt;
    // Line ends are unified first, or the search for a blank line below would miss one written
    // with CR LF.
    QString credits = QString::fromUtf8(page).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    if (credits.startsWith(QStringLiteral("marlet-geocoder:"))) {
        const qsizetype paragraphEnd = credits.indexOf(QStringLiteral("\n\n"));
        // An introduction with no blank line after it is the whole page, which leaves nothing to
        // credit and ends in nullopt below.
        credits = paragraphEnd < 0 ? QString() : credits.mid(paragraphEnd + 2);
    }
    credits = credits.trimmed();
    if (credits.isEmpty())
        return std::nullopt;
    return wrapped(credits);
}

QString aboutText(const QString &version, QByteArrayView baseAddress, const DataCredits &credits)
{
    const QString address = QString::fromUtf8(baseAddress);
    QString text = QStringLiteral("Marlet %1\n"
                                  "Finds the postal code of geographic coordinates.\n"
                                  "\n"
                                  "Licensed under the Apache License, Version 2.0\n"
                                  "(https://www.apache.org/licenses/LICENSE-2.0).\n"
                                  "\n")
                       .arg(version);
    switch (credits.state) {
    case DataCredits::State::NotAsked:
        if (isGoogle(baseAddress))
            return text + QStringLiteral("Postal codes from Google's Geocoding API (%1).").arg(address);
        return text + QStringLiteral("Postal codes from the geocoding service at %1.").arg(address);
    case DataCredits::State::Asking:
        return text + QStringLiteral("Postal codes from the local geocoding service at %1.\n"
                                     "Asking it for the credits of its data…")
                          .arg(address);
    case DataCredits::State::Given:
        // The credits are appended, not passed through arg, so a percent sign followed by a digit
        // in them stays as it is.
        return text +
               QStringLiteral("Postal codes from the local geocoding service at %1.\n\n").arg(address) +
               credits.text;
    case DataCredits::State::Missing:
        break;
    }
    // Both values go into one arg call, which fills the places in a single pass: a %2 inside the
    // address is not taken for the second place.
    return text + QStringLiteral("Postal codes from the local geocoding service at %1.\n"
                                 "The service could not be asked for the credits of its data (%2).")
                      .arg(address, credits.text);
}

} // namespace marlet::about
