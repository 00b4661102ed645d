#include "RunLimits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "UserText.h"

namespace corvane::driver {
namespace {

// A number from the first line of a file ("max" or anything else: none).
std::optional<std::uint64_t> readNumberFile(const char* path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(text);
}

// MemAvailable of /proc/meminfo, in bytes.
std::optional<std::uint64_t> memAvailable() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> key >> kb >> unit) {
    if (key == "MemAvailable:") {
      return kb * 1024;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string outputNameProblem(const std::string& path) {
  if (path.size() > kMaxPathBytes) {
    return "the output name is " + std::to_string(path.size()) + " bytes long; at most " +
           std::to_string(kMaxPathBytes) + " are allowed";
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::size_t length = slash - start;
    if (length > kMaxNameBytes) {
      return "the output name has a part of " + std::to_string(length) + " bytes (" +
             quotedText(path.substr(start, length)) + "); a file or folder name has at most " +
             std::to_string(kMaxNameBytes);
    }
    start = slash + 1;
  }
  return {};
}

int openRegularFile(const std::string& path, const std::string& what) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + what + " " + quotedText(path) + ": " +
                             std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error("cannot read " + what + " " + quotedText(path) +
                             ": not a regular file (a folder, device or pipe)");
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string formatBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 999.95 && unit + 1 < std::size(kUnits)) {
    value /= 1000.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

std::uint64_t parseByteSize(const std::string& text) {
  const std::invalid_argument bad(quotedText(text) +
                                  " is not an amount of memory: give bytes or a number with "
                                  "K, M, G or T, for example 4G or 512M");
  std::size_t i = 0;
  while (i < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[i])) != 0 || text[i] == '.')) {
    ++i;
  }
  if (i == 0 || std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i), '.') > 1 ||
      text.find_first_of("0123456789") >= i) {
    throw bad;
  }
  const double number = std::strtod(text.substr(0, i).c_str(), nullptr);
  std::string unit = text.substr(i);
  for (char& c : unit) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  if (unit.size() == 2 && unit[1] == 'B') {
    unit.pop_back();
  }
  double scale = 1.0;
  if (unit == "K") {
    scale = 1e3;
  } else if (unit == "M") {
    scale = 1e6;
  } else if (unit == "G") {
    scale = 1e9;
  } else if (unit == "T") {
    scale = 1e12;
  } else if (!unit.empty() && unit != "B") {
    throw bad;
  }
  const double bytes = std::floor(number * scale);
  if (!(bytes >= 1.0) || bytes > 1e18) {
    throw bad;
  }
  return static_cast<std::uint64_t>(bytes);
}

std::uint64_t availableDescriptors() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  std::uint64_t open = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder)) {
      open += entry->d_name[0] != '.';
    }
    ::closedir(folder);
    open -= open > 0;  // the folder's own descriptor
  } else {
    for (rlim_t fd = 0; fd < limit.rlim_cur && fd < 65536; ++fd) {
      open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
    }
  }
  return limit.rlim_cur > open ? limit.rlim_cur - open : 0;
}

unsigned availableProcessors() {
  // The affinity mask may name more processors than a cpu_set_t holds: grow until it fits.
  for (std::size_t count = CPU_SETSIZE; count <= (std::size_t{1} << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) {
      break;
    }
    const std::size_t bytes = CPU_ALLOC_SIZE(count);
    const int result = ::sched_getaffinity(0, bytes, set);
    const int processors = result == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (result == 0) {
      return static_cast<unsigned>(std::max(1, processors));
    }
    if (errno != EINVAL) {
      break;
    }
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::uint64_t availableMemory() {
  std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
  if (const std::optional<std::uint64_t> available = memAvailable()) {
    bytes = *available;
  } else {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) {
      bytes = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    }
  }
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      bytes = std::min<std::uint64_t>(bytes, limit.rlim_cur);
    }
  }
  // The control group (version 2) the process runs in: "0::/path" in /proc/self/cgroup.
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  // The control group: "0::/path" (version 2) or "N:memory:/path" (version 1).
  while (std::getline(groups, line)) {
    std::string folder;
    std::string maxFile;
    std::string usedFile;
    if (line.rfind("0::", 0) == 0) {
      folder = "/sys/fs/cgroup" + line.substr(3);
      maxFile = "/memory.max";
      usedFile = "/memory.current";
    } else if (const std::size_t at = line.find(":memory:"); at != std::string::npos) {
      folder = "/sys/fs/cgroup/memory" + line.substr(at + 8);
      maxFile = "/memory.limit_in_bytes";
      usedFile = "/memory.usage_in_bytes";
    } else {
      continue;
    }
    if (const std::optional<std::uint64_t> groupMax = readNumberFile((folder + maxFile).c_str())) {
      const std::uint64_t used = readNumberFile((folder + usedFile).c_str()).value_or(0);
      bytes = std::min(bytes, *groupMax > used ? *groupMax - used : 0);
    }
  }
  return bytes;
}

}  // namespace corvane::driver
