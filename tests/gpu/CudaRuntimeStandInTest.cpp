// The CUDA runtime stand-in's own behaviour, as the backend and the simulated host rely on it:
// the texts of its error codes (those of NVIDIA's runtime), the fat-binary reader, the current
// device and last error of each thread, launch configurations per thread, streams that run
// their work in order, device memory and its copies, and failures on demand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "corvane/cudart/FatBinary.h"
#include "corvane/cudart/GeneratedCode.h"
#include "corvane/cudart/StandIn.h"

namespace gputest {
namespace {

namespace cudart = corvane::cudart;

class CudaStandIn : public ::testing::Test {
 protected:
  void SetUp() override { cudart::resetControls(); }
  void TearDown() override { cudart::resetControls(); }
};

// Every code the stand-in knows has the name and text of NVIDIA's runtime, and an unknown code
// reads as NVIDIA's does.
TEST_F(CudaStandIn, ErrorTextsAreTheRuntimes) {
  std::vector<cudaError_t> codes = cudart::knownErrorCodes();
  ASSERT_GT(codes.size(), 10u);
  codes.push_back(static_cast<cudaError_t>(12345));
  std::string command = CORVANE_CUDA_RUNTIME_TEXTS;
  for (const cudaError_t code : codes) {
    command += " " + std::to_string(static_cast<int>(code));
  }
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::vector<std::string> lines;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    lines.emplace_back(line);
  }
  ASSERT_EQ(pclose(pipe), 0);
  ASSERT_EQ(lines.size(), codes.size());
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(lines[i], std::to_string(static_cast<int>(codes[i])) + "\t" +
                            cudaGetErrorName(codes[i]) + "\t" + cudaGetErrorString(codes[i]) +
                            "\n");
  }
}

// ---- fat binaries -----------------------------------------------------------------------------

// A fat binary of hand-made entries: header, then entries of 64-byte headers and payloads.
std::vector<unsigned char> fatBinary(const std::vector<std::vector<unsigned char>>& entries) {
  std::vector<unsigned char> bytes(16);
  std::uint64_t size = 0;
  for (const auto& e : entries) {
    size += e.size();
  }
  const std::uint32_t magic = cudart::kFatBinaryMagic;
  const std::uint16_t version = 1;
  const std::uint16_t headerSize = 16;
  std::memcpy(&bytes[0], &magic, 4);
  std::memcpy(&bytes[4], &version, 2);
  std::memcpy(&bytes[6], &headerSize, 2);
  std::memcpy(&bytes[8], &size, 8);
  for (const auto& e : entries) {
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  return bytes;
}

std::vector<unsigned char> entry(std::uint16_t kind, std::uint32_t target, std::uint64_t flags,
                                 std::size_t payload) {
  std::vector<unsigned char> bytes(64 + payload, 0xAB);
  const std::uint32_t headerSize = 64;
  const std::uint64_t payloadSize = payload;
  std::memset(bytes.data(), 0, 64);
  std::memcpy(&bytes[0], &kind, 2);
  std::memcpy(&bytes[4], &headerSize, 4);
  std::memcpy(&bytes[8], &payloadSize, 8);
  std::memcpy(&bytes[28], &target, 4);
  std::memcpy(&bytes[40], &flags, 8);
  return bytes;
}

TEST_F(CudaStandIn, ReadsFatBinaryEntries) {
  const std::vector<unsigned char> bytes =
      fatBinary({entry(2, 86, 0x11, 32), entry(1, 120, 0x8011, 8), entry(1, 90, 0x2011, 0)});
  const std::optional<cudart::FatBinary> fat = cudart::readFatBinary(bytes.data(), bytes.size());
  ASSERT_TRUE(fat.has_value());
  EXPECT_EQ(fat->version, 1u);
  EXPECT_EQ(fat->size, bytes.size());
  ASSERT_EQ(fat->entries.size(), 3u);
  EXPECT_EQ(fat->entries[0].kind, cudart::FatBinaryEntry::Kind::kElf);
  EXPECT_EQ(fat->entries[0].target, 86u);
  EXPECT_FALSE(fat->entries[0].compressed);
  EXPECT_EQ(fat->entries[0].payload, bytes.data() + 16 + 64);
  EXPECT_EQ(fat->entries[0].payloadSize, 32u);
  EXPECT_EQ(fat->entries[1].kind, cudart::FatBinaryEntry::Kind::kPtx);
  EXPECT_EQ(fat->entries[1].target, 120u);
  EXPECT_TRUE(fat->entries[1].compressed);  // Zstandard
  EXPECT_TRUE(fat->entries[2].compressed);  // LZ4
  // Not an ELF image: it defines nothing.
  EXPECT_FALSE(cudart::elfImageDefinesFunction(fat->entries[0], "ae_corvane"));
}

TEST_F(CudaStandIn, RefusesMalformedFatBinaries) {
  const std::vector<unsigned char> good = fatBinary({entry(2, 75, 0x11, 16)});
  ASSERT_TRUE(cudart::readFatBinary(good.data(), good.size()).has_value());
  EXPECT_FALSE(cudart::readFatBinary(good.data(), good.size() - 1).has_value());  // cut short
  EXPECT_FALSE(cudart::readFatBinary(nullptr, 100).has_value());
  std::vector<unsigned char> magic = good;
  magic[0] ^= 1;
  EXPECT_FALSE(cudart::readFatBinary(magic.data(), magic.size()).has_value());
  std::vector<unsigned char> payload = good;
  payload[16 + 8] = 200;  // payload past the end
  EXPECT_FALSE(cudart::readFatBinary(payload.data(), payload.size()).has_value());
  std::vector<unsigned char> header = good;
  header[16 + 4] = 8;  // an entry header too small to hold its fields
  EXPECT_FALSE(cudart::readFatBinary(header.data(), header.size()).has_value());
}

// ---- threads --------------------------------------------------------------------------------

// The current device, the last error and pushed configurations belong to the calling thread.
TEST_F(CudaStandIn, StateOfEachThread) {
  ASSERT_TRUE(cudart::setDevices({{8, 6}, {7, 5}}));
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaSetDevice(2), cudaErrorInvalidDevice);  // and recorded as the last error
  ASSERT_EQ(__cudaPushCallConfiguration(dim3(2), dim3(3), 0, nullptr), 0u);
  std::thread other([] {
    int device = -1;
    EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
    EXPECT_EQ(device, 0);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    dim3 grid;
    dim3 block;
    std::size_t shared = 0;
    cudaStream_t stream = nullptr;
    EXPECT_EQ(__cudaPopCallConfiguration(&grid, &block, &shared, &stream),
              cudaErrorMissingConfiguration);
  });
  other.join();
  int device = -1;
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);
  EXPECT_EQ(device, 1);
  EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // read and reset
  dim3 grid;
  dim3 block;
  std::size_t shared = 1;
  cudaStream_t stream = nullptr;
  ASSERT_EQ(__cudaPopCallConfiguration(&grid, &block, &shared, &stream), cudaSuccess);
  EXPECT_EQ(grid.x, 2u);
  EXPECT_EQ(block.x, 3u);
  EXPECT_EQ(shared, 0u);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_TRUE(cudart::setDevices({{8, 6}}));
}

