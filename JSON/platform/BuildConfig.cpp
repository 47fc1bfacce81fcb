#include "platform/BuildConfig.h"

#ifndef MARLET_GEOCODER_URL
#error "MARLET_GEOCODER_URL must be defined by the build"
#endif

const char *marlet::platform::geocoderBaseAddress()
{
    return MARLET_GEOCODER_URL;
}
