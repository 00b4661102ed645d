#include "ProgressBar.h"

#include <ostream>
#include <string>
#include <utility>

#include "Interrupts.h"

namespace corvane::driver {
namespace {
constexpr long kBarWidth = 30;
constexpr std::chrono::seconds kLineInterval{1};
}  // namespace

ProgressBar::ProgressBar(std::ostream& out, long total, bool terminal, Clock now)
    : out_(out), total_(total), terminal_(terminal), now_(std::move(now)), lastLine_(now_()) {}

ProgressBar::~ProgressBar() {
  if (drawn_ && terminal_) {
    out_ << '\n' << std::flush;
  }
}

void ProgressBar::update(long done) {
  if (total_ <= 1) {
    return;
  }
  const std::string count = std::to_string(done) + '/' + std::to_string(total_) + " frames (" +
                            std::to_string(done * 100 / total_) + "%)";
  if (terminal_) {
    const long filled = done * kBarWidth / total_;
    out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] " << count
         << std::flush;
  } else {
    const auto now = now_();
    if (done < total_ && now - lastLine_ < kLineInterval) {
      return;
    }
    lastLine_ = now;
    out_ << count << '\n' << std::flush;
  }
  drawn_ = true;
  if (!out_) {
    // A reader that went away (a closed pipe) ends the run as SIGPIPE would.
    endRunIfPipeClosed();
  }
}

}  // namespace corvane::driver
