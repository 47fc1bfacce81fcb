// Platform code that includes the controller: must not build (tests/layers/tests.cmake).
#include "MarletAppDelegate.h"
