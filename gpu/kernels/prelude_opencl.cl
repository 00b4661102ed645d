// ae_corvane in OpenCL C.

typedef struct PixelBGRA {
  float blue;
  float green;
  float red;
  float alpha;
} PixelBGRA;

typedef struct ACVKernelPoint {
  float x;
  float y;
} ACVKernelPoint;

typedef struct ACVKernelColor {
  float r;
  float g;
  float b;
  float a;
} ACVKernelColor;

typedef struct ACVKernelParams {
  uint width;
  uint height;
  uint rowPixels;
  uint pointCount;
  uint inputWidth;
  uint inputHeight;
  uint inputRowPixels;
  int originX;
  int originY;
  int inputOriginX;
  int inputOriginY;
  uint layerWidth;
  uint layerHeight;
  float downsampleX;
  float downsampleY;
  float sigma;
  float gamma;
  ACVKernelPoint points[8];
  ACVKernelColor colors[8];
} ACVKernelParams;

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

