#pragma once
// Where an installed program finds the index that `make install` and the packages put beside it.

#include <string>

namespace geocoder {

// BIN/../share/marlet/postal-codes.index for the running program's BIN folder; empty when the
// program's own path cannot be read.
std::string installedIndexPath();

} // namespace geocoder
