// Two frames of different sizes, paddings and times rendered through the host on one GPU device
// record from two threads at once, many times over: the check each GPU backend's tests make that
// renders sharing a record keep to their own frames.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "corvane/host/GpuDevices.h"
#include "corvane/host/GpuWorld.h"
#include "corvane/host/Host.h"

namespace gputest {

// Renders each frame once alone (the expected pixels; the two must differ), then `rounds`
// times on each of two threads at once. Returns each thread's count of renders that failed or
// gave other pixels than expected.
inline std::array<int, 2> renderTwoFramesConcurrently(corvane::host::Host& host,
                                                      corvane::host::GpuDevices& gpu, void* gpuData,
                                                      int rounds) {
  using corvane::host::GpuWorld;
  using corvane::host::PixelValue;
  struct Job {
    std::unique_ptr<GpuWorld> output;
    std::unique_ptr<GpuWorld> input;
    corvane::host::FrameArgs args;
    std::vector<PixelValue> expected;
    int failures = 0;
  };
  std::array<Job, 2> jobs;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    Job& job = jobs[j];
    const auto width = static_cast<A_long>(40 - 9 * j);
    const auto height = static_cast<A_long>(30 - 7 * j);
    job.output = std::make_unique<GpuWorld>(gpu, width, height,
                                            GpuWorld::Options{0, 0, static_cast<A_long>(1 + j)});
    job.input = std::make_unique<GpuWorld>(gpu, width, height);
    std::vector<PixelValue> input;
    for (A_long y = 0; y < height; ++y) {
      for (A_long x = 0; x < width; ++x) {
        input.push_back(PixelValue{static_cast<float>((x + 2 * y) % 5) / 4.0f, 0.0f, 0.0f, 0.0f});
      }
    }
    job.input->upload(input);
    job.args.cmd = PF_Cmd_SMART_RENDER_GPU;
    job.args.gpu = corvane::host::GpuTarget{gpu.framework().framework(), 0, gpuData};
    job.args.time = static_cast<A_long>(17 + 40 * j);
    EXPECT_EQ(host.renderFrame(job.output->get(), job.input->get(), job.args).err, PF_Err_NONE);
    job.expected = job.output->download();
  }
  EXPECT_NE(std::memcmp(jobs[0].expected.data(), jobs[1].expected.data(),
                        jobs[1].expected.size() * sizeof(PixelValue)),
            0);
  const auto worker = [&](Job& job) {
    for (int round = 0; round < rounds; ++round) {
      job.output->resetGuards();
      const corvane::host::FrameResult frame =
          host.renderFrame(job.output->get(), job.input->get(), job.args);
      const std::vector<PixelValue> got = job.output->download();
      if (frame.err != PF_Err_NONE || got.size() != job.expected.size() ||
          std::memcmp(got.data(), job.expected.data(), got.size() * sizeof(PixelValue)) != 0) {
        ++job.failures;
      }
    }
  };
  std::thread first(worker, std::ref(jobs[0]));
  std::thread second(worker, std::ref(jobs[1]));
  first.join();
  second.join();
  return {jobs[0].failures, jobs[1].failures};
}

}  // namespace gputest
