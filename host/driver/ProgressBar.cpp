#include "ProgressBar.h"

#include <ostream>
#include <string>

#include "Interrupts.h"

namespace corvane::driver {
namespace {
constexpr long kBarWidth = 30;
}

ProgressBar::ProgressBar(std::ostream& out, long total) : out_(out), total_(total) {}

ProgressBar::~ProgressBar() {
  if (drawn_) {
    out_ << '\n' << std::flush;
  }
}

void ProgressBar::update(long done) {
  if (total_ <= 1) {
    return;
  }
  const long filled = done * kBarWidth / total_;
  const long percent = done * 100 / total_;
  out_ << "\r[" << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(kBarWidth - filled), '.') << "] " << done << '/'
       << total_ << " frames (" << percent << "%)" << std::flush;
  drawn_ = true;
  if (!out_) {
    // A reader that went away (a closed pipe) ends the run as SIGPIPE would.
    endRunIfPipeClosed();
  }
}

}  // namespace corvane::driver
