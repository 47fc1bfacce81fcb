// The controller's reverse-geocoding operations: the lookup, the append, the single lookup.
#include "MarletAppDelegate.h"

#include "geocode/Reply.h"
#include "geocode/Request.h"
#include "geocode/Results.h"
#include "geocode/ServiceKey.h"
#include "platform/Fetch.h"
#include "platform/Log.h"
#include "platform/UiThread.h"
#include "platform/Widgets.h"
#include "platform/Worker.h"

using namespace marlet;

QString MarletAppDelegate::parseJSON(const CoordinatePair &dictionary) const
{
    const platform::FetchOptions &service = options_.geocoder;
    const QByteArray url = geocode::requestUrl(service.baseAddress, dictionary, service.key);
    const platform::FetchResult reply = platform::fetchUrl(url, service);
    if (!reply.ok)
        return geocode::resultLine({geocode::ReplyOutcome::Kind::Failed, reply.failure}, dictionary);
    geocode::ReplyOutcome outcome = geocode::walkReply(reply.body);
    // A service may echo the key in its message; the line, the log and marlet.txt never show it.
    outcome.text = geocode::withoutKey(outcome.text, service.key);
    return geocode::resultLine(outcome, dictionary);
}

void MarletAppDelegate::parseJSONAdder(const CoordinatePair &dictionary)
{
    const QString postal = parseJSON(dictionary);
    // Read, join, log and set as one step, so overlapping lookups never lose a line. The field's
    // copy of the text grows by the line, so nothing of the step grows with the text but the log
    // entry, which holds the whole text.
    platform::onUiThread(
        [&] { zipcodes_.appendTail(geocode::appendedTail(postal), platform::writeLogEntry); });
}

void MarletAppDelegate::parseIndividual(QPushButton *button)
{
    platform::setButtonOff(button);
    zipcodes_.setText(geocode::singleLookupStart());
    CoordinatePair dictionaryCoord;
    dictionaryCoord.latitude = platform::lineText(latitudeText_);
    dictionaryCoord.longitude = platform::lineText(longitudeText_);
    // Without a thread there is no lookup; the field keeps its cleared text.
    platform::startWorker([this, dictionaryCoord] { parseJSONAdder(dictionaryCoord); });
}
