#include "PendingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

#include "RunLimits.h"
#include "UserText.h"

namespace corvane::driver {
namespace {

// The temporary files not yet committed. Creating, committing and removing one happen under
// the lock, and abandonAll() keeps it for good, so no file is created or committed after it.
struct Registry {
  std::mutex mutex;
  std::set<const PendingFile*> files;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: an interrupt may come at exit
  return *r;
}

std::string errnoText(const std::string& what, const std::string& path, int err) {
  return what + " " + quotedText(path) + ": " + std::strerror(err);
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file `path` stands for: symbolic links followed to their end (which need not exist).
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      return current;
    }
    std::vector<char> buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
      return current;
    }
    const std::string link(buffer.data(), static_cast<std::size_t>(n));
    current = link.front() == '/' ? link : folderOf(current) + link;
  }
  throw std::runtime_error("cannot write " + quotedText(path) + ": too many symbolic links");
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::string PendingFile::temporaryName(const std::string& name, long pid, unsigned long random,
                                       std::size_t maxBytes) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld.%08lx.tmp", pid, random & 0xFFFFFFFFul);
  const std::size_t fixed = 1 + std::strlen(suffix);
  if (maxBytes < fixed + 1) {
    return {};
  }
  std::size_t keep = std::min(name.size(), std::min(maxBytes, kMaxNameBytes) - fixed);
  // Never cut a UTF-8 sequence in two.
  while (keep > 0 && keep < name.size() &&
         (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return "." + name.substr(0, keep) + suffix;
}

// Where the file `target` names would be written, after the checks that need no write:
// the path names a regular file that may be replaced (or nothing yet) in a folder that leaves
// room for a temporary name. Throws as the constructor does.
PendingFile::Place PendingFile::place(const std::string& target) {
  Place p;
  p.resolved = followLinks(target);
  p.folder = folderOf(p.resolved);
  p.name = p.resolved.substr(p.folder.size());
  if (p.name.empty() || p.name == "." || p.name == "..") {
    throw std::runtime_error("cannot write " + quotedText(target) + ": the path names a folder");
  }
  p.exists = ::stat(p.resolved.c_str(), &p.st) == 0;
  if (p.exists) {
    if (S_ISDIR(p.st.st_mode)) {
      throw std::runtime_error("cannot write " + quotedText(target) + ": it is a folder");
    }
    if (!S_ISREG(p.st.st_mode)) {
      throw std::runtime_error("cannot write " + quotedText(target) +
                               ": it is not a regular file (a device, pipe or socket)");
    }
    // Every write bit off counts as read-only, also for a user whom access() lets write.
    if ((p.st.st_mode & 0222) == 0 || ::access(p.resolved.c_str(), W_OK) != 0) {
      throw std::runtime_error("cannot write " + quotedText(target) +
                               ": the file is read-only (mode " + octal(p.st.st_mode) +
                               "); make it writable or remove it to replace it");
    }
  }
  // The temporary file's whole path stays within the system's limit, its name shortened when
  // the target's path is long.
  p.room = p.folder.size() < kMaxPathBytes ? kMaxPathBytes - p.folder.size() : 0;
  if (temporaryName(p.name, static_cast<long>(::getpid()), 0, p.room).empty()) {
    throw std::runtime_error("cannot write " + quotedText(target) +
                             ": its folder's path leaves no room for a temporary file beside it");
  }
  return p;
}

void PendingFile::check(const std::string& target) {
  const Place p = place(target);
  const std::string folder = p.folder.empty() ? "." : p.folder;
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const int err = errno;
    throw FileWriteError(errnoText("cannot create a file beside", target, err), err);
  }
}

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  const Place p = place(target_);
  resolved_ = p.resolved;
  const long pid = static_cast<long>(::getpid());
  std::random_device seedSource;
  std::minstd_rand pick(seedSource());
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  int lastError = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string candidate =
        p.folder + temporaryName(p.name, pid, static_cast<unsigned long>(pick()), p.room);
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (p.exists) {
        // Owner first: changing it may clear set-id bits that the mode then restores.
        if (::fchown(fd, p.st.st_uid, p.st.st_gid) != 0) {
          // Only the superuser may give a file away; the mode is kept all the same.
        }
        ::fchmod(fd, p.st.st_mode & 07777);
      }
      fd_ = fd;
      temp_ = std::move(candidate);
      r.files.insert(this);
      return;
    }
    lastError = errno;
    if (lastError != EEXIST) {
      break;
    }
  }
  throw FileWriteError(errnoText("cannot create a file beside", target_, lastError), lastError);
}

PendingFile::~PendingFile() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (!committed_ && !temp_.empty()) {
    ::unlink(temp_.c_str());
  }
  r.files.erase(this);
}

void PendingFile::close() {
  if (fd_ < 0) {
    return;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    throw FileWriteError(errnoText("cannot write", target_, err), err);
  }
}

void PendingFile::commit() {
  close();
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (::rename(temp_.c_str(), resolved_.c_str()) != 0) {
    const int err = errno;
    throw FileWriteError(errnoText("cannot write", target_, err), err);
  }
  committed_ = true;
  r.files.erase(this);
}

void PendingFile::abandonAll() {
  Registry& r = registry();
  r.mutex.lock();  // kept: nothing is created or committed any more
  for (const PendingFile* file : r.files) {
    ::unlink(file->temp_.c_str());
  }
}

}  // namespace corvane::driver
