// Core Foundation as far as the Metal backend uses it, for the macOS cross build, which has no
// SDK: CFSTR, the constant string object of a literal text. Like the system's macro, it asks
// the compiler for the string (__builtin___CFStringMakeConstantString), which emits the object
// in __DATA,__cfstring with Core Foundation's ___CFConstantStringClassReference as its class.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct __CFString* CFStringRef;

#ifdef __cplusplus
}
#endif

#define CFSTR(cStr) ((CFStringRef)__builtin___CFStringMakeConstantString("" cStr ""))
