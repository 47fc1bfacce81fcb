#include "Credits.h"

#include <mutex>

namespace geocoder::service {

namespace {

// The dump's credit as an index without any stores it first.
const char kGeoNames[] = "Postal-code data: GeoNames (geonames.org), CC BY 4.0\n"
                         "(https://creativecommons.org/licenses/by/4.0/). The data was changed: filtered,\n"
                         "merged and indexed.\n"
                         "\n"
                         "United Kingdom data:\n"
                         "Contains Royal Mail data \u00a9 Royal Mail copyright and database right\n"
                         "Contains National Statistics data \u00a9 Crown copyright and database right\n";

std::mutex servedLock;
std::string &served()
{
    static std::string text = creditText({});
    return text;
}

} // namespace

std::string creditText(const std::vector<std::string_view> &credits)
{
    std::string out;
    bool shareAlike = false;
    for (std::size_t i = 0; i < credits.size(); ++i) {
        std::string paragraph(credits[i]);
        if (paragraph.empty())
            continue;
        if (paragraph.back() != '\n')
            paragraph += '\n';
        if (i > 0 && out.find("Postal areas, each from its source:\n") == std::string::npos)
            out += "\nPostal areas, each from its source:\n";
        out += i == 0 ? paragraph : "- " + paragraph;
        shareAlike = shareAlike || (i > 0 && paragraph.find("BY-SA") != std::string::npos);
    }
    if (out.empty())
        out = kGeoNames;
    if (shareAlike)
        out += "\nShare-alike: this index holds postal areas under CC BY-SA 3.0, so the index is an\n"
               "adaptation of them and is shared under CC BY-SA 3.0\n"
               "(https://creativecommons.org/licenses/by-sa/3.0/) with the credit above.\n";
    out += "\nAnswers: inside a postal area, that area's code; elsewhere the nearest postal codes'\n"
           "centres, which are approximate.\n";
    return out;
}

void setServedCredits(std::string text)
{
    const std::lock_guard<std::mutex> hold(servedLock);
    served() = std::move(text);
}

std::string servedCredits()
{
    const std::lock_guard<std::mutex> hold(servedLock);
    return served();
}

} // namespace geocoder::service
