/*
 * Builds the credit text and keeps one copy of it for the whole process. creditText depends only
 * on its argument. setServedCredits and servedCredits replace and copy the shared string under one
 * mutex, so a reader gets either the old text or the new one, whole.
 */
#include "Credits.h"

#include "GeoNamesCredit.h"

#include <mutex>

namespace geocoder::service {

namespace {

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
        // The position in the list decides the form: entry 0 stands as it is, later ones become "-
        // " items. The heading goes in before the first non-empty later entry, so {"A", "", "B"}
        // gives A, the heading, then "- B".
        if (i > 0 && out.find("Postal areas, each from its source:\n") == std::string::npos)
            out += "\nPostal areas, each from its source:\n";
        out += i == 0 ? paragraph : "- " + paragraph;
        shareAlike = shareAlike || (i > 0 && paragraph.find("BY-SA") != std::string::npos);
    }
    if (out.empty())
        // No index yet, or one that names no source: every index holds the dump's data.
        out = kGeoNamesCredit;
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
