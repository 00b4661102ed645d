// The Windows configuration's build constants.
#include "ACVEffectDescription.h"

extern const int kACVBuildNumber = 43;
extern const char kACVPlatformName[] = "Windows";
