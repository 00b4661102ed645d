// Scratch folders and image reading for the driver's tests.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::driver::test {

// A fresh folder under the test temp folder, removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const;  // names in the folder, sorted

 private:
  std::string path_;
};

void writeText(const std::string& path, const std::string& text);
std::string readText(const std::string& path);
bool fileExists(const std::string& path);

// A PNG as stored: header fields and the raw samples (16-bit samples as numbers).
struct PngContent {
  unsigned width = 0;
  unsigned height = 0;
  int bitDepth = 0;
  int colorType = 0;
  int channels = 0;
  std::vector<unsigned> samples;  // row by row, channel by channel
};
PngContent readPngFile(const std::string& path);  // fails the test (throws) on a bad file

// An OpenEXR file's R, G, B and A channels read as floats.
struct ExrContent {
  int width = 0;
  int height = 0;
  bool allFloat = false;    // R, G, B and A are all stored as FLOAT channels
  std::vector<float> rgba;  // row by row: R, G, B, A per pixel
  const float* pixel(int x, int y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                          static_cast<std::size_t>(x)) *
                             4;
  }
};
// Throws std::runtime_error when the file cannot be read or a channel is missing.
ExrContent readExrFile(const std::string& path);

// Writes a PNG of `channels` 8-bit samples per pixel (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA).
void writePng8(const std::string& path, unsigned width, unsigned height, int channels,
               const std::vector<unsigned char>& samples);

// corvane-render run as a child process (fork and exec, no shell), for tests that need more
// than its exit code and output: its peak memory, a signal sent while it runs, limits.
struct ChildOptions {
  std::vector<std::string> env;         // "NAME=value" added to the environment
  std::string stdoutPath;               // empty: stdout is captured with stderr
  std::optional<long> fileSizeLimit;    // RLIMIT_FSIZE in bytes
  std::optional<long> descriptorLimit;  // RLIMIT_NOFILE
  // When set, stdout and stderr go to a pipe: the parent reads this many bytes of it, then
  // closes it (a reader that goes away, as `| head -c N`).
  std::optional<std::size_t> readOutputThenClose;
  std::function<void(pid_t)> whileRunning;  // called in the parent once the child started
  std::vector<int> ignoredSignals;          // ignored when the child starts (as nohup does)
  bool terminal = false;    // stdout and stderr on a pseudo-terminal, read until the child ends
  std::optional<int> cpus;  // the child may run on this many processors (its affinity)
};
struct ChildResult {
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, 0 when it exited
  long maxRssKb = 0;  // peak resident memory
  std::string output;
};
ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options = {});

// Waits until a name in `dir` holds ".tmp" (a frame is being written) and sends `signal` to
// `pid`; sends it after a minute all the same.
void signalWhileWriting(const ScratchDir& dir, pid_t pid, int signal);

// Waits until the file `path` changes (another file under its name, or its size or time of
// change) and sends `signal` to `pid` at once; sends it after a minute all the same.
void signalWhenChanged(const std::string& path, pid_t pid, int signal);

// A small filesystem of its own for full-disk cases: a tmpfs of `bytes` mounted on a fresh
// folder in a mount namespace of this process (nothing outside sees the mount, and it ends
// with the process; children started later share it). Making it needs the right to mount:
// root, or an unprivileged user namespace in a process of one thread. mounted() tells whether
// it could be made, whyNot() why not.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return error_.empty(); }
  const std::string& whyNot() const { return error_; }
  const ScratchDir& dir() const { return dir_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::size_t freeBytes() const;
  // Writes a file of zeros that leaves `free` bytes of the disk free (to the page).
  void fillLeaving(std::size_t free) const;
  void removeAll() const;  // every file on it

 private:
  ScratchDir dir_;
  std::string error_;
};

}  // namespace corvane::driver::test
