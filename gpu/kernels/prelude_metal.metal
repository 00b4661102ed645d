// ae_corvane in the Metal shading language.
#include <metal_stdlib>
using namespace metal;

// [kernel-types]

#define ACV_KERNEL kernel
#define ACV_INPUT_ARG device const PixelBGRA* input [[buffer(0)]]
#define ACV_OUTPUT_ARG device PixelBGRA* output [[buffer(1)]]
#define ACV_PARAMS_ARG constant ACVKernelParams& params [[buffer(2)]]
#define ACV_ITEM_ARGS , uint2 gid [[thread_position_in_grid]]
#define ACV_PARAMS params
#define ACV_ITEM_X gid.x
#define ACV_ITEM_Y gid.y
#define ACV_FLOAT2(x, y) float2((x), (y))
#define ACV_FLOAT3(x, y, z) float3((x), (y), (z))
#define ACV_FLOAT4(x, y, z, w) float4((x), (y), (z), (w))
#define ACV_RGB(v) ((v).rgb)
#define ACV_ALPHA(v) ((v).a)
#define ACV_FMAX(a, b) max((a), (b))
#define ACV_EXP(v) exp(v)

