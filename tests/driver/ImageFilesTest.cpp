// Image writers and the alpha reader, checked by reading the files back with libpng and
// OpenEXR.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImageFiles.h"
#include "PendingFile.h"
#include "TestFiles.h"

namespace corvane::driver {
namespace {

using test::ScratchDir;

// Host-layout rows (alpha, red, green, blue) with `pad` spare bytes after each row.
template <typename T>
struct HostRows {
  int width;
  int height;
  std::ptrdiff_t rowBytes;
  std::vector<unsigned char> bytes;

  HostRows(int w, int h, int pad)
      : width(w),
        height(h),
        rowBytes(static_cast<std::ptrdiff_t>(w) * 4 * sizeof(T) + pad),
        bytes(static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(h), 0xEE) {}

  void set(int x, int y, int channel, T v) {
    std::memcpy(bytes.data() + y * rowBytes + (x * 4 + channel) * static_cast<int>(sizeof(T)), &v,
                sizeof v);
  }
  PixelRows view(int depth) const {
    return PixelRows{width, height, depth, bytes.data(), rowBytes};
  }
};

TEST(ImageFiles, Png8KeepsEveryChannelInRgbaOrder) {
  ScratchDir dir;
  HostRows<std::uint8_t> rows(5, 3, 12);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 4; ++c) {
        rows.set(x, y, c, static_cast<std::uint8_t>(x * 50 + y * 7 + c * 3));
      }
    }
  }
  const std::string path = dir.file("eight.png");
  writePng(path, rows.view(8));

  const test::PngContent png = test::readPngFile(path);
  EXPECT_EQ(png.width, 5u);
  EXPECT_EQ(png.height, 3u);
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  static constexpr int kHostChannel[4] = {1, 2, 3, 0};  // of R, G, B, A
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x) {
      for (int c = 0; c < 4; ++c) {
        const unsigned expected = static_cast<unsigned>(x * 50 + y * 7 + kHostChannel[c] * 3);
        EXPECT_EQ(png.samples[static_cast<std::size_t>((y * 5 + x) * 4 + c)], expected)
            << x << "," << y << " channel " << c;
      }
    }
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"eight.png"});  // no temporary left
}

TEST(ImageFiles, Png16ScalesTheHostRangeToTheFullRangeRounded) {
  const std::uint16_t values[] = {0, 1, 2, 16383, 16384, 32767, 32768};
  ScratchDir dir;
  HostRows<std::uint16_t> rows(static_cast<int>(std::size(values)), 1, 0);
  for (int x = 0; x < rows.width; ++x) {
    rows.set(x, 0, 0, values[x]);                                      // alpha
    rows.set(x, 0, 1, values[x]);                                      // red
    rows.set(x, 0, 2, static_cast<std::uint16_t>(32768 - values[x]));  // green
    rows.set(x, 0, 3, 0);                                              // blue
  }
  const std::string path = dir.file("sixteen.png");
  writePng(path, rows.view(16));

  const test::PngContent png = test::readPngFile(path);
  ASSERT_EQ(png.bitDepth, 16);
  ASSERT_EQ(png.channels, 4);
  for (int x = 0; x < rows.width; ++x) {
    const auto scaled = [](double v) {
      return static_cast<unsigned>(std::lround(v * 65535.0 / 32768.0));
    };
    const std::size_t at = static_cast<std::size_t>(x) * 4;
    EXPECT_EQ(png.samples[at + 0], scaled(values[x])) << values[x];
    EXPECT_EQ(png.samples[at + 1], scaled(32768 - values[x])) << values[x];
    EXPECT_EQ(png.samples[at + 2], 0u);
    EXPECT_EQ(png.samples[at + 3], scaled(values[x])) << values[x];
  }
  EXPECT_EQ(png.samples[6 * 4], 65535u);
}

TEST(ImageFiles, ExrHoldsFloatChannelsWithStraightAlpha) {
  ScratchDir dir;
  HostRows<float> rows(4, 2, 16);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      rows.set(x, y, 0, x == 0 ? 0.0f : 0.25f * static_cast<float>(x));  // alpha, 0 at x = 0
      rows.set(x, y, 1, 0.1f + static_cast<float>(y));
      rows.set(x, y, 2, 1.0f / 3.0f);
      rows.set(x, y, 3, -0.5f * static_cast<float>(x));
    }
  }
  const std::string path = dir.file("float.exr");
  writeExr(path, rows.view(32));

  const test::ExrContent exr = test::readExrFile(path);
  ASSERT_EQ(exr.width, 4);
  ASSERT_EQ(exr.height, 2);
  EXPECT_TRUE(exr.allFloat);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const float* p = exr.pixel(x, y);
      EXPECT_EQ(p[0], 0.1f + static_cast<float>(y));
      EXPECT_EQ(p[1], 1.0f / 3.0f);
      EXPECT_EQ(p[2], -0.5f * static_cast<float>(x));
      EXPECT_EQ(p[3], x == 0 ? 0.0f : 0.25f * static_cast<float>(x));  // colour kept at alpha 0
    }
  }
}

TEST(ImageFiles, AnUnfinishedFileNeverReplacesTheTarget) {
  ScratchDir dir;
  const std::string target = dir.file("frame.png");
  test::writeText(target, "old");
  {
    PendingFile pending(target);
    test::writeText(pending.path(), "half");
    EXPECT_EQ(dir.entries().size(), 2u);
  }  // dropped without commit, as on any failure
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frame.png"});
  EXPECT_EQ(test::readText(target), "old");
  {
    PendingFile pending(target);
    test::writeText(pending.path(), "new");
    pending.commit();
  }
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"frame.png"});
  EXPECT_EQ(test::readText(target), "new");

  HostRows<std::uint8_t> rows(2, 2, 0);
  EXPECT_THROW(writePng(dir.file("missing/folder.png"), rows.view(8)), std::runtime_error);
  EXPECT_THROW(writeExr(target, rows.view(8)), std::runtime_error);
  EXPECT_EQ(test::readText(target), "new");
}

