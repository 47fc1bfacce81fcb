// The append rule: a line feed, then the line exactly as it came.
#include "PureHelpers.h"
#include "geocode/Results.h"

#include <gtest/gtest.h>

using namespace marlet::geocode;
using marlet::test::appendedResults;

TEST(AppendedResults, Table)
{
    struct Case {
        QString text;
        QString line;
        QString joined;
    };
    // The row with an empty line still gains its line feed: "typed" becomes "typed\n".
    const Case cases[] = {
        {batchStart(), QStringLiteral("101 <Lat:1 Lon:2>"), QStringLiteral("\n101 <Lat:1 Lon:2>")},
        {singleLookupStart(), QStringLiteral("101 <Lat:1 Lon:2>"), QStringLiteral(" \n101 <Lat:1 Lon:2>")},
        {QStringLiteral("\na\nb"), QStringLiteral("c"), QStringLiteral("\na\nb\nc")},
        {QStringLiteral("typed"), QString(), QStringLiteral("typed\n")},
        {QStringLiteral("100%"), QStringLiteral("50%d %@ %1 %% <Lat:%2 Lon:%n>"),
         QStringLiteral("100%\n50%d %@ %1 %% <Lat:%2 Lon:%n>")},
    };
    // The last row puts percent signs and placeholders such as %1, %@ and %n on both sides of the
    // join; passing either text through a printf-style format or QString::arg could alter them,
    // and the comparison would then fail.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.joined.toStdString());
        EXPECT_EQ(appendedResults(c.text, c.line), c.joined);
    }
}
