// The stand-in object runtime's own interface, beside the system names in <objc/*.h>: what the
// Foundation and Metal stand-ins use to define their classes and make objects, and the
// autorelease pools that the simulated host wraps around each command. The effect uses none
// of it.
#pragma once

#include <objc/message.h>
#include <objc/objc.h>
#include <objc/runtime.h>

#include <atomic>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

#define CORVANE_OBJC_API __attribute__((visibility("default")))

extern "C" {
// Exported by the system's runtime but declared in none of its public headers.
CORVANE_OBJC_API id objc_retain(id object);
CORVANE_OBJC_API void objc_release(id object);
// Hands `object`'s reference to the innermost autorelease pool of the calling thread.
// Autoreleasing with no pool in place is a programming error and aborts.
CORVANE_OBJC_API id objc_autorelease(id object);
// Opens a pool on the calling thread; Pop releases every object autoreleased into it (and into
// pools opened after it) and closes them.
CORVANE_OBJC_API void* objc_autoreleasePoolPush(void);
CORVANE_OBJC_API void objc_autoreleasePoolPop(void* pool);
}

namespace corvane::objc {

// Every object of the stand-ins: the class first, then the reference count. Subclasses are
// plain C++ classes without virtual functions, so that the object's address is its id.
struct Object : objc_object {
  std::atomic<long> references{1};
};

struct Method {
  const char* selector;
  IMP imp;
};

// A method's implementation, any signature (receiver, selector, arguments...).
template <typename R, typename... A>
IMP method(R (*implementation)(id, SEL, A...)) {
  return reinterpret_cast<IMP>(implementation);
}
template <typename R, typename... A>
IMP method(R (*implementation)(id, SEL, A..., ...)) {
  return reinterpret_cast<IMP>(implementation);
}

// Registers the class `name` (which must be new) under `superclass` (null for a root class)
// with its instance and class methods; its objects are freed with `destroy` when their last
// reference goes. Thread-safe; a class never changes once registered.
CORVANE_OBJC_API Class defineClass(const char* name, Class superclass, void (*destroy)(id),
                                   std::initializer_list<Method> instanceMethods,
                                   std::initializer_list<Method> classMethods = {});

// As defineClass, for objects of the C++ type T (derived from Object).
template <typename T>
Class defineClassOf(const char* name, Class superclass,
                    std::initializer_list<Method> instanceMethods,
                    std::initializer_list<Method> classMethods = {}) {
  static_assert(std::is_base_of_v<Object, T> && !std::is_polymorphic_v<T>,
                "an object type derives from Object and has no virtual functions");
  return defineClass(
      name, superclass, [](id object) { delete static_cast<T*>(object); }, instanceMethods,
      classMethods);
}

// Counts a new object of `cls` among the live objects of its class (called by make).
CORVANE_OBJC_API void objectMade(Class cls);

// A new object of `cls` (whose objects are Ts) with one reference for the caller, or null
// when it cannot be allocated. (The throwing new, caught: the non-throwing one is left to the
// code under test, whose tests may make it fail.)
template <typename T, typename... Args>
T* make(Class cls, Args&&... args) {
  T* object = nullptr;
  try {
    object = new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  object->isa = cls;
  objectMade(cls);
  return object;
}

// `object` handed out without a reference for the caller: autoreleased (null stays null).
inline id handOut(Object* object) { return objc_autorelease(object); }

// The selector's name.
CORVANE_OBJC_API const char* selectorName(SEL selector);
// The class's name.
CORVANE_OBJC_API const char* className(Class cls);

// An autorelease pool for one scope.
class AutoreleasePool {
 public:
  AutoreleasePool() : pool_(objc_autoreleasePoolPush()) {}
  ~AutoreleasePool() { objc_autoreleasePoolPop(pool_); }
  AutoreleasePool(const AutoreleasePool&) = delete;
  AutoreleasePool& operator=(const AutoreleasePool&) = delete;

 private:
  void* pool_;
};

}  // namespace corvane::objc
