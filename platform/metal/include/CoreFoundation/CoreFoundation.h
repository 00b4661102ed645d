// Core Foundation as far as the Metal backend uses it: constant strings. CFSTR("text") is a
// string object that lives as long as the program and that toll-free bridging lets stand
// wherever an NSString does. Where the compiler has no built-in for it (as here), the header
// makes it through __CFStringMakeConstantString, which the Foundation stand-in provides.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFString* CFStringRef;

__attribute__((visibility("default"))) CFStringRef __CFStringMakeConstantString(const char* cStr);

#ifdef __cplusplus
}
#endif

#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")