// Replacing an output keeps what the target is: its mode, the file a symbolic link points to;
// a hard-linked target is replaced under its own name alone; a read-only target is refused
// and left alone.
TEST(ImageFiles, ReplacingAnOutputKeepsTheTargetsModeAndLinks) {
  ScratchDir dir;
  HostRows<std::uint8_t> rows(2, 2, 0);
  const auto isPng = [](const std::string& path) {
    return test::readText(path).rfind("\x89PNG", 0) == 0;
  };
  struct stat st {};

  const std::string privateFile = dir.file("private.png");
  test::writeText(privateFile, "old");
  ASSERT_EQ(::chmod(privateFile.c_str(), 0600), 0);
  writePng(privateFile, rows.view(8));
  ASSERT_EQ(::stat(privateFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(isPng(privateFile));

  const std::string real = dir.file("real.png");
  const std::string link = dir.file("link.png");
  test::writeText(real, "old");
  ASSERT_EQ(::symlink("real.png", link.c_str()), 0);
  writePng(link, rows.view(8));
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(isPng(real));
  const std::string dangling = dir.file("dangling.png");
  ASSERT_EQ(::symlink("made.png", dangling.c_str()), 0);
  writePng(dangling, rows.view(8));
  EXPECT_TRUE(isPng(dir.file("made.png")));

  // A hard-linked target gets a new file under its name; the other name keeps the old one.
  const std::string first = dir.file("first.png");
  const std::string second = dir.file("second.png");
  test::writeText(first, "old");
  ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
  writePng(first, rows.view(8));
  EXPECT_TRUE(isPng(first));
  EXPECT_EQ(test::readText(second), "old");
  ASSERT_EQ(::stat(second.c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);

  const std::string locked = dir.file("locked.png");
  test::writeText(locked, "keep");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  try {
    writePng(locked, rows.view(8));
    ADD_FAILURE() << "a read-only target was replaced";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("'" + locked + "': the file is read-only (mode 0444)"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(test::readText(locked), "keep");
  EXPECT_EQ(dir.entries(),
            (std::vector<std::string>{"dangling.png", "first.png", "link.png", "locked.png",
                                      "made.png", "private.png", "real.png", "second.png"}));
}

TEST(ImageFiles, AlphaComesFromTheAlphaChannelOrTheGreyValue) {
  ScratchDir dir;
  struct Case {
    const char* name;
    int channels;
    std::vector<unsigned char> samples;  // 2x1 pixels
    float expected[2];
  };
  const Case cases[] = {
      {"grey-alpha.png", 2, {10, 0, 200, 255}, {0.0f, 1.0f}},
      {"rgba.png", 4, {255, 255, 255, 51, 0, 0, 0, 204}, {51.0f / 255.0f, 204.0f / 255.0f}},
      {"grey.png", 1, {0, 102}, {0.0f, 102.0f / 255.0f}},
      {"rgb.png", 3, {255, 255, 255, 0, 0, 0}, {1.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file(c.name);
    test::writePng8(path, 2, 1, c.channels, c.samples);
    const AlphaImage image = readAlphaPng(path);
    ASSERT_EQ(image.width, 2) << c.name;
    ASSERT_EQ(image.height, 1) << c.name;
    EXPECT_FLOAT_EQ(image.alpha[0], c.expected[0]) << c.name;
    EXPECT_FLOAT_EQ(image.alpha[1], c.expected[1]) << c.name;
  }
}

TEST(ImageFiles, SixteenBitAlphaKeepsItsPrecision) {
  ScratchDir dir;
  HostRows<std::uint16_t> rows(3, 2, 0);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      rows.set(x, y, 0, static_cast<std::uint16_t>(1 + x + 3 * y));
    }
  }
  const std::string path = dir.file("alpha16.png");
  writePng(path, rows.view(16));
  const AlphaImage image = readAlphaPng(path);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(image.alpha[static_cast<std::size_t>(i)],
              static_cast<float>(hostToPng16(static_cast<std::uint16_t>(1 + i))) / 65535.0f);
  }
}

TEST(ImageFiles, ReadingSomethingElseThanAPngFailsWithThePath) {
  ScratchDir dir;
  const std::string path = dir.file("not.png");
  test::writeText(path, "GIF89a......");
  try {
    readAlphaPng(path);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_THROW(readAlphaPng(dir.file("absent.png")), std::runtime_error);
}

// A PNG cut short anywhere (in a chunk's header, in the pixel data, in the end chunk) is
// reported as ending early, with the path.
TEST(ImageFiles, ATruncatedPngSaysItEndsEarly) {
  ScratchDir dir;
  const std::string whole = dir.file("whole.png");
  std::vector<unsigned char> samples(64 * 64);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<unsigned char>(i * 7);
  }
  test::writePng8(whole, 64, 64, 1, samples);
  const std::string bytes = test::readText(whole);
  ASSERT_GT(bytes.size(), 100u);
  for (const std::size_t length : {std::size_t{40}, bytes.size() / 2, bytes.size() - 4}) {
    const std::string cut = dir.file("cut-" + std::to_string(length) + ".png");
    test::writeText(cut, bytes.substr(0, length));
    try {
      readAlphaPng(cut);
      ADD_FAILURE() << length << " bytes were read";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()),
                "cannot read '" + cut + "': the file ends early (it is cut short)");
    }
  }
}

}  // namespace
}  // namespace corvane::driver
