// Image files of the driver: PNG (8 and 16 bits) and OpenEXR (32-bit float) writers that take
// the host's pixel rows as they are, and a PNG reader for an input layer's alpha.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvane::driver {

class PendingFile;

// Pixel rows in the host's CPU layout: four channels per pixel in the order alpha, red,
// green, blue; 8-bit (0..255), 16-bit (0..32768) or 32-bit float (0..1) channels; straight
// (not premultiplied) colour. Rows start `rowBytes` apart.
struct PixelRows {
  int width = 0;
  int height = 0;
  int depth = 8;  // bits per channel: 8, 16 or 32
  const unsigned char* data = nullptr;
  std::ptrdiff_t rowBytes = 0;
};

// Writes `rows` as an RGBA PNG of the same bit depth (8 or 16; the 16-bit range 0..32768
// scaled to 0..65535, rounded), zlib level 1 on rows filtered by the row above, bands of
// rows deflated on several threads at once and joined into the one zlib stream. The file
// appears whole or not at all (PendingFile). Throws
// std::runtime_error with the path and the reason (the system's, for a failed write).
void writePng(const std::string& path, const PixelRows& rows);

// Writes `rows` (32-bit float) as an OpenEXR file with the FLOAT channels R, G, B and A, alpha
// straight as the host gives it, PIZ-compressed on the library's thread pool. The file
// appears whole or not at all. Throws std::runtime_error.
void writeExr(const std::string& path, const PixelRows& rows);

// Writes with the writer that suits the depth: PNG for 8 and 16 bits, OpenEXR for 32.
void writeImage(const std::string& path, const PixelRows& rows);

// The same writers into a pending file that the caller commits (or drops) later.
void writePng(PendingFile& file, const PixelRows& rows);
void writeExr(PendingFile& file, const PixelRows& rows);
void writeImage(PendingFile& file, const PixelRows& rows);

// The most memory the writer for `depth` holds while it writes one image of `width` x
// `height` pixels, besides the pixels themselves: the PNG writer's bands in flight, or
// OpenEXR's line buffers (two per thread of its pool, each holding a block of lines three
// times over: the lines, and the compressor's work and output buffers).
std::uint64_t imageWriterBytes(int width, int height, int depth);

// A single-channel image of coverage values in 0..1, row by row.
struct AlphaImage {
  int width = 0;
  int height = 0;
  std::vector<float> alpha;  // width * height values
};

// The size a PNG declares and the bytes its decoded rows take.
struct AlphaSize {
  int width = 0;
  int height = 0;
  std::uint64_t decodeBytes = 0;
};

// Reads any PNG (a regular file) as an alpha image: its alpha channel (a transparency chunk
// counts), or its grey value when it has none (colour images are reduced to grey first).
// 16-bit files keep their precision. `beforeDecoding`, when given, sees the declared size
// before anything is allocated for the pixels and may refuse it by throwing. Throws
// std::runtime_error with the path and the reason.
AlphaImage readAlphaPng(const std::string& path,
                        const std::function<void(const AlphaSize&)>& beforeDecoding = {});

// Converts a 16-bit host channel (0..32768) to the 16-bit PNG range (0..65535), rounded.
constexpr std::uint16_t hostToPng16(std::uint16_t v) {
  const std::uint32_t c = v > 32768u ? 32768u : v;
  return static_cast<std::uint16_t>((c * 65535u + 16384u) / 32768u);
}

}  // namespace corvane::driver
