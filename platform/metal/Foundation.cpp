// The Foundation stand-in: NSObject, NSString (UTF-8 text) and NSError.
#include "Foundation.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

namespace corvane::metal {

namespace {

using objc::method;

// Returns nil for a null text instead of making an empty string; any other text becomes a new
// NSString handed out without a reference.
id stringWithUTF8String(id /*cls*/, SEL /*cmd*/, const char* text) {
  return text != nullptr ? handOutString(text) : nullptr;
}

const char* utf8String(id self, SEL /*cmd*/) {
  // The pointer stays valid only as long as the receiving string object and its text are
  // unchanged.
  return receiver<StringObject>(self, stringClass(), "NSString").text.c_str();
}

NSInteger errorCode(id self, SEL /*cmd*/) {
  return receiver<ErrorObject>(self, errorClass(), "NSError").code;
}

id errorDomain(id self, SEL /*cmd*/) {
  // Each call hands out a new NSString holding a copy of the error's domain, so two calls give two
  // distinct objects.
  return handOutString(receiver<ErrorObject>(self, errorClass(), "NSError").domain);
}

id errorDescription(id self, SEL /*cmd*/) {
  return handOutString(receiver<ErrorObject>(self, errorClass(), "NSError").text);
}

}  // namespace

void misuse(const std::string& what) {
  std::fprintf(stderr, "Metal stand-in: %s\n", what.c_str());
  std::abort();
}

Class objectClass() {
  // Defined once, on the first call; C++ makes that initialisation thread-safe. NSObject has no
  // superclass and no methods.
  static const Class cls = objc::defineClassOf<objc::Object>("NSObject", nullptr, {});
  return cls;
}

Class stringClass() {
  // Defining NSString asks for objectClass() first, so NSObject always exists before its subclass.
  static const Class cls = objc::defineClassOf<StringObject>(
      "NSString", objectClass(), {{"UTF8String", method(utf8String)}},
      {{"stringWithUTF8String:", method(stringWithUTF8String)}});
  return cls;
}

Class errorClass() {
  static const Class cls =
      objc::defineClassOf<ErrorObject>("NSError", objectClass(),
                                       {{"code", method(errorCode)},
                                        {"domain", method(errorDomain)},
                                        {"localizedDescription", method(errorDescription)}});
  return cls;
}

Class constantStringClass() {
  static const Class cls = objc::defineClassOf<StringObject>("NSConstantString", stringClass(), {});
  return cls;
}

id handOutString(const std::string& text) {
  return objc::handOut(objc::make<StringObject>(stringClass(), text));
}

const std::string* stringText(id object) {
  // Constant strings are matched here by their exact class, because objectOf below compares
  // classes for equality and would abort on NSConstantString, a subclass of NSString.
  if (object != nullptr && object->isa == constantStringClass()) {
    return &static_cast<StringObject*>(object)->text;
  }
  const auto* string = objectOf<StringObject>(object, stringClass(), "NSString");
  return string != nullptr ? &string->text : nullptr;
}

id newError(const char* domain, NSInteger code, const std::string& description) {
  return objc::make<ErrorObject>(errorClass(), domain, code, description);
}

void reportError(id* slot, const char* domain, NSInteger code, const std::string& description) {
  // With a null slot no error object is made at all; otherwise the slot receives an autoreleased
  // object that the caller does not own.
  if (slot != nullptr) {
    *slot = objc_autorelease(newError(domain, code, description));
  }
}

}  // namespace corvane::metal

// One string object per text, made on first use and kept for the life of the program (its
// reference is never given back), as the constant strings of a compiled program are.
extern "C" CFStringRef __CFStringMakeConstantString(const char* cStr) {
  static std::mutex mutex;
  // Allocated once and never deleted, so the strings stay valid even while static objects are
  // destroyed at exit.
  static std::map<std::string, id>* const strings = new std::map<std::string, id>;
  const std::lock_guard<std::mutex> lock(mutex);
  // operator[] inserts a null entry for a new text; if making the object fails the entry stays
  // null, null is returned, and the next call for that text tries again.
  id& string = (*strings)[cStr];
  if (string == nullptr) {
    string = corvane::objc::make<corvane::metal::StringObject>(
        corvane::metal::constantStringClass(), cStr);
  }
  return reinterpret_cast<CFStringRef>(string);
}
