#include "TestFiles.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::driver::test {

ScratchDir::ScratchDir() {
  std::string pattern = ::testing::TempDir() + "corvane-driver-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

PngContent readPngFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    throw std::runtime_error("cannot open " + path);
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    throw std::runtime_error("libpng cannot read " + path);
  }
  png_init_io(png, f);
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  PngContent c;
  c.width = png_get_image_width(png, info);
  c.height = png_get_image_height(png, info);
  c.bitDepth = png_get_bit_depth(png, info);
  c.colorType = png_get_color_type(png, info);
  c.channels = png_get_channels(png, info);
  png_bytepp rows = png_get_rows(png, info);
  const unsigned perRow = c.width * static_cast<unsigned>(c.channels);
  for (unsigned y = 0; y < c.height; ++y) {
    for (unsigned i = 0; i < perRow; ++i) {
      c.samples.push_back(c.bitDepth == 16 ? (rows[y][2 * i] << 8) | rows[y][2 * i + 1]
                                           : rows[y][i]);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return c;
}

ExrContent readExrFile(const std::string& path) {
  Imf::InputFile file(path.c_str());
  const Imath::Box2i window = file.header().dataWindow();
  ExrContent c;
  c.width = window.max.x - window.min.x + 1;
  c.height = window.max.y - window.min.y + 1;
  c.rgba.assign(static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height) * 4, 0.0f);
  c.allFloat = true;
  // The frame buffer is addressed from the data window's corner.
  char* base = reinterpret_cast<char*>(c.rgba.data()) -
               (static_cast<std::ptrdiff_t>(window.min.y) * c.width + window.min.x) * 4 *
                   static_cast<std::ptrdiff_t>(sizeof(float));
  Imf::FrameBuffer frame;
  const char* names[4] = {"R", "G", "B", "A"};
  for (int ch = 0; ch < 4; ++ch) {
    const Imf::Channel* channel = file.header().channels().findChannel(names[ch]);
    if (channel == nullptr) {
      throw std::runtime_error(path + " has no channel " + names[ch]);
    }
    c.allFloat = c.allFloat && channel->type == Imf::FLOAT;
    frame.insert(
        names[ch],
        Imf::Slice(Imf::FLOAT, base + ch * static_cast<std::ptrdiff_t>(sizeof(float)),
                   4 * sizeof(float), 4 * sizeof(float) * static_cast<std::size_t>(c.width)));
  }
  file.setFrameBuffer(frame);
  file.readPixels(window.min.y, window.max.y);
  return c;
}

void writePng8(const std::string& path, unsigned width, unsigned height, int channels,
               const std::vector<unsigned char>& samples) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = channels == 1   ? PNG_FORMAT_GRAY
                 : channels == 2 ? PNG_FORMAT_GA
                 : channels == 3 ? PNG_FORMAT_RGB
                                 : PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0, nullptr)) {
    throw std::runtime_error(std::string("cannot write PNG: ") + image.message);
  }
}

}  // namespace corvane::driver::test
