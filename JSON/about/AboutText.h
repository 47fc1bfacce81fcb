#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// What Help > About Marlet says: the program, its licence, and where its postal codes come from,
// with the credit that the local service's data asks for.
namespace marlet::about {

// Whether the service at this base address is one on this machine (a loopback host): the local
// service, whose front page carries the credits of the data in its index. Nothing else is asked.
bool asksServiceForCredits(QByteArrayView baseAddress);

// The credits from the service's front page (text/plain, UTF-8): the page without its first
// paragraph when that one only introduces the service itself ("marlet-geocoder: ..."). Nothing
// when the page is no text or is too long to be credits.
std::optional<QString> creditsFromPage(QByteArrayView page);

// Where the data part of the text stands while the panel is up.
struct DataCredits {
    enum class State {
        NotAsked, // a service elsewhere (Google's): no local data to credit
        Asking,   // the local service has been asked and has not answered yet
        Given,    // `text` holds its credits
        Missing,  // it could not be reached, or gave no credits; `text` says why
    };
    State state = State::NotAsked;
    QString text;
};

// The panel's whole text, plain: name and version, what the program does, the licence, the
// service, and the data's credits.
QString aboutText(const QString &version, QByteArrayView baseAddress, const DataCredits &credits);

} // namespace marlet::about
