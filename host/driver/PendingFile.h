// An output file that appears whole or not at all: the content goes to a temporary file in
// the target's folder, which is renamed over the target only once it is complete, so that no
// name ever shows a half-written image, whenever the process ends. Replacing keeps the
// target's mode (and owner, where allowed) and the file a symbolic link points to (the link
// stays, its target gets the content). A target with other hard links gets a new file under
// its name; the other names keep the old one. Read-only targets are refused. A replacement
// that fails leaves the target as it was.
//
// Every temporary file not yet committed is known to abandonAll(), which an interrupt calls
// before the process ends, so that no temporary file outlives the run.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace corvane::driver {

// A file the system would not take; error() is the errno of the failed call.
class FileWriteError : public std::runtime_error {
 public:
  FileWriteError(const std::string& message, int error)
      : std::runtime_error(message), error_(error) {}
  int error() const { return error_; }
  // The disk (or the user's quota) is full: the write may succeed once other files are gone.
  bool outOfSpace() const { return error_ == ENOSPC || error_ == EDQUOT; }

 private:
  int error_;
};

class PendingFile {
 public:
  // Creates the temporary file beside the file `target` names (through symbolic links),
  // open for writing, with the target's mode when it exists (else 0666 less the umask).
  // Throws std::runtime_error naming `target` when it is read-only or not a regular file, or
  // when its folder's path is too long for a temporary file, FileWriteError when its folder
  // does not take the temporary file.
  explicit PendingFile(std::string target);

  // Whether a PendingFile for `target` could be made, without making one: the checks of the
  // constructor, and the target's folder exists and takes new files (no file is created).
  // Throws as the constructor does.
  static void check(const std::string& target);
  ~PendingFile();  // removes the temporary file unless it was committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }                     // where to write; -1 once closed
  const std::string& path() const { return temp_; }  // the temporary file
  const std::string& target() const { return target_; }

  // Closes the temporary file once its content is written, so that a file waiting for its
  // turn holds no descriptor. Throws FileWriteError naming the target.
  void close();

  // Closes the temporary file (if still open) and renames it over the target. Throws
  // FileWriteError naming the target and the reason.
  void commit();

  // Removes every temporary file not yet committed and holds back every commit from then
  // on; for an interrupt that ends the process right after. Never returns to a commit.
  static void abandonAll();

  // The temporary name for `name` (a file name without folder) and the process `pid`: at
  // most `maxBytes` and at most 255 bytes, the name shortened when needed; empty when not even
  // the shortest fits.
  static std::string temporaryName(const std::string& name, long pid, unsigned long random,
                                   std::size_t maxBytes = 255);

 private:
  struct Place {
    std::string resolved;  // symbolic links followed
    std::string folder;    // of `resolved`, with its final '/', or empty
    std::string name;
    bool exists = false;
    struct stat st {};
    std::size_t room = 0;  // bytes left for a temporary name
  };
  static Place place(const std::string& target);

  std::string target_;    // as given
  std::string resolved_;  // the file that gets the content (symbolic links followed)
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace corvane::driver
