// The About text of PF_Cmd_ABOUT. Kept apart from ACVEffectDescription.h, which the PiPL
// generator includes without the host SDK.
#pragma once

#include "ACVHostSDK.h"

// Writes "<name> v<version> b<build> (<platform>)", a carriage return and the effect's
// one-line description into out_data->return_msg (bounded, always terminated). Returns 0.
PF_Err writeAboutText(PF_OutData* out_data);
