#pragma once
// The credit for the data a service answers from, as each source's licence asks: the dump's
// (GeoNames, CC BY 4.0) and each postal-area source's, as the index stores them, and the
// share-alike note where an area source asks for one.

#include <string>
#include <string_view>
#include <vector>

namespace geocoder::service {

// The text for the credits an index holds (PostalIndex::credits()), one paragraph a source.
std::string creditText(const std::vector<std::string_view> &credits);

// What the "/" page and --help show: the credits of the index being served, set at start (and
// again when another index is loaded); before that, the dump's credit alone. Safe from many
// threads at once.
void setServedCredits(std::string text);
std::string servedCredits();

} // namespace geocoder::service
