// The one header through which the effect sees the host SDK. A build against the real SDK
// defines ACV_WITH_AE_SDK and puts the SDK's header folders on the include path; every
// other build uses the stand-in of platform/aesdk.
#pragma once

#if defined(ACV_WITH_AE_SDK)
#include "AEFX_SuiteHelper.h"
#include "AEGP_SuiteHandler.h"
#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_EffectCBSuites.h"
#include "AE_EffectGPUSuites.h"
#include "AE_GeneralPlug.h"
#include "SPBasic.h"
#else
#include "aesdk/aesdk.h"
#endif
