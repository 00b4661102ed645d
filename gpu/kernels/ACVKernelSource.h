// The kernel program ae_corvane as NUL-terminated source text, for the backends that compile
// it at run time. Each text is generated at build time from a language prelude and the shared
// body in gpu/kernels/.
#pragma once

// OpenCL C: built per device by the OpenCL backend (Windows configuration).
extern const char ACVOpenCLKernelSource[];

// Metal shading language: compiled per device by the Metal backend (macOS configuration).
extern const char ACVMetalKernelSource[];
