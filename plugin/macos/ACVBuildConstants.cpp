// The macOS configuration's build constants.
#include "ACVEffectDescription.h"

extern const int kACVBuildNumber = 40;
extern const char kACVPlatformName[] = "macOS";
