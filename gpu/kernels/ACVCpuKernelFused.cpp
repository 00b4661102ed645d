// The kernel body on the CPU with multiply-adds fused (built with -ffp-contract=fast and FMA).
#define ACV_CPU_KERNEL_NAMESPACE fused
#define ACV_CPU_KERNEL_RUN acvRunCpuKernelFused
#include "ACVCpuKernelBuild.inc"
