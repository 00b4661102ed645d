// Test controls of the stand-in object runtime: reference counts, live objects per class, the
// log of messages sent through objc_msgSend and the log of references taken and given back.
#pragma once

#include <string>
#include <vector>

#include "corvane/objc/Runtime.h"

namespace corvane::objc {

// The references held to a live object (classes answer 1).
CORVANE_OBJC_API long retainCount(id object);
// Objects of exactly the class `name` made and not yet freed (0 for an unknown class).
CORVANE_OBJC_API long liveObjects(const char* name);

// One message as objc_msgSend received it.
struct Message {
  const void* receiver = nullptr;  // null for a message to nil
  std::string receiverClass;       // the receiver's class name, or the class itself for a class
  bool toClass = false;            // the receiver was a class (a class method)
  std::string selector;
  const void* returnAddress = nullptr;  // where the sender continues: inside the sender's code
};

// The log is off at start. Switching it on or clearing it does not touch the other state.
CORVANE_OBJC_API void setMessageLogging(bool on);
CORVANE_OBJC_API void clearMessageLog();
CORVANE_OBJC_API std::vector<Message> messageLog();

// One objc_retain or objc_release of an object (classes and nil are not logged).
struct ReferenceChange {
  const void* object = nullptr;
  std::string objectClass;
  bool retain = false;                  // objc_retain, else objc_release
  const void* returnAddress = nullptr;  // inside the caller's code
};

// The log is off at start, like the message log and apart from it.
CORVANE_OBJC_API void setReferenceLogging(bool on);
CORVANE_OBJC_API void clearReferenceLog();
CORVANE_OBJC_API std::vector<ReferenceChange> referenceLog();

// Whether `address` lies in the same loaded image (executable or shared library) as `symbol`,
// for telling the messages of one image from the others.
CORVANE_OBJC_API bool sameImage(const void* address, const void* symbol);

}  // namespace corvane::objc
