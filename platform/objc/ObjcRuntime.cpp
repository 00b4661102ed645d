// The stand-in object runtime: classes and metaclasses, selectors, method look-up for
// objc_msgSend (objc_msgSend_x86_64.S), reference counts, autorelease pools, and the logs of
// messages and of references.
//
// Classes are registered whole and never change afterwards, so method look-up reads them
// without a lock. The registry is never destroyed: objects may still be released while the
// process exits.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "corvane/objc/Control.h"

struct objc_class : objc_object {
  Class superclass = nullptr;
  std::string name;
  bool meta = false;
  std::unordered_map<SEL, IMP> methods;
  void (*destroy)(id) = nullptr;
  std::atomic<long> live{0};
};

extern "C" {
// In objc_msgSend_x86_64.S.
__attribute__((visibility("hidden"))) void corvane_objc_nil_method(void);
__attribute__((visibility("hidden"))) IMP corvane_objc_lookup(id receiver, SEL selector,
                                                              const void* returnAddress);
}

namespace {

using corvane::objc::Message;
using corvane::objc::Object;

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<objc_class>> classes;
  std::vector<std::unique_ptr<objc_class>> metaclasses;
  std::unordered_set<std::string> selectors;  // nodes never move: their text is the SEL

  std::atomic<bool> logging{false};
  std::mutex logMutex;
  std::vector<Message> log;

  std::atomic<bool> referenceLogging{false};
  std::vector<corvane::objc::ReferenceChange> references;  // guarded by logMutex
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "objc: %s\n", what.c_str());
  std::abort();
}

bool isClass(id object) { return object->isa->meta; }

Class classNamed(const std::string& name) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  const auto found = r.classes.find(name);
  return found != r.classes.end() ? found->second.get() : nullptr;
}

Object* asObject(id object) { return static_cast<Object*>(object); }

void logMessage(id receiver, SEL selector, const void* returnAddress) {
  Message m;
  m.receiver = receiver;
  m.selector = corvane::objc::selectorName(selector);
  m.returnAddress = returnAddress;
  if (receiver == nullptr) {
    m.receiverClass = "nil";
  } else if (isClass(receiver)) {
    m.toClass = true;
    m.receiverClass = static_cast<Class>(receiver)->name;
  } else {
    m.receiverClass = receiver->isa->name;
  }
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.logMutex);
  r.log.push_back(std::move(m));
}

void logReference(id object, bool retain, const void* returnAddress) {
  Registry& r = registry();
  corvane::objc::ReferenceChange change;
  change.object = object;
  change.objectClass = object->isa->name;
  change.retain = retain;
  change.returnAddress = returnAddress;
  const std::lock_guard<std::mutex> lock(r.logMutex);
  r.references.push_back(std::move(change));
}

// The calling thread's autorelease pools: one stack of objects, and where each open pool
// begins in it. Pools still open when the thread ends are drained then.
class ThreadPools {
 public:
  ThreadPools() = default;
  ThreadPools(const ThreadPools&) = delete;
  ThreadPools& operator=(const ThreadPools&) = delete;
  ~ThreadPools() {
    if (!starts_.empty()) {
      popTo(0);
    }
  }

  void* push() {
    starts_.push_back(objects_.size());
    return reinterpret_cast<void*>(starts_.size());
  }

  void pop(void* token) {
    const auto depth = reinterpret_cast<std::size_t>(token);
    if (depth == 0 || depth > starts_.size()) {
      fail("autorelease pool popped out of order or twice");
    }
    popTo(depth - 1);
  }

  void add(id object) {
    if (starts_.empty()) {
      fail(std::string("object of class ") + object->isa->name +
           " autoreleased with no pool in place");
    }
    objects_.push_back(object);
  }

 private:
  // Closes the pools from index `depth` on, releasing their objects newest first (a release
  // may autorelease more objects into the pool being drained).
  void popTo(std::size_t depth) {
    const std::size_t begin = starts_[depth];
    while (objects_.size() > begin) {
      id object = objects_.back();
      objects_.pop_back();
      objc_release(object);
    }
    starts_.resize(depth);
  }

  std::vector<id> objects_;
  std::vector<std::size_t> starts_;
};

ThreadPools& threadPools() {
  thread_local ThreadPools pools;
  return pools;
}

}  // namespace

