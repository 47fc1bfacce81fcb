#pragma once
// `marlet-geocoder lookup`: answers whole files from the index. argv[0] is the verb.

namespace geocoder::lookup {

int lookupMain(int argc, char **argv);

} // namespace geocoder::lookup
