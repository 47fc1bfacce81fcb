#pragma once
// The service's reply written by general JSON writers, to measure the service's own writer
// against: yajl's generator, as the service wrote replies before, and RapidJSON's Writer. Both
// write the same bytes as geocoder::service::writeResults (the benchmark checks it).

#include "PostalIndex.h"

#include <string>
#include <string_view>
#include <vector>

namespace bench {

// Nearest-centre answers only, as the service had no others then.
std::string writeResultsWithYajl(const std::vector<geocoder::Answer> &results);
// Every answer, area boxes included.
std::string writeResultsWithRapidJson(const std::vector<geocoder::Answer> &results);

// The text with its bytes that are not strictly valid UTF-8 replaced by U+FFFD, as the service
// did before its own writer; empty when the text is valid as it is.
std::string mendedUtf8(std::string_view text);

} // namespace bench
