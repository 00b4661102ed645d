// The kernel body on the CPU, one rounding per operation (built with -ffp-contract=off).
#define ACV_CPU_KERNEL_NAMESPACE separate
#define ACV_CPU_KERNEL_RUN acvRunCpuKernelSeparate
#include "ACVCpuKernelBuild.inc"
