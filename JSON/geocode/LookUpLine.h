#pragma once

#include "geocode/CoordinatePair.h"
#include "platform/Fetch.h"

#include <QString>

namespace marlet::geocode {

// One lookup from end to end, on the calling thread: the request for the pair, the fetch from the
// service, the reply's walk, and the result line made of them. The line is finished: no text in
// it shows the service's key (finishedLine), so it can go to the results, the log and marlet.txt
// as it is.
QString lookUpLine(const CoordinatePair &pair, const platform::FetchOptions &service);

} // namespace marlet::geocode
