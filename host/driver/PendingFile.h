// An output file that appears whole or not at all: the content goes to a temporary file in
// the target's folder, which replaces the target only once it is complete. Replacing keeps
// what the target is: its mode (and owner, where allowed), the file a symbolic link points
// to (the link stays, its target gets the content) and the other names of a file with
// several hard links. Read-only targets are refused. A replacement that fails leaves the
// target as it was, also one with several hard links (see commit()).
//
// Every temporary file not yet committed is known to abandonAll(), which an interrupt calls
// before the process ends, so that no temporary file outlives the run.
#pragma once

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
  // Throws std::runtime_error naming `target` when it is read-only or not a regular file,
  // FileWriteError when its folder does not take the temporary file.
  explicit PendingFile(std::string target);
  ~PendingFile();  // removes the temporary file unless it was committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }                     // where to write; -1 once closed
  const std::string& path() const { return temp_; }  // the temporary file
  const std::string& target() const { return target_; }

  // Closes the temporary file once its content is written, so that a file waiting for its
  // turn holds no descriptor. Throws FileWriteError naming the target.
  void close();

  // Closes the temporary file (if still open) and puts it in the target's place: a rename, or
  // for a target with several hard links a copy into the target itself. The copy secures
  // the room the new content needs before it overwrites any old byte: the part of the new
  // content beyond the target's old end is written first, and when that fails (a full disk,
  // a file size limit) the target is cut back to its old size, its old content untouched.
  // Throws FileWriteError naming the target and the reason.
  void commit();

  // Removes every temporary file not yet committed and holds back every commit from then
  // on; for an interrupt that ends the process right after. Never returns to a commit.
  static void abandonAll();

  // The temporary name for `name` (a file name without folder) and the process `pid`: at
  // most 255 bytes, the name shortened when needed.
  static std::string temporaryName(const std::string& name, long pid, unsigned long random);

 private:
  std::string target_;    // as given
  std::string resolved_;  // the file that gets the content (symbolic links followed)
  std::string temp_;
  int fd_ = -1;
  bool committed_ = false;
};

}  // namespace corvane::driver
