/*
 * Opens the first OpenCL device found and keeps a context and an in-order command queue on it for
 * the host. The constructor creates the context before the queue, and the destructor releases them
 * in the reverse order. Failing calls throw std::runtime_error through check, while finding no
 * platform or device gives an empty or false answer instead.
 */
#include "corvane/host/OpenCLDevice.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::host {

namespace {

void check(cl_int status, const char* call) {
  if (status != CL_SUCCESS) {
    throw std::runtime_error(std::string("OpenCL: ") + call + " failed with status " +
                             std::to_string(status));
  }
}

std::vector<cl_platform_id> platforms() {
  cl_uint count = 0;
  // A failing count query or zero platforms gives an empty list rather than an exception, so
  // callers just see no device.
  if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
    return {};
  }
  std::vector<cl_platform_id> ids(count);
  check(clGetPlatformIDs(count, ids.data(), nullptr), "clGetPlatformIDs");
  return ids;
}

// The first device of the first platform that has one.
bool firstDevice(cl_platform_id* platform, cl_device_id* device) {
  for (cl_platform_id id : platforms()) {
    cl_uint count = 0;
    // Asks each platform for at most one device, written straight into *device; *platform is set
    // only when one is found.
    if (clGetDeviceIDs(id, CL_DEVICE_TYPE_ALL, 1, device, &count) == CL_SUCCESS && count > 0) {
      *platform = id;
      return true;
    }
  }
  return false;
}

// A text property of an OpenCL object, through the object's info query.
template <typename Object>
std::string infoString(cl_int(CL_API_CALL* query)(Object, cl_uint, size_t, void*, size_t*),
                       Object object, cl_uint name) {
  size_t size = 0;
  query(object, name, 0, nullptr, &size);
  std::string text(size, '\0');
  query(object, name, size, text.data(), nullptr);
  // The reported size counts the terminating NUL; rebuilding the string from c_str() drops it and
  // anything after it.
  return text.c_str();
}

}  // namespace

OpenCLDevice::OpenCLDevice() {
  if (!firstDevice(&platform_, &device_)) {
    throw std::runtime_error("OpenCL: no platform offers a device");
  }
  cl_int status = CL_SUCCESS;
  context_ = clCreateContext(nullptr, 1, &device_, nullptr, nullptr, &status);
  check(status, "clCreateContext");
  queue_ = clCreateCommandQueue(context_, device_, 0, &status);
  if (status != CL_SUCCESS) {
    // A constructor that throws runs no destructor, so the context must be released here before
    // check throws.
    clReleaseContext(context_);
    check(status, "clCreateCommandQueue");
  }
}

OpenCLDevice::~OpenCLDevice() {
  clReleaseCommandQueue(queue_);
  clReleaseContext(context_);
}

bool OpenCLDevice::available() {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  try {
    return firstDevice(&platform, &device);
  } catch (const std::runtime_error&) {
    return false;
  }
}

std::string OpenCLDevice::name() const {
  return infoString(clGetPlatformInfo, platform_, CL_PLATFORM_NAME) + " / " +
         infoString(clGetDeviceInfo, device_, CL_DEVICE_NAME);
}

cl_uint OpenCLDevice::contextReferenceCount() const {
  cl_uint count = 0;
  check(clGetContextInfo(context_, CL_CONTEXT_REFERENCE_COUNT, sizeof(count), &count, nullptr),
        "clGetContextInfo");
  return count;
}

cl_uint OpenCLDevice::queueReferenceCount() const {
  cl_uint count = 0;
  check(clGetCommandQueueInfo(queue_, CL_QUEUE_REFERENCE_COUNT, sizeof(count), &count, nullptr),
        "clGetCommandQueueInfo");
  return count;
}

}  // namespace corvane::host
