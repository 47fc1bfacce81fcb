// The controller's reverse-geocoding operations: the lookup, the append, the single lookup.
#include "MarletAppDelegate.h"

#include "geocode/LookUpLine.h"
#include "geocode/Results.h"
#include "platform/Log.h"
#include "platform/UiThread.h"
#include "platform/Widgets.h"
#include "platform/Worker.h"

using namespace marlet;

QString MarletAppDelegate::parseJSON(const CoordinatePair &dictionary) const
{
    return geocode::lookUpLine(dictionary, options_.geocoder);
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
