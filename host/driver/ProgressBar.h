// Progress of a frame sequence. On a terminal, a one-line bar redrawn in place; anywhere else
// (a pipe, a log file) plain lines ended by a newline, at most one a second and always the
// last one, so that a log holds a few readable lines and `| head` sees whole ones.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>

namespace corvane::driver {

class ProgressBar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Shows nothing when `total` is 1 or less. `terminal` chooses the bar over the lines; `now`
  // tells the time that paces the lines.
  ProgressBar(std::ostream& out, long total, bool terminal,
              Clock now = std::chrono::steady_clock::now);
  ~ProgressBar();  // ends the bar's line when it was drawn
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // `done` frames of the total are finished. When the stream is a pipe whose reader has gone,
  // the run ends as for SIGPIPE (endRunIfPipeClosed()).
  void update(long done);

 private:
  std::ostream& out_;
  long total_;
  bool terminal_;
  Clock now_;
  std::chrono::steady_clock::time_point lastLine_;
  bool drawn_ = false;
};

}  // namespace corvane::driver
