#include "TestFiles.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::driver::test {

ScratchDir::ScratchDir() {
  std::string pattern = ::testing::TempDir() + "corvane-driver-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

PngContent readPngFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw std::runtime_error("cannot open " + path);
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    throw std::runtime_error("libpng cannot read " + path);
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  PngContent c;
  c.width = png_get_image_width(png, info);
  c.height = png_get_image_height(png, info);
  c.bitDepth = png_get_bit_depth(png, info);
  c.colorType = png_get_color_type(png, info);
  c.channels = png_get_channels(png, info);
  png_bytepp rows = png_get_rows(png, info);
  const unsigned perRow = c.width * static_cast<unsigned>(c.channels);
  for (unsigned y = 0; y < c.height; ++y) {
    for (unsigned i = 0; i < perRow; ++i) {
      c.samples.push_back(c.bitDepth == 16 ? (rows[y][2 * i] << 8) | rows[y][2 * i + 1]
                                           : rows[y][i]);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return c;
}

ExrContent readExrFile(const std::string& path) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  ExrContent c;
  c.width = window.max.x - window.min.x + 1;
  c.height = window.max.y - window.min.y + 1;
  c.rgba.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4, 0.0f);
  c.allFloat = true;
  // The frame buffer is addressed from the data window's corner.
  char* base = reinterpret_cast<char*>(c.rgba.data()) -
               (static_cast<std::ptrdiff_t>(window.min.y) * c.width + window.min.x) * 4 *
                   static_cast<std::ptrdiff_t>(sizeof(float));
  Imf::FrameBuffer frame;
  const char* names[4] = {"R", "G", "B", "A"};
  for (int ch = 0; ch < 4; ++ch) {
    const Imf::Channel* channel = file.header().channels().findChannel(names[ch]);
    if (channel == nullptr) {
      throw std::runtime_error(path + " has no channel " + names[ch]);
    }
    c.allFloat = c.allFloat && channel->type == Imf::FLOAT;
    frame.insert(
        names[ch],
        Imf::Slice(Imf::FLOAT, base + ch * static_cast<std::ptrdiff_t>(sizeof(float)),
                   4 * sizeof(float), 4 * sizeof(float) * static_cast<std::size_t>(c.width)));
  }
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return c;
}

void writePng8(const std::string& path, unsigned width, unsigned height, int channels,
               const std::vector<unsigned char>& samples) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = channels == 1   ? PNG_FORMAT_GRAY
                 : channels == 2 ? PNG_FORMAT_GA
                 : channels == 3 ? PNG_FORMAT_RGB
                                 : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("cannot write PNG: ") + image.message);
  }
}

