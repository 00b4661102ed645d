// Message sending, under the system header's name. Stand-in for the system's object runtime;
// a macOS build uses the real header.
#pragma once

#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sends a message: called through a cast to the method's exact type, with the receiver and
// the selector first, e.g. ((id (*)(id, SEL, const char*))objc_msgSend)(cls, sel, text).
// A message to null returns zero.
OBJC_EXPORT void objc_msgSend(void);

#ifdef __cplusplus
}
#endif
