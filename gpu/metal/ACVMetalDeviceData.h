// The Metal backend's per-device record, held by the host as the device's gpu_data between
// device set-up and set-down. Only read after set-up, so renders on several threads share it
// without a lock.
#pragma once

#include <objc/objc.h>

struct ACVMetalDeviceData {
  id device = nullptr;    // the host's MTLDevice, one reference held
  id queue = nullptr;     // the host's command queue, or one made at set-up; one reference held
  id pipeline = nullptr;  // the compute pipeline state of ae_corvane: the reference from its making
};