extern "C" {

IMP corvane_objc_lookup(id receiver, SEL selector, const void* returnAddress) {
  if (registry().logging.load(std::memory_order_relaxed)) {
    logMessage(receiver, selector, returnAddress);
  }
  if (receiver == nullptr) {
    return corvane_objc_nil_method;
  }
  for (Class cls = receiver->isa; cls != nullptr; cls = cls->superclass) {
    const auto found = cls->methods.find(selector);
    if (found != cls->methods.end()) {
      return found->second;
    }
  }
  fail(std::string(isClass(receiver) ? "+[" : "-[") + receiver->isa->name + " " +
       corvane::objc::selectorName(selector) + "]: unrecognized selector");
}

SEL sel_registerName(const char* str) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  const auto [entry, added] = r.selectors.emplace(str);
  (void)added;
  return reinterpret_cast<SEL>(const_cast<char*>(entry->c_str()));
}

Class objc_getClass(const char* name) { return classNamed(name); }

id objc_retain(id object) {
  if (object != nullptr && !isClass(object)) {
    if (registry().referenceLogging.load(std::memory_order_relaxed)) {
      logReference(object, true, __builtin_return_address(0));
    }
    asObject(object)->references.fetch_add(1, std::memory_order_relaxed);
  }
  return object;
}

void objc_release(id object) {
  if (object == nullptr || isClass(object)) {
    return;
  }
  if (registry().referenceLogging.load(std::memory_order_relaxed)) {
    logReference(object, false, __builtin_return_address(0));
  }
  const long before = asObject(object)->references.fetch_sub(1, std::memory_order_acq_rel);
  if (before <= 0) {
    fail(std::string("object of class ") + object->isa->name + " released too often");
  }
  if (before == 1) {
    Class cls = object->isa;
    cls->live.fetch_sub(1, std::memory_order_relaxed);
    cls->destroy(object);
  }
}

id objc_autorelease(id object) {
  if (object != nullptr && !isClass(object)) {
    threadPools().add(object);
  }
  return object;
}

void* objc_autoreleasePoolPush(void) { return threadPools().push(); }

void objc_autoreleasePoolPop(void* pool) { threadPools().pop(pool); }

}  // extern "C"

namespace corvane::objc {

Class defineClass(const char* name, Class superclass, void (*destroy)(id),
                  std::initializer_list<Method> instanceMethods,
                  std::initializer_list<Method> classMethods) {
  auto meta = std::make_unique<objc_class>();
  meta->isa = meta.get();
  meta->superclass = superclass != nullptr ? superclass->isa : nullptr;
  meta->name = name;
  meta->meta = true;
  for (const Method& m : classMethods) {
    meta->methods[sel_registerName(m.selector)] = m.imp;
  }
  auto cls = std::make_unique<objc_class>();
  cls->isa = meta.get();
  cls->superclass = superclass;
  cls->name = name;
  cls->destroy = destroy;
  for (const Method& m : instanceMethods) {
    cls->methods[sel_registerName(m.selector)] = m.imp;
  }

  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.mutex);
  if (r.classes.count(name) != 0) {
    fail(std::string("class ") + name + " defined twice");
  }
  Class result = cls.get();
  r.classes.emplace(name, std::move(cls));
  r.metaclasses.push_back(std::move(meta));
  return result;
}

void objectMade(Class cls) { cls->live.fetch_add(1, std::memory_order_relaxed); }

const char* selectorName(SEL selector) { return reinterpret_cast<const char*>(selector); }

const char* className(Class cls) { return cls->name.c_str(); }

long retainCount(id object) {
  if (isClass(object)) {
    return 1;
  }
  return asObject(object)->references.load(std::memory_order_relaxed);
}

long liveObjects(const char* name) {
  Class cls = classNamed(name);
  return cls != nullptr ? cls->live.load(std::memory_order_relaxed) : 0;
}

void setMessageLogging(bool on) { registry().logging.store(on); }

void clearMessageLog() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.logMutex);
  r.log.clear();
}

std::vector<Message> messageLog() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.logMutex);
  return r.log;
}

void setReferenceLogging(bool on) { registry().referenceLogging.store(on); }

void clearReferenceLog() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.logMutex);
  r.references.clear();
}

std::vector<ReferenceChange> referenceLog() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> lock(r.logMutex);
  return r.references;
}

bool sameImage(const void* address, const void* symbol) {
  Dl_info a = {};
  Dl_info b = {};
  return dladdr(address, &a) != 0 && dladdr(symbol, &b) != 0 && a.dli_fbase == b.dli_fbase;
}

}  // namespace corvane::objc
