// ae_corvane as nvcc compiles it by default: multiplies fused with the adds that follow them
// (built with -ffp-contract=fast and FMA instructions).
#define AE_CORVANE_BUILD fused
#define AE_CORVANE_SYMBOL corvane_cudart_ae_corvane_fused
#define AE_CORVANE_KERNEL kAeCorvaneFused
#include "AeCorvaneBuild.inc"
