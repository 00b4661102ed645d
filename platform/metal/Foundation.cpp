// The Foundation stand-in: NSObject, NSString (UTF-8 text) and NSError.
#include "Foundation.h"

#include <cstdio>
#include <cstdlib>

namespace corvane::metal {

namespace {

using objc::method;

id stringWithUTF8String(id /*cls*/, SEL /*cmd*/, const char* text) {
  return text != nullptr ? handOutString(text) : nullptr;
}

const char* utf8String(id self, SEL /*cmd*/) {
  return receiver<StringObject>(self, stringClass(), "NSString").text.c_str();
}

NSInteger errorCode(id self, SEL /*cmd*/) {
  return receiver<ErrorObject>(self, errorClass(), "NSError").code;
}

id errorDomain(id self, SEL /*cmd*/) {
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
  static const Class cls = objc::defineClassOf<objc::Object>("NSObject", nullptr, {});
  return cls;
}

Class stringClass() {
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

id handOutString(const std::string& text) {
  return objc::handOut(objc::make<StringObject>(stringClass(), text));
}

const std::string* stringText(id object) {
  const auto* string = objectOf<StringObject>(object, stringClass(), "NSString");
  return string != nullptr ? &string->text : nullptr;
}

id newError(const char* domain, NSInteger code, const std::string& description) {
  return objc::make<ErrorObject>(errorClass(), domain, code, description);
}

void reportError(id* slot, const char* domain, NSInteger code, const std::string& description) {
  if (slot != nullptr) {
    *slot = objc_autorelease(newError(domain, code, description));
  }
}

}  // namespace corvane::metal
