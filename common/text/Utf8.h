#pragma once

#include <cstddef>

// The one strict UTF-8 check of the project: the reply walk and the CSV reading of the program,
// and the local service's dump reading and reply writing. Standard C++ only.
namespace marlet::text {

// The length of the strictly valid UTF-8 sequence that starts at `s` (1 for ASCII): no overlong
// forms, no surrogates, nothing past U+10FFFF. 0 when none starts there. `size` is at least 1.
std::size_t utf8SequenceLength(const unsigned char *s, std::size_t size);

// True when the bytes are strictly valid UTF-8 throughout.
bool isValidUtf8(const char *data, std::size_t size);

} // namespace marlet::text
