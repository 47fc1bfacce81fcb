#pragma once

#include <cstddef>

// Text helpers that the reply walk and the CSV reading share.
namespace marlet::text {

// True when the bytes are strictly valid UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool isValidUtf8(const char *data, std::size_t size);

} // namespace marlet::text
