// Test controls of the stand-in object runtime: reference counts, live objects per class, and
// the log of messages sent through objc_msgSend.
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

// Whether `address` lies in the same loaded image (executable or shared library) as `symbol`,
// for telling the messages of one image from the others.
CORVANE_OBJC_API bool sameImage(const void* address, const void* symbol);

}  // namespace corvane::objc
