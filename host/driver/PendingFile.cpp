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
  return what + " '" + path + "': " + std::strerror(err);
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
  throw std::runtime_error("cannot write '" + path + "': too many symbolic links");
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Copies bytes [begin, end) of `in` to the same place in `out`. Returns 0 or the errno of
// the failure.
int copyRange(int in, int out, off_t begin, off_t end) {
  std::vector<char> buffer(1 << 20);
  for (off_t at = begin; at < end;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - at, 1 << 20));
    const ssize_t n = ::pread(in, buffer.data(), want, at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;  // the temporary file is shorter than it was
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w =
          ::pwrite(out, buffer.data() + done, static_cast<std::size_t>(n - done), at + done);
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w < 0) {
        return errno;
      }
      done += w;
    }
    at += n;
  }
  return 0;
}

// Copies the file `from` into the existing file `to` in place (its inode, so every hard
// link sees the new content), securing the room first: the new content's part beyond the
// old end goes there before any old byte is overwritten, and when it does not fit the file
// is cut back to its old size. Overwriting the old bytes then needs no new room. Returns 0
// or the errno of the failure.
int copyInto(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return errno;
  }
  const int out = ::open(to.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) {
    const int err = errno;
    ::close(in);
    return err;
  }
  struct stat newStat {};
  struct stat oldStat {};
  int err = 0;
  if (::fstat(in, &newStat) != 0 || ::fstat(out, &oldStat) != 0) {
    err = errno;
  }
  const off_t newSize = newStat.st_size;
  const off_t oldSize = oldStat.st_size;
  if (err == 0 && newSize > oldSize) {
    err = copyRange(in, out, oldSize, newSize);
    if (err != 0 && ::ftruncate(out, oldSize) != 0) {
      // The old content is whole all the same; only bytes past its end may remain.
    }
  }
  if (err == 0) {
    err = copyRange(in, out, 0, std::min(oldSize, newSize));
  }
  if (err == 0 && newSize < oldSize && ::ftruncate(out, newSize) != 0) {
    err = errno;
  }
  if (::close(out) != 0 && err == 0) {
    err = errno;
  }
  ::close(in);
  return err;
}

}  // namespace

std::string PendingFile::temporaryName(const std::string& name, long pid, unsigned long random) {
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%ld.%08lx.tmp", pid, random & 0xFFFFFFFFul);
  const std::size_t room = kMaxNameBytes - 1 - std::strlen(suffix);
  std::size_t keep = std::min(name.size(), room);
  // Never cut a UTF-8 sequence in two.
  while (keep > 0 && keep < name.size() &&
         (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) {
    --keep;
  }
  return "." + name.substr(0, keep) + suffix;
}

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  resolved_ = followLinks(target_);
  const std::string folder = folderOf(resolved_);
  const std::string name = resolved_.substr(folder.size());
  if (name.empty() || name == "." || name == "..") {
    throw std::runtime_error("cannot write '" + target_ + "': the path names a folder");
  }
  struct stat st {};
  const bool exists = ::stat(resolved_.c_str(), &st) == 0;
  if (exists) {
    if (S_ISDIR(st.st_mode)) {
      throw std::runtime_error("cannot write '" + target_ + "': it is a folder");
    }
    if (!S_ISREG(st.st_mode)) {
      throw std::runtime_error("cannot write '" + target_ +
                               "': it is not a regular file (a device, pipe or socket)");
    }
    // Every write bit off counts as read-only, also for a user whom access() lets write.
    if ((st.st_mode & 0222) == 0 || ::access(resolved_.c_str(), W_OK) != 0) {
      throw std::runtime_error("cannot write '" + target_ + "': the file is read-only (mode " +
                               octal(st.st_mode) +
                               "); make it writable or remove it to replace it");
    }
  }
  std::random_device seedSource;
  std::minstd_rand pick(seedSource());
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  int lastError = 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string candidate = folder + temporaryName(name, static_cast<long>(::getpid()),
                                                   static_cast<unsigned long>(pick()));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (exists) {
        // Owner first: changing it may clear set-id bits that the mode then restores.
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
          // Only the superuser may give a file away; the mode is kept all the same.
        }
        ::fchmod(fd, st.st_mode & 07777);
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
  struct stat st {};
  int err = 0;
  if (::stat(resolved_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    err = copyInto(temp_, resolved_);
    if (err == 0) {
      ::unlink(temp_.c_str());
    }
  } else if (::rename(temp_.c_str(), resolved_.c_str()) != 0) {
    err = errno;
  }
  if (err != 0) {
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
