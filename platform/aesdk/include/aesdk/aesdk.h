// Stand-in for the After Effects effect SDK.
//
// Declares the records, constants, callbacks and suites that ZT Corvane uses, under the
// host SDK's names, so that the effect builds and runs on machines without the SDK. Nothing
// here is taken from the SDK; layouts follow what the effect reads and writes. Where the
// effect reaches a suite function by its place in the suite's table, the unused places are
// kept as opaque slots so that the positions hold.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------------------
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef char A_char;
typedef uint8_t A_u_char;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
// PF_Err and SPErr are both this type, so codes from either side compare directly. 0 is success,
// which the suite helpers test as err != 0.
typedef int32_t A_Err;

typedef A_Err PF_Err;
typedef A_Boolean PF_Boolean;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_Cmd;
typedef A_long PF_Field;
typedef A_long PF_ChannelMask;
typedef A_short PF_Precision;
typedef A_short PF_ValueDisplayFlags;
typedef A_long PF_FSliderFlags;
typedef A_short PF_RenderOutputFlags;
typedef A_long PF_GPU_Framework;
// Holds one of the PF_PixelFormat_ values below. The World suite's PF_GetPixelFormat reports it
// for a world.
typedef A_long PF_PixelFormat;

// An opaque handle passed back to callbacks as effect_ref; nothing here dereferences it.
typedef struct PF_ProgressRecord* PF_ProgPtr;

// A time as value over scale; for example, value 48 with scale 24 is two seconds.
struct A_Time {
  A_long value;
  A_u_long scale;
};

struct A_Ratio {
  A_long num;
  A_u_long den;
};

// World sets pix_aspect_ratio to {1, 1}, meaning square pixels.
struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

struct A_Matrix4 {
  A_FpLong mat[4][4];
};

// World fills extent_hint as {0, 0, width, height}, so right and bottom equal the size, one past
// the last pixel.
struct PF_LRect {
  A_long left;
  A_long top;
  A_long right;
  A_long bottom;
};

// Alpha comes first in memory. World reads and writes channels by name, so the order matters only
// for raw byte access such as fillBytes.
struct PF_Pixel {
  A_u_char alpha;
  A_u_char red;
  A_u_char green;
  A_u_char blue;
};

struct PF_Pixel16 {
  A_u_short alpha;
  A_u_short red;
  A_u_short green;
  A_u_short blue;
};

// Float channels are unclamped, so they may hold values outside 0 to 1.
struct PF_PixelFloat {
  PF_FpShort alpha;
  PF_FpShort red;
  PF_FpShort green;
  PF_FpShort blue;
};

// ---------------------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------------------
enum : A_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  // AcquireSuite returns this for an unknown suite, and AEFX_SuiteScoper throws it on any failed
  // acquisition.
  A_Err_MISSING_SUITE = 13,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  // The host returns this for null or unrecognised arguments, such as an untagged world passed to
  // PF_GetPixelFormat.
  PF_Err_BAD_CALLBACK_PARAM = 516,
};

// ---------------------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------------------
enum : PF_Cmd {
  // These are the cmd values an effect receives through its entry point, which Plugin::call
  // forwards unchanged.
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_RENDER = 11,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33,
};

// ---------------------------------------------------------------------------------------
// Flags, stages, parameter kinds, pixel formats, GPU frameworks
// ---------------------------------------------------------------------------------------
enum : PF_OutFlags {
  // These are single-bit masks meant to be ORed into out_flags. AEFX_SuiteScoper sets
  // DISPLAY_ERROR_MESSAGE when it writes an error text.
  PF_OutFlag_NON_PARAM_VARY = 0x00000004,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x00000100,
  PF_OutFlag_DEEP_COLOR_AWARE = 0x02000000,
};

enum : PF_OutFlags2 {
  // These bits go into the separate out_flags2 field, so they may reuse positions of the first
  // flag set.
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 0x00000400,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 0x00001000,
  PF_OutFlag2_I_MIX_GUID_DEPENDENCIES = 0x00200000,
  PF_OutFlag2_SUPPORTS_GPU_RENDER_F32 = 0x02000000,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 0x08000000,
};

