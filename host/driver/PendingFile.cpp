#include "PendingFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

namespace corvane::driver {
namespace {

std::string errnoText(const std::string& what, const std::string& path, int err) {
  return what + " '" + path + "': " + std::strerror(err);
}

}  // namespace

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  const std::size_t slash = target_.find_last_of('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (name.empty()) {
    throw std::runtime_error("cannot write '" + target_ + "': the path names a folder");
  }
  std::random_device seedSource;
  std::minstd_rand pick(seedSource());
  int lastError = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%ld.%08lx.tmp", static_cast<long>(getpid()),
                  static_cast<unsigned long>(pick()));
    std::string candidate = folder + "." + name + suffix;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      temp_ = std::move(candidate);
      return;
    }
    lastError = errno;
    if (lastError != EEXIST) {
      break;
    }
  }
  throw std::runtime_error(errnoText("cannot create a file beside", target_, lastError));
}

PendingFile::~PendingFile() {
  if (!committed_ && !temp_.empty()) {
    ::unlink(temp_.c_str());
  }
}

void PendingFile::commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    throw std::runtime_error(errnoText("cannot write", target_, errno));
  }
  committed_ = true;
}

}  // namespace corvane::driver
