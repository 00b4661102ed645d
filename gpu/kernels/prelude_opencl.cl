// ae_corvane in OpenCL C.

// [kernel-types]

#define ACV_KERNEL __kernel
#define ACV_INPUT_ARG __global const PixelBGRA* input
#define ACV_OUTPUT_ARG __global PixelBGRA* output
#define ACV_PARAMS_ARG __constant ACVKernelParams* params
#define ACV_ITEM_ARGS
#define ACV_PARAMS (*params)
#define ACV_ITEM_X ((uint)get_global_id(0))
#define ACV_ITEM_Y ((uint)get_global_id(1))
#define ACV_FLOAT2(x, y) ((float2)((x), (y)))
#define ACV_FLOAT3(x, y, z) ((float3)((x), (y), (z)))
#define ACV_FLOAT4(x, y, z, w) ((float4)((x), (y), (z), (w)))
#define ACV_RGB(v) ((v).xyz)
#define ACV_ALPHA(v) ((v).w)
#define ACV_FMAX(a, b) fmax((a), (b))
#define ACV_EXP(v) exp(v)

