// The object runtime's class look-up, under the system header's name and with the system's
// signature: only what this project uses. Stand-in for the system's object runtime; a macOS
// build uses the real header.
#pragma once

#include <objc/objc.h>

#ifdef __cplusplus
extern "C" {
#endif

// The class named `name`, or null when no such class is registered. A Class is no id: a
// message to the class itself takes the class as its receiver.
OBJC_EXPORT Class objc_getClass(const char* name);

#ifdef __cplusplus
}
#endif
