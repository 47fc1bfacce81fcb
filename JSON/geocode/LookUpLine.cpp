#include "geocode/LookUpLine.h"

#include "geocode/Reply.h"
#include "geocode/Request.h"

namespace marlet::geocode {

QString lookUpLine(const CoordinatePair &pair, const platform::FetchOptions &service)
{
    const QByteArray url = requestUrl(service.baseAddress, pair, service.key);
    const platform::FetchResult reply = platform::fetchUrl(url, service);
    const ReplyOutcome outcome =
        reply.ok ? walkReply(reply.body) : ReplyOutcome{ReplyOutcome::Kind::Failed, reply.failure};
    // The one place the key is taken out: whatever the line holds, from the service or from
    // libcurl, passes here.
    return finishedLine(outcome, pair, service.key);
}

} // namespace marlet::geocode
