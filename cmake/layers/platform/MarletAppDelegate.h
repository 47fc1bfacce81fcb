// Stands in for the controller's "MarletAppDelegate.h" in the platform layer, which the layers above use and
// never the other way round.
#pragma once
#error "the platform layer must not include the controller or the start (CONTRIBUTING.md, Layers)"
