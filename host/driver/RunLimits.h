// The limits corvane-render enforces before it reads or allocates anything large: the length
// of output names, the size of scene files, files that must be regular files, and the memory
// and file descriptors a run needs against those it may have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane::driver {

constexpr std::size_t kMaxPathBytes = 4095;      // a whole output path (PATH_MAX less 1)
constexpr std::size_t kMaxNameBytes = 255;       // one component of a path (NAME_MAX)
constexpr std::size_t kMaxSceneBytes = 1 << 20;  // a scene file (1 MiB)

// Why `path` cannot name an output file (too long as a whole or in one component), or an
// empty text when it can.
std::string outputNameProblem(const std::string& path);

// Opens `path` for reading when it is a regular file (never blocking on a FIFO or a device);
// `what` names the file in messages ("scene file"). Returns the descriptor. Throws
// std::runtime_error naming the path and the reason.
int openRegularFile(const std::string& path, const std::string& what);

// "28.8 GB": bytes in decimal units with one decimal (B, KB, MB, GB, TB).
std::string formatBytes(std::uint64_t bytes);

// A byte count as the user writes it: a whole or decimal number with an optional unit K, M,
// G or T (decimal, an optional trailing B; any letter case). Throws std::invalid_argument.
std::uint64_t parseByteSize(const std::string& text);

// How many more files the process may open now: its descriptor limit (RLIMIT_NOFILE) less the
// descriptors open.
std::uint64_t availableDescriptors();

// The processors this process may run on (its CPU affinity, as `taskset` sets it), at least 1.
unsigned availableProcessors();

// The memory a run may use: the memory available now, lowered by the process's address
// space and data limits and its control group's limit where they are lower.
std::uint64_t availableMemory();

}  // namespace corvane::driver
