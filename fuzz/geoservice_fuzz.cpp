// The local geocoding service's request side: any target, routed with a stand-in index. Holds the
// service to: a known status, a point only within range, and every JSON reply strictly valid
// UTF-8 that yajl parses, whatever bytes the target quoted into its error message.
#include "Check.h"
#include "Query.h"
#include "Routing.h"

#include <yajl/yajl_tree.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Unicode's table of well-formed byte sequences, written plainly.
bool wellFormedUtf8(const std::string &text)
{
    // Unsigned bytes are needed for the range tests: as plain char, 0xC2 could be negative and
    // match none of them.
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned b = s[i];
        // The bounds test comes first, so a sequence cut short by the end of the text fails
        // instead of being read past it: for the single byte 0xE2, in(1, ...) finds 0 + 1 < 1
        // false.
        auto in = [&](std::size_t k, unsigned lo, unsigned hi) {
            return i + k < n && s[i + k] >= lo && s[i + k] <= hi;
        };
        // The lead byte narrows what the second may be. After 0xE0 and 0xF0 this shuts out
        // overlong forms, after 0xED surrogates (ED A0 80 would be U+D800), and after 0xF4 values
        // above U+10FFFF. Stray continuation bytes and the leads C0, C1 and F5 upwards match no
        // branch.
        if (b <= 0x7F)
            i += 1;
        else if (b >= 0xC2 && b <= 0xDF && in(1, 0x80, 0xBF))
            i += 2;
        else if (b == 0xE0 && in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF))
            i += 3;
        else if (((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) && in(1, 0x80, 0xBF) &&
                 in(2, 0x80, 0xBF))
            i += 3;
        else if (b == 0xED && in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF))
            i += 3;
        else if (b == 0xF0 && in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else if (b >= 0xF1 && b <= 0xF3 && in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else if (b == 0xF4 && in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF))
            i += 4;
        else
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char *const methods[] = {"GET", "HEAD", "POST", "OPTIONS"};
    // The first byte only picks the method: 5 % 4 = 1 gives HEAD.
    const char *method = methods[data[0] % 4];
    // Built with its length, so NUL bytes stay in the target; an input of one byte gives an empty
    // target.
    const std::string target(reinterpret_cast<const char *>(data + 1), size - 1);

    bool asked = false;
    const geocoder::service::AnswerFunction answer = [&asked](double latitude, double longitude,
                                                              std::size_t limit) {
        FUZZ_CHECK(limit == geocoder::service::kResultsPerReply);
        FUZZ_CHECK(std::isfinite(latitude) && std::fabs(latitude) <= 90);
        FUZZ_CHECK(std::isfinite(longitude) && std::fabs(longitude) <= 180);
        asked = true;
        // With no answers to give, a lookup that was reached has to be reported as ZERO_RESULTS
        // below.
        return std::vector<geocoder::Answer>{};
    };
    const geocoder::service::Response response = geocoder::service::route({method, target}, answer);
    FUZZ_CHECK(response.status == 200 || response.status == 404 || response.status == 405 ||
               response.status == 414);
    // This holds one way only: a 200 that never asked for an answer passes too.
    FUZZ_CHECK(!asked || response.status == 200);
    if (response.contentType.rfind("application/json", 0) == 0) {
        FUZZ_CHECK(wellFormedUtf8(response.body));
        char error[128];
        yajl_val tree = yajl_tree_parse(response.body.c_str(), error, sizeof error);
        FUZZ_CHECK(tree != nullptr);
        const char *statusPath[] = {"status", nullptr};
        const yajl_val status = yajl_tree_get(tree, statusPath, yajl_t_string);
        FUZZ_CHECK(status != nullptr);
        // The view points into the tree, so it is compared before the tree is freed.
        const std::string_view statusText = YAJL_GET_STRING(status);
        FUZZ_CHECK(asked ? statusText == "ZERO_RESULTS" : statusText == "INVALID_REQUEST");
        yajl_tree_free(tree);
    }

    // Without a question mark the whole target goes to the parser, so it is also exercised on
    // targets that have no query part.
    const std::size_t question = target.find('?');
    const geocoder::Expected<geocoder::service::LatLng> query = geocoder::service::parseLatLngQuery(
        question == std::string::npos ? target : target.substr(question + 1));
    if (query)
        FUZZ_CHECK(std::fabs(query->latitude) <= 90 && std::fabs(query->longitude) <= 180 &&
                   query.error().empty());
    else
        FUZZ_CHECK(!query.error().empty());
    // Decoding may refuse the target but must not lengthen it: %41 goes from three bytes to one.
    const auto decoded = geocoder::service::percentDecode(target);
    FUZZ_CHECK(!decoded || decoded->size() <= target.size());
    return 0;
}
