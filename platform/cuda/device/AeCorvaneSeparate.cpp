// ae_corvane with one rounding per operation, for a CPU without FMA instructions.
#define AE_CORVANE_BUILD separate
#define AE_CORVANE_SYMBOL corvane_cudart_ae_corvane_separate
#define AE_CORVANE_KERNEL kAeCorvaneSeparate
#include "AeCorvaneBuild.inc"
