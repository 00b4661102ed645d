// The object runtime's basic types, under the system header's name: only what this project
// uses. Stand-in for the system's object runtime; a macOS build uses the real header.
#pragma once

// Declares a function of the runtime library, visible outside it.
#ifndef OBJC_EXPORT
#ifdef __cplusplus
#define OBJC_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define OBJC_EXPORT extern __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct objc_class* Class;
struct objc_object {
  Class isa;
};
typedef struct objc_object* id;
typedef struct objc_selector* SEL;
typedef void (*IMP)(void);

// The unique selector for a method name (registered on first use).
OBJC_EXPORT SEL sel_registerName(const char* str);

#ifdef __cplusplus
}
#endif