enum : A_long {
  // The stage fits in two bits of PF_VERSION, so these four values cover all of it.
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};

// Packs a version the way the host reads `my_version` and the PiPL's eVER property.
constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
  // Each part is masked to its field width before shifting, so out-of-range parts wrap instead of
  // spilling into neighbouring fields. PF_VERSION(1, 2, 0, PF_Stage_RELEASE, 5) is 524288 + 65536
  // + 0 + 1536 + 5 = 591365, and a vers of 9 packs the same as 1.
  return ((vers & 0x7u) << 19) | ((subvers & 0xFu) << 15) | ((bugvers & 0xFu) << 11) |
         ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

enum : PF_ParamType {
  // These are the param_type values; they select which member of PF_ParamDefUnion is meaningful.
  PF_Param_LAYER = 0,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
};

enum : PF_ParamFlags {
  // Flags are bit masks combined into PF_ParamDef::flags.
  PF_ParamFlag_START_COLLAPSED = 0x20,
  PF_ParamFlag_USE_VALUE_FOR_OLD_PROJECTS = 0x80,
};

enum : PF_RenderOutputFlags {
  PF_RenderOutputFlag_GPU_RENDER_POSSIBLE = 0x2,
};

enum : PF_PixelFormat {
  // World maps its three pixel formats to these codes through toPfFormat when tagging.
  PF_PixelFormat_ARGB32 = 0x38626772,   // 8-bit world
  PF_PixelFormat_ARGB64 = 0x36316561,   // "ae16": 16-bit world, full scale 32768
  PF_PixelFormat_ARGB128 = 0x32336561,  // "ae32": 32-bit float world
  PF_PixelFormat_GPU_BGRA128 = 0x41444340,
  PF_PixelFormat_INVALID = 0x66646162,
};

enum : PF_GPU_Framework {
  PF_GPU_Framework_NONE = 0,
  PF_GPU_Framework_OPENCL = 1,
  PF_GPU_Framework_METAL = 2,
  PF_GPU_Framework_CUDA = 3,
};

// The name buffers are 32 bytes, one more than the name limit, and return_msg is 256 bytes, one
// more than the message limit, leaving room for the terminator.
enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_EFFECT_MSG_LEN = 255 };

// ---------------------------------------------------------------------------------------
// Pixel worlds
// ---------------------------------------------------------------------------------------
struct PF_LayerDef {
  // World stores a WorldTag pointer here and a cookie address in reserved1, and taggedFormat
  // recognises its own worlds by both.
  void* reserved0;  // host-private
  void* reserved1;  // host-private
  A_long world_flags;
  // This is null for a world built with nullData, so code reading pixels must check it.
  void* data;       // first pixel of row 0
  // This may exceed width times the pixel size when rows are padded, so rows must be stepped with
  // rowbytes rather than width.
  A_long rowbytes;  // distance between rows in bytes
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  void* platform_ref;
  PF_RationalScale pix_aspect_ratio;
  A_long origin_x;
  A_long origin_y;
  // This field is named dephault as in the other records.
  A_long dephault;
};
typedef PF_LayerDef PF_EffectWorld;

// ---------------------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------------------
struct PF_FloatSliderDef {
  // The current value is a double while its limits are floats, so a value right at a limit can
  // differ slightly after conversion.
  PF_FpLong value;
  PF_FpShort valid_min;
  PF_FpShort valid_max;
  PF_FpShort slider_min;
  PF_FpShort slider_max;
  PF_FpShort dephault;
  PF_Precision precision;
  PF_ValueDisplayFlags display_flags;
  PF_FSliderFlags fs_flags;
  PF_FpShort curve_tolerance;
};

struct PF_CheckBoxDef {
  // The checkbox state is an A_long, not a PF_Boolean, unlike its default.
  A_long value;
  PF_Boolean dephault;
  A_char reserved[3];
  union {
    const A_char* nameptr;
  } u;
};