ChildResult runChild(const std::vector<std::string>& args, const ChildOptions& options) {
  char outName[] = "/tmp/corvane-child-XXXXXX";
  const int outFd = ::mkstemp(outName);
  std::string pipeText;
  if (outFd < 0) {
    throw std::runtime_error("mkstemp failed");
  }
  ::unlink(outName);
  std::vector<std::string> argStrings = {CORVANE_RENDER};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStrings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    envStrings.emplace_back(*e);
  }
  for (const std::string& added : options.env) {
    const std::string name = added.substr(0, added.find('=') + 1);
    envStrings.erase(std::remove_if(envStrings.begin(), envStrings.end(),
                                    [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                     envStrings.end());
    envStrings.push_back(added);
  }
  std::vector<char*> envp;
  for (std::string& e : envStrings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (options.readOutputThenClose && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    ::close(outFd);
    throw std::runtime_error("pipe failed");
  }
  int terminalFd = -1;
  const pid_t pid = options.terminal ? ::forkpty(&terminalFd, nullptr, nullptr, nullptr) : ::fork();
  if (pid < 0) {
    ::close(outFd);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    if (!options.terminal) {
      const int err = options.readOutputThenClose ? pipeFds[1] : outFd;
      int out = err;
      if (!options.stdoutPath.empty()) {
        out = ::open(options.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      }
      ::dup2(out, 1);
      ::dup2(err, 2);
    }
    // The parent may leave SIGPIPE ignored; the child starts as from a shell.
    ::signal(SIGPIPE, SIG_DFL);
    for (const int signal : options.ignoredSignals) {
      ::signal(signal, SIG_IGN);
    }
    if (options.cpus) {
      cpu_set_t allowed;
      cpu_set_t chosen;
      CPU_ZERO(&chosen);
      if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < *options.cpus; ++cpu) {
          if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
          }
        }
        ::sched_setaffinity(0, sizeof chosen, &chosen);
      }
    }
    const auto limit = [](int resource, const std::optional<long>& value) {
      if (value) {
        const rlimit l{static_cast<rlim_t>(*value), static_cast<rlim_t>(*value)};
        ::setrlimit(resource, &l);
      }
    };
    limit(RLIMIT_FSIZE, options.fileSizeLimit);
    limit(RLIMIT_NOFILE, options.descriptorLimit);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (options.readOutputThenClose) {
    ::close(pipeFds[1]);
    std::string& text = pipeText;
    char buffer[256];
    while (text.size() < *options.readOutputThenClose) {
      const std::size_t want = std::min(sizeof buffer, *options.readOutputThenClose - text.size());
      const ssize_t n = ::read(pipeFds[0], buffer, want);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  if (options.whileRunning) {
    options.whileRunning(pid);
  }
  if (terminalFd >= 0) {
    // Until the child's end closes the terminal (EIO).
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(terminalFd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      pipeText.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(terminalFd);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      break;
    }
  }
  ChildResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.maxRssKb = usage.ru_maxrss;
  ::lseek(outFd, 0, SEEK_SET);
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(outFd, buffer, sizeof buffer)) > 0) {
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(outFd);
  result.output += pipeText;
  return result;
}

void signalWhileWriting(const ScratchDir& dir, pid_t pid, int signal) {
  for (int i = 0; i < 600000; ++i) {
    bool pending = false;
    for (const std::string& name : dir.entries()) {
      pending = pending || name.find(".tmp") != std::string::npos;
    }
    if (pending) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::kill(pid, signal);
}

void signalWhenChanged(const std::string& path, pid_t pid, int signal) {
  const auto state = [&path] {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return std::string("missing");
    }
    return std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  const std::string before = state();
  for (int i = 0; i < 600000 && state() == before; ++i) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  ::kill(pid, signal);
}

namespace {

// Writes `text` to a file of /proc (a user namespace's maps); false when it is refused.
bool writeProcFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Enters a mount namespace of this process's own with nothing shared with the one before.
std::string enterMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const int asRoot = errno;
    // Without the right to mount, a user namespace may give it (one thread only).
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("cannot make a mount namespace (") + std::strerror(asRoot) +
             "; in a user namespace: " + std::strerror(errno) + ")";
    }
    if (!writeProcFile("/proc/self/setgroups", "deny") ||
        !writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "cannot map the user into a user namespace";
    }
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mounts private: ") + std::strerror(errno);
  }
  return {};
}

}  // namespace

SmallDisk::SmallDisk(std::size_t bytes) {
  error_ = enterMountNamespace();
  if (error_.empty()) {
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, size.c_str()) != 0) {
      error_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    }
  }
}

SmallDisk::~SmallDisk() {
  if (mounted()) {
    ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
}

std::size_t SmallDisk::freeBytes() const {
  struct statvfs st {};
  if (::statvfs(dir_.path().c_str(), &st) != 0) {
    throw std::runtime_error("statvfs failed");
  }
  return static_cast<std::size_t>(st.f_bavail) * st.f_frsize;
}

void SmallDisk::fillLeaving(std::size_t free) const {
  const std::size_t now = freeBytes();
  if (now < free) {
    throw std::runtime_error("the disk has less room than asked to leave");
  }
  std::ofstream out(file("filler"), std::ios::binary);
  const std::vector<char> zeros(now - free, '\0');
  out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  if (!out.flush()) {
    throw std::runtime_error("cannot write the filler");
  }
}

void SmallDisk::removeAll() const {
  for (const std::string& name : dir_.entries()) {
    std::filesystem::remove(file(name));
  }
}

}  // namespace corvane::driver::test
