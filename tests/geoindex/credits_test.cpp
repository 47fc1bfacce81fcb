// The credit text the service shows for an index: each source's paragraph, and the share-alike
// note exactly when a source under CC BY-SA is in it.
#include "Credits.h"

#include <gtest/gtest.h>

namespace {

TEST(Credits, EverySourceAndTheShareAlikeNoteWhereDue)
{
    using geocoder::service::creditText;
    const std::string geonames = "Postal-code data: GeoNames (geonames.org), CC BY 4.0";
    const std::string plain = creditText({geonames, "Postal areas: ABS, CC BY 2.5 AU"});
    EXPECT_NE(plain.find(geonames), std::string::npos);
    EXPECT_NE(plain.find("- Postal areas: ABS, CC BY 2.5 AU"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("Share-alike"), std::string::npos) << plain;

    const std::string shared =
        creditText({geonames, "Postal areas: ABS, CC BY 2.5 AU", "Postcode districts, CC BY-SA 3.0"});
    EXPECT_NE(shared.find("- Postcode districts, CC BY-SA 3.0"), std::string::npos) << shared;
    EXPECT_NE(shared.find("Share-alike: this index holds postal areas under CC BY-SA 3.0"), std::string::npos)
        << shared;

    // No credits stored (an index from before): the dump's credit all the same.
    EXPECT_NE(creditText({}).find("GeoNames (geonames.org), CC BY 4.0"), std::string::npos);
    EXPECT_NE(creditText({}).find("Contains Royal Mail data"), std::string::npos);

    geocoder::service::setServedCredits(shared);
    EXPECT_EQ(geocoder::service::servedCredits(), shared);
}

} // namespace
