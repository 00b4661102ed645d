// Frame numbers in file names, frame ranges and exact frame times.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "FramePattern.h"
#include "FrameTiming.h"

namespace corvane::driver {
namespace {

TEST(FramePattern, EachRunOfHashSignsBecomesTheZeroPaddedFrameNumber) {
  struct Case {
    const char* pattern;
    long frame;
    const char* expected;
  };
  const Case cases[] = {
      {"out/corvane-###.png", 7, "out/corvane-007.png"},
      {"out/corvane-###.png", 59, "out/corvane-059.png"},
      {"f#.exr", 0, "f0.exr"},
      {"f##.png", 12345, "f12345.png"},  // a longer number is written whole
      {"a#b####c", 42, "a42b0042c"},
      {"still.png", 9, "still.png"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expandFramePattern(c.pattern, c.frame), c.expected) << c.pattern << " " << c.frame;
    EXPECT_EQ(hasFramePattern(c.pattern), std::string(c.pattern).find('#') != std::string::npos);
  }
  // '#' numbers frames from 0: a negative frame has no name of that pattern.
  EXPECT_THROW(expandFramePattern("t-####.png", -45), std::invalid_argument);
  EXPECT_EQ(expandFramePattern("still.png", -45), "still.png");
}

TEST(FrameTiming, FrameRangesAreWholeNumbersInOrder) {
  EXPECT_EQ(parseFrameRange("0-59").first, 0);
  EXPECT_EQ(parseFrameRange("0-59").count(), 60);
  EXPECT_EQ(parseFrameRange("12").count(), 1);
  EXPECT_EQ(parseFrameRange("12").last, 12);
  for (const char* bad : {"", "-", "5-", "-5", "5-3", "a-b", "1-2-3", "1.5-3", " 1-2", "1 - 2",
                          "99999999999-100000000000"}) {
    EXPECT_THROW(parseFrameRange(bad), std::invalid_argument) << '"' << bad << '"';
  }
}

TEST(FrameTiming, TimesReachTheHostExactly) {
  struct Case {
    const char* seconds;
    int fps;
    std::int32_t value;
    std::uint32_t scale;
    std::int32_t step;
  };
  const Case cases[] = {
      {"0", 30, 0, 30, 1},        {"2", 30, 60, 30, 1},        {"1.25", 30, 3750, 3000, 100},
      {"0.5", 24, 120, 240, 10},  {"-0.5", 24, -120, 240, 10}, {"2e-1", 30, 60, 300, 10},
      {"1.50", 30, 450, 300, 10}, {"3E1", 25, 750, 25, 1},     {"+.5", 30, 150, 300, 10},
  };
  for (const Case& c : cases) {
    const HostTime t = secondsTime(c.seconds, c.fps);
    EXPECT_EQ(t.value, c.value) << c.seconds;
    EXPECT_EQ(t.scale, c.scale) << c.seconds;
    EXPECT_EQ(t.step, c.step) << c.seconds;
    // The effect divides value by scale: the seconds come back.
    EXPECT_DOUBLE_EQ(static_cast<double>(t.value) / t.scale, std::stod(c.seconds)) << c.seconds;
  }
  const HostTime frame = frameTime(45, 30);
  EXPECT_EQ(frame.value, 45);
  EXPECT_EQ(frame.scale, 30u);
  EXPECT_EQ(frame.step, 1);
  for (const char* bad : {"", "x", "1.2.3", "1e", "--1", "1s", "0.0000000001", "1e12"}) {
    EXPECT_THROW(secondsTime(bad, 30), std::invalid_argument) << '"' << bad << '"';
  }
}

// Times are read in the same strict decimal form as every number, and frame numbers beyond
// the host's 32-bit times are refused with that limit.
TEST(FrameTiming, NumbersBeyondTheirFormOrRangeSayWhy) {
  const std::pair<const char*, const char*> times[] = {
      {"0x10", "'0x10' is not a time in seconds"},
      {"0x1p2", "'0x1p2' is not a time in seconds"},
      {"inf", "'inf' is not a time in seconds"},
      {"1e-308", "the time 1e-308 s has too many decimals"},
      {"1e400", "the time 1e400 s cannot be given to the host"},
      {"1e99999999999", "cannot be given to the host"},
  };
  for (const auto& [text, message] : times) {
    try {
      secondsTime(text, 30);
      ADD_FAILURE() << text << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  const HostTime t = secondsTime("2500e-3", 30);  // 2.5 s: 750 / 300
  EXPECT_EQ(t.value, 750);
  EXPECT_EQ(t.scale, 300u);

  const FrameRange last = parseFrameRange("2147483640-2147483647");
  EXPECT_EQ(last.count(), 8);
  for (const char* beyond : {"2147483647-2147483649", "2147483648", "0-99999999999999999999999"}) {
    try {
      parseFrameRange(beyond);
      ADD_FAILURE() << beyond << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "'" + std::string(beyond) +
                    "' is not a frame range: frame numbers go up to 2147483647, the last frame "
                    "the host's 32-bit times hold");
    }
  }
}

}  // namespace
}  // namespace corvane::driver
