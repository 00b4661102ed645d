// The Foundation stand-in's objects as the Metal stand-in uses them: NSObject (the root),
// NSString and NSError.
#pragma once

#include <string>

#include "corvane/metal/Metal.h"
#include "corvane/objc/Runtime.h"

namespace corvane::metal {

// A retained reference: takes one reference when made from an object (or adopts one), gives
// it back when destroyed.
class Ref {
 public:
  Ref() = default;
  explicit Ref(id object) : object_(objc_retain(object)) {}
  static Ref adopt(id object) {
    Ref ref;
    ref.object_ = object;
    return ref;
  }
  Ref(const Ref& other) : object_(objc_retain(other.object_)) {}
  Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { objc_release(object_); }

  id get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  id object_ = nullptr;
};

struct StringObject : objc::Object {
  explicit StringObject(std::string t) : text(std::move(t)) {}
  std::string text;
};

struct ErrorObject : objc::Object {
  ErrorObject(std::string d, NSInteger c, std::string description)
      : domain(std::move(d)), code(c), text(std::move(description)) {}
  std::string domain;
  NSInteger code;
  std::string text;
};

Class objectClass();
Class stringClass();
Class constantStringClass();  // NSString's subclass of the strings CFSTR makes
Class errorClass();

// Prints `what` and aborts: a message that the real framework would refuse as a programming
// error.
[[noreturn]] void misuse(const std::string& what);

// `object` as an object of class `cls`; aborts when it is of another class. Null stays null.
template <typename T>
T* objectOf(id object, Class cls, const char* what) {
  if (object != nullptr && object->isa != cls) {
    misuse(std::string(what) + " expected, got an object of class " + objc::className(object->isa));
  }
  return static_cast<T*>(object);
}

// A method's receiver as an object of class `cls`; aborts when it is of another class.
template <typename T>
T& receiver(id self, Class cls, const char* what) {
  T* object = objectOf<T>(self, cls, what);
  if (object == nullptr) {
    misuse(std::string(what) + " method called without a receiver");
  }
  return *object;
}

// An NSString handed out without a reference (null when it cannot be made).
id handOutString(const std::string& text);
// The text of an NSString; aborts for any other object, null for nil.
const std::string* stringText(id object);

// A new NSError with one reference for the caller (null when it cannot be made).
id newError(const char* domain, NSInteger code, const std::string& description);
// Puts an NSError handed out without a reference into `slot`, when the caller gave one.
void reportError(id* slot, const char* domain, NSInteger code, const std::string& description);

}  // namespace corvane::metal
