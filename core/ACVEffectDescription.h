// How the effect describes itself: build constants, packed version, capability flags,
// the PiPL's names and the About text. The PiPL and build-provenance generators of resources/
// read the same constants, so global setup, the PiPL and the record cannot disagree.
#pragma once

#include <cstdint>

// Shared by both configurations.
inline constexpr char kACVDisplayName[] = "ZT Corvane";
inline constexpr char kACVVersionText[] = "1.0.0";
inline constexpr char kACVCategory[] = "Zeltran";
inline constexpr char kACVMatchName[] = "Zeltran AE Corvane";
inline constexpr char kACVEntryPointName[] = "EffectMain";
inline constexpr char kACVAboutDescription[] =
    "Input-alpha RBF mesh gradient with deterministic flow.";

// Version 1.0.0, release stage, build field 1 (not the build number of the About text).
inline constexpr uint32_t kACVPackedVersion = 0x00080601u;
// PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_DEEP_COLOR_AWARE
inline constexpr uint32_t kACVOutFlags = 0x02000004u;
// SUPPORTS_SMART_RENDER | FLOAT_COLOR_AWARE | I_MIX_GUID_DEPENDENCIES |
// SUPPORTS_GPU_RENDER_F32 | SUPPORTS_THREADED_RENDERING
inline constexpr uint32_t kACVOutFlags2 = 0x0A201400u;
inline constexpr uint16_t kACVEffectApiVersion = 13;
inline constexpr uint16_t kACVEffectApiSubversion = 27;

// Per configuration ("Windows"/43, "macOS"/40), defined in plugin/<configuration>/.
extern const int kACVBuildNumber;
extern const char kACVPlatformName[];
