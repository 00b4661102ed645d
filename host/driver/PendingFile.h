// An output file that appears whole or not at all: the content goes to a temporary file in
// the same folder, which replaces the target by a rename only once it is complete.
#pragma once

#include <string>

namespace corvane::driver {

class PendingFile {
 public:
  // Creates the temporary file beside `target` (mode 0666 less the umask). Throws
  // std::runtime_error when the folder does not take it.
  explicit PendingFile(std::string target);
  ~PendingFile();  // removes the temporary file unless it was committed
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return temp_; }  // where to write
  const std::string& target() const { return target_; }

  // Moves the finished temporary file onto the target. Throws std::runtime_error.
  void commit();

 private:
  std::string target_;
  std::string temp_;
  bool committed_ = false;
};

}  // namespace corvane::driver
