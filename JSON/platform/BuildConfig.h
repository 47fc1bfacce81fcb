#pragma once

namespace marlet::platform {

// The geocoding service's base address, fixed when the program is built.
const char *geocoderBaseAddress();

} // namespace marlet::platform
