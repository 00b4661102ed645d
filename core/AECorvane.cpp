// placeholder: EffectMain comes with the entry point work.
#include "ACVHostSDK.h"
extern "C" __attribute__((visibility("default"))) PF_Err EffectMain(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef*[], PF_LayerDef*, void*) { return PF_Err_NONE; }
