// A one-line progress bar for frame sequences, redrawn in place on a terminal stream.
#pragma once

#include <iosfwd>

namespace corvane::driver {

class ProgressBar {
 public:
  // Shows nothing when `total` is 1 or less.
  ProgressBar(std::ostream& out, long total);
  ~ProgressBar();  // ends the line when anything was drawn
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` frames of the total are finished. When the stream is a pipe whose reader has gone,
  // the run ends as for SIGPIPE (endRunIfPipeClosed()).
  void update(long done);

 private:
  std::ostream& out_;
  long total_;
  bool drawn_ = false;
};

}  // namespace corvane::driver
