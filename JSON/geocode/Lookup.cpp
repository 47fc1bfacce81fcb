// The controller's reverse-geocoding operations: the lookup, the append, the single lookup.
#include "MarletAppDelegate.h"

#include "geocode/Reply.h"
#include "geocode/Request.h"
#include "geocode/Results.h"
#include "platform/Fetch.h"
#include "platform/Log.h"
#include "platform/UiThread.h"
#include "platform/Widgets.h"
#include "platform/Worker.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace marlet;

QString MarletAppDelegate::parseJSON(const CoordinatePair &dictionary) const
{
    const QByteArray url = geocode::requestUrl(options_.geocoder.baseAddress, dictionary);
    const platform::FetchResult reply = platform::fetchUrl(url, options_.geocoder);
    if (!reply.ok)
        return geocode::resultLine({geocode::ReplyOutcome::Kind::Failed, reply.failure}, dictionary);
    return geocode::resultLine(geocode::walkReply(reply.body), dictionary);
}

void MarletAppDelegate::parseJSONAdder(const CoordinatePair &dictionary)
{
    const QString postal = parseJSON(dictionary);
    // Read, join, log and set as one step, so overlapping lookups never lose a line.
    // The field's copy of the text grows by the line and its UTF-8 is logged whole, so the step
    // costs the same at the ten-thousandth line as at the first.
    platform::onUiThread([&] { platform::appendResultsTail(zipcodes_, geocode::appendedTail(postal), platform::logUtf8); });
}

void MarletAppDelegate::parseIndividual(QPushButton *button)
{
    if (button)
        button->setChecked(false);
    platform::setResultsText(zipcodes_, geocode::singleLookupStart());
    CoordinatePair dictionaryCoord;
    dictionaryCoord.latitude = latitudeText_ ? latitudeText_->text() : QString();
    dictionaryCoord.longitude = longitudeText_ ? longitudeText_->text() : QString();
    // Without a thread there is no lookup; the field keeps its cleared text.
    platform::startWorker([this, dictionaryCoord] { parseJSONAdder(dictionaryCoord); });
}
