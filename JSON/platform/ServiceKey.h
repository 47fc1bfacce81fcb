#pragma once

#include <QByteArray>

namespace marlet::platform {

// The user's key for the geocoding service: MARLET_GEOCODER_KEY when it holds one, else the key
// file ($XDG_CONFIG_HOME/marlet/key, by default ~/.config/marlet/key); empty when there is none.
// A key file that other users can read, or that cannot be read, is ignored with one warning on
// standard error. The program reads it once, at start.
QByteArray readServiceKey();

} // namespace marlet::platform