struct PF_ColorDef {
  PF_Pixel value;
  PF_Pixel dephault;
};

// Only the member matching the owning PF_ParamDef's param_type holds valid data; the layer member
// makes the union at least as large as a PF_LayerDef.
union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_FloatSliderDef fs_d;
  PF_CheckBoxDef bd;
  PF_ColorDef cd;
};

// uu holds either an id or change flags, depending on context.
struct PF_ParamDef {
  union {
    A_long id;
    A_long change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  // This has room for PF_MAX_EFFECT_PARAM_NAME_LEN characters plus a terminator.
  A_char name[32];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamDefPtr;
// A pointer to an array of parameter pointers, matching the params[] argument of the effect entry
// point.
typedef PF_ParamDefPtr* PF_ParamList;

// ---------------------------------------------------------------------------------------
// Callbacks of the in-data record
// ---------------------------------------------------------------------------------------
struct PF_InteractCallbacks {
  // A parameter is checked out at a given time, expressed as what_time, time_step and time_scale;
  // each checkout pairs with checkin_param.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
  PF_Err (*abort)(PF_ProgPtr effect_ref);
};

struct PF_ANSICallbacks {
  // This is variadic. AEFX_SuiteScoper passes "%s" and the message as an argument, so percent
  // signs in the message are not read as format directives.
  A_long (*sprintf)(A_char* buffer, const A_char* format, ...);
};

struct PF_UtilCallbacks {
  PF_ANSICallbacks ansi;
};

// ---------------------------------------------------------------------------------------
// The basic suite
// ---------------------------------------------------------------------------------------
typedef A_Err SPErr;

// AcquireSuite writes the suite table through its out pointer and returns an error code; each
// successful acquire is balanced by ReleaseSuite with the same name and version.
struct SPBasicSuite {
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
};

// ---------------------------------------------------------------------------------------
// In-data and out-data
// ---------------------------------------------------------------------------------------
struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long version_major;
  A_long version_minor;
  A_long num_params;
  A_long current_time;
  A_long time_step;
  A_long total_time;
  A_u_long time_scale;
  A_long width;
  A_long height;
  PF_LRect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  // AEFX_SuiteScoper reads the basic suite from here. A null in_data or a null pointer here makes
  // it throw A_Err_MISSING_SUITE without calling the host.
  SPBasicSuite* pica_basicP;
};

struct PF_OutData {
  A_u_long my_version;
  A_char name[32];
  A_long num_params;
  A_long width;
  A_long height;
  PF_OutFlags out_flags;
  // PF_MAX_EFFECT_MSG_LEN characters plus a terminator. AEFX_SuiteScoper writes its error text
  // here when acquisition fails.
  A_char return_msg[256];
  PF_OutFlags2 out_flags2;
};

// ---------------------------------------------------------------------------------------
// Smart pre-render and smart render
// ---------------------------------------------------------------------------------------
struct PF_RenderRequest {
  PF_LRect rect;
  PF_Field field;
  PF_ChannelMask channel_mask;
  PF_Boolean preserve_rgb_of_zero_alpha;
  A_char unused[3];
  A_long reserved[4];
};

struct PF_CheckoutResult {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_RationalScale par;
  A_long solid;
  A_long ref_width;
  A_long ref_height;
  A_long reserved[4];
};

// Called with pre_render_data so that data attached in pre-render can be freed after use.
typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  PF_Boolean solid;
  PF_Boolean reserved;
  PF_RenderOutputFlags flags;
  // pre_render_data and delete_pre_render_data_func go together: the data set here appears again
  // as pre_render_data in PF_SmartRenderInput.
  void* pre_render_data;
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                           const PF_RenderRequest* req, A_long what_time, A_long time_step,
                           A_u_long time_scale, PF_CheckoutResult* result);
  // Mixes buf_size bytes of buf into the effect's identity, which the I_MIX_GUID_DEPENDENCIES flag
  // announces.
  PF_Err (*GuidMixInPtr)(PF_ProgPtr effect_ref, A_u_long buf_size, const void* buf);
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  A_short bitdepth;
  void* pre_render_data;
  const void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_SmartRenderCallbacks {
  // checkout_id selects a layer checked out during pre-render with the same id, and each checkout
  // pairs with checkin_layer_pixels.
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

// ---------------------------------------------------------------------------------------
// GPU devices
// ---------------------------------------------------------------------------------------
struct PF_GPUDeviceSetupInput {
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_GPUDeviceSetupOutput {
  // The effect's per-device data; the gpu_data fields of the render and setdown inputs carry the
  // same kind of value.
  void* gpu_data;
};

struct PF_GPUDeviceSetupExtra {
  PF_GPUDeviceSetupInput* input;
  PF_GPUDeviceSetupOutput* output;
};

struct PF_GPUDeviceSetdownInput {
  void* gpu_data;
  PF_GPU_Framework what_gpu;
  A_u_long device_index;
};

struct PF_GPUDeviceSetdownExtra {
  PF_GPUDeviceSetdownInput* input;
};

struct PF_GPUDeviceInfo {
  PF_GPU_Framework device_framework;
  PF_Boolean compatibleB;
  void* platformPV;
  void* devicePV;
  void* contextPV;
  void* command_queuePV;
};

// Suite names are string macros because AcquireSuite matches suites by name and version.
#define kPFGPUDeviceSuite "PF GPU Device Suite"
#define kPFGPUDeviceSuiteVersion1 1

struct PF_GPUDeviceSuite1 {
  PF_Err (*GetDeviceInfo)(PF_ProgPtr effect_ref, A_u_long device_index,
                          PF_GPUDeviceInfo* device_info);
  PF_Err (*GetGPUWorldData)(PF_ProgPtr effect_ref, PF_EffectWorld* world, void** data);
  PF_Err (*GetGPUWorldDeviceIndex)(PF_ProgPtr effect_ref, PF_EffectWorld* world,
                                   A_u_long* device_index);
};

// ---------------------------------------------------------------------------------------
// World suite
// ---------------------------------------------------------------------------------------
#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

// PF_GetPixelFormat fails with PF_Err_BAD_CALLBACK_PARAM for a world not created by World.
struct PF_WorldSuite2 {
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* pixel_format);
};

// ---------------------------------------------------------------------------------------
// AEGP suites used for the layer's place in its composition
// ---------------------------------------------------------------------------------------
typedef struct AEGP_Layer* AEGP_LayerH;
typedef struct AEGP_Comp* AEGP_CompH;
typedef struct AEGP_Item* AEGP_ItemH;
typedef A_long AEGP_LayerFlags;
typedef A_long AEGP_ObjectType;
typedef A_long AEGP_LayerStream;
typedef A_long AEGP_LTimeMode;
typedef A_long AEGP_StreamType;

enum : AEGP_LayerFlags {
  // These are bit masks tested against AEGP_GetLayerFlags' result.
  AEGP_LayerFlag_COLLAPSE = 0x80,
  AEGP_LayerFlag_LAYER_IS_3D = 0x800,
};

enum : AEGP_ObjectType {
  // -1 marks a layer with no object type, separate from the AV type at 0.
  AEGP_ObjectType_NONE = -1,
  AEGP_ObjectType_AV = 0,
  AEGP_ObjectType_LIGHT = 1,
  AEGP_ObjectType_CAMERA = 2,
  AEGP_ObjectType_TEXT = 3,
  AEGP_ObjectType_VECTOR = 4,
};

enum : AEGP_LayerStream { AEGP_LayerStream_ANCHORPOINT = 0 };
enum : AEGP_LTimeMode { AEGP_LTimeMode_LayerTime = 0, AEGP_LTimeMode_CompTime = 1 };

enum : AEGP_StreamType {
  // AEGP_GetLayerStreamValue reports one of these beside the value to describe what the value
  // holds.
  AEGP_StreamType_NO_DATA = 0,
  AEGP_StreamType_ThreeD_SPATIAL = 1,
  AEGP_StreamType_ThreeD = 2,
  AEGP_StreamType_TwoD_SPATIAL = 3,
  AEGP_StreamType_TwoD = 4,
  AEGP_StreamType_OneD = 5,
};

struct AEGP_TwoDVal {
  A_FpLong x, y;
};
struct AEGP_ThreeDVal {
  A_FpLong x, y, z;
};

union AEGP_StreamVal2 {
  AEGP_TwoDVal two_d;
  AEGP_ThreeDVal three_d;
  A_FpLong one_d;
  A_u_char bytes[32];
};
// The 32-byte array sets the union's size, larger than the 24-byte three_d member; the assert
// keeps that size fixed.
static_assert(sizeof(AEGP_StreamVal2) == 32, "the stream value union is 32 bytes");

// A suite slot the effect does not call.
typedef void (*AEGP_UnusedSlot)(void);

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1
struct AEGP_PFInterfaceSuite1 {
  // The trailing numbers are positions in the table. Every member is a function pointer, so a
  // numbered function sits after exactly that many pointers.
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layer);  // 0
  AEGP_UnusedSlot slot1;
  A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_time,
                                        A_u_long time_scale, A_Time* comp_time);  // 2
  AEGP_UnusedSlot slot3;
  A_Err (*AEGP_GetEffectCameraMatrix)(PF_ProgPtr effect_ref, const A_Time* comp_time,
                                      A_Matrix4* camera_matrix, A_FpLong* dist_to_image_plane,
                                      A_short* image_plane_width,
                                      A_short* image_plane_height);  // 4
};

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion15 15
struct AEGP_LayerSuite15 {
  // Six unused slots put AEGP_GetLayerParentComp at position 6.
  AEGP_UnusedSlot slot0, slot1, slot2, slot3, slot4, slot5;
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layer, AEGP_CompH* comp);  // 6
  AEGP_UnusedSlot slot7, slot8, slot9;
  A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, AEGP_LayerFlags* flags);  // 10
  // These eighteen slots, together with the nine on the next line, fill positions 11 to 27.
  AEGP_UnusedSlot slot11, slot12, slot13, slot14, slot15, slot16, slot17, slot18, slot19;
  AEGP_UnusedSlot slot20, slot21, slot22, slot23, slot24, slot25, slot26, slot27;
  A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layer, AEGP_ObjectType* type);  // 28
  AEGP_UnusedSlot slot29, slot30, slot31, slot32, slot33, slot34, slot35, slot36, slot37;
  A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layer, const A_Time* comp_time,
                                     A_Matrix4* transform);  // 38
};

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion11 11
struct AEGP_StreamSuite6 {
  AEGP_UnusedSlot slot0, slot1, slot2, slot3, slot4, slot5, slot6, slot7;
  AEGP_UnusedSlot slot8, slot9, slot10, slot11, slot12, slot13, slot14, slot15;
  // Sixteen unused slots put this at position 16.
  A_Err (*AEGP_GetLayerStreamValue)(AEGP_LayerH layer, AEGP_LayerStream which_stream,
                                    AEGP_LTimeMode time_mode, const A_Time* time,
                                    A_Boolean pre_expression, AEGP_StreamVal2* value,
                                    AEGP_StreamType* stream_type);  // 16
};

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion21 21
struct AEGP_CompSuite21 {
  // The single member sits at position 0 of the table.
  A_Err (*AEGP_GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* item);
};

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion14 14
struct AEGP_ItemSuite14 {
  // The aspect ratio comes back as num over den, for example 1 over 1 for square pixels.
  A_Err (*AEGP_GetItemPixelAspectRatio)(AEGP_ItemH item, A_Ratio* pixel_aspect_ratio);
};

#include "aesdk/SuiteHelpers.h"