// ---- streams and memory -----------------------------------------------------------------------

// Work on a stream runs in the order it was queued: a chain of copies through device memory
// ends with the first value.
TEST_F(CudaStandIn, StreamsRunTheirWorkInOrder) {
  cudaStream_t stream = nullptr;
  ASSERT_EQ(cudaStreamCreate(&stream), cudaSuccess);
  constexpr std::size_t kBytes = 1 << 16;
  std::vector<void*> buffers(8, nullptr);
  for (void*& b : buffers) {
    ASSERT_EQ(cudaMalloc(&b, kBytes), cudaSuccess);
  }
  EXPECT_EQ(cudart::liveAllocations(), buffers.size());
  std::vector<unsigned char> in(kBytes);
  for (std::size_t i = 0; i < kBytes; ++i) {
    in[i] = static_cast<unsigned char>(i * 7);
  }
  std::vector<unsigned char> out(kBytes, 0);
  ASSERT_EQ(cudaMemcpyAsync(buffers[0], in.data(), kBytes, cudaMemcpyHostToDevice, stream),
            cudaSuccess);
  for (std::size_t i = 1; i < buffers.size(); ++i) {
    ASSERT_EQ(cudaMemcpyAsync(buffers[i], buffers[i - 1], kBytes, cudaMemcpyDeviceToDevice, stream),
              cudaSuccess);
  }
  ASSERT_EQ(cudaMemcpyAsync(out.data(), buffers.back(), kBytes, cudaMemcpyDeviceToHost, stream),
            cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(stream), cudaSuccess);
  EXPECT_EQ(out, in);
  for (void* b : buffers) {
    EXPECT_EQ(cudaFree(b), cudaSuccess);
  }
  EXPECT_EQ(cudaStreamDestroy(stream), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(stream), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudart::liveAllocations(), 0u);
  EXPECT_EQ(cudart::liveStreams(), 0u);
}

// Copies must stay inside device allocations; bad ones change nothing.
TEST_F(CudaStandIn, CopiesStayInsideDeviceMemory) {
  void* device = nullptr;
  ASSERT_EQ(cudaMalloc(&device, 64), cudaSuccess);
  unsigned char host[128] = {};
  auto* base = static_cast<unsigned char*>(device);
  EXPECT_EQ(cudaMemcpy(device, host, 64, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(base + 32, host, 32, cudaMemcpyHostToDevice), cudaSuccess);
  EXPECT_EQ(cudaMemcpy(base + 33, host, 32, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(device, host, 65, cudaMemcpyHostToDevice), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemcpy(host, host + 64, 8, cudaMemcpyDeviceToHost), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(host), cudaErrorInvalidValue);
  EXPECT_EQ(cudaFree(device), cudaSuccess);
  EXPECT_EQ(cudaFree(device), cudaErrorInvalidValue);
}

// ---- failures on demand -----------------------------------------------------------------------

TEST_F(CudaStandIn, FaultsFailTheirCallsAsOftenAsAsked) {
  cudart::injectFault(cudart::FaultSite::kMalloc, cudaErrorMemoryAllocation, 2);
  void* p = nullptr;
  EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorMemoryAllocation);
  ASSERT_EQ(cudaMalloc(&p, 16), cudaSuccess);
  EXPECT_EQ(cudaFree(p), cudaSuccess);

  cudart::injectFault(cudart::FaultSite::kDeviceQuery, cudaErrorNoDevice, -1);
  int device = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cudaGetDevice(&device), cudaErrorNoDevice);
  }
  cudart::clearFaults();
  EXPECT_EQ(cudaGetDevice(&device), cudaSuccess);

  cudart::injectFault(cudart::FaultSite::kStreamCreate, cudaErrorInvalidValue);
  cudaStream_t stream = nullptr;
  EXPECT_EQ(cudaStreamCreate(&stream), cudaErrorInvalidValue);
  EXPECT_EQ(cudart::liveStreams(), 0u);
}

}  // namespace
}  // namespace gputest
