#include "FakeGeocoder.h"
#include "TestWindow.h"

#include <gtest/gtest.h>

using namespace marlet;
using namespace marlet::test;

namespace {

MarletAppDelegate::Options optionsFor(const FakeGeocoder &service)
{
    MarletAppDelegate::Options options;
    options.geocoder.baseAddress = service.baseAddress();
    return options;
}

} // namespace

TEST(SingleLookup, OneLookupGivesBlankLineFeedAndTheLine)
{
    FakeGeocoder service;
    TestWindow w(optionsFor(service));
    w.lookUp(QStringLiteral("64.1466"), QStringLiteral("-21.9426"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.resultsText().size() > 1; }, 10'000));
    EXPECT_EQ(w.resultsText(), QStringLiteral(" \n101 <Lat:64.1466 Lon:-21.9426>"));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, QByteArray("/maps/api/geocode/json?latlng=64.1466,-21.9426&sensor=true"));
}
