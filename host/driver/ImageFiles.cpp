#include "ImageFiles.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "PendingFile.h"
#include "RunLimits.h"

namespace corvane::driver {
namespace {

// Images wider or taller than this are refused; the host's layers stop there too.
constexpr int kMaxImageSide = 30000;

// PNG: zlib level 1 (fastest). OpenEXR: PIZ, lossless wavelet compression made for the noisy
// low bits of floating-point pixels; it compresses a rendered float frame best of the
// lossless ones and, in the library's thread pool, fastest after RLE.
constexpr int kPngCompressionLevel = 1;
constexpr Imf::Compression kExrCompression = Imf::PIZ_COMPRESSION;

// OpenEXR compresses the blocks of lines of a file on its thread pool, one thread per core.
int exrThreads() {
  static const int threads = [] {
    const int n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    Imf::setGlobalThreadCount(n);
    return n;
  }();
  return threads;
}

// libpng reports errors through a long jump; these helpers keep everything that has a
// destructor outside the functions that call setjmp.
struct PngErrorState {
  char message[256] = "unknown libpng error";
};

void pngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

std::uint16_t load16(const unsigned char* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void checkRows(const PixelRows& rows, const std::string& path) {
  if (rows.width <= 0 || rows.height <= 0 || rows.data == nullptr) {
    throw std::runtime_error("cannot write '" + path + "': the image is empty");
  }
  const int bytesPerChannel = rows.depth / 8;
  if (rows.rowBytes < static_cast<std::ptrdiff_t>(rows.width) * 4 * bytesPerChannel) {
    throw std::runtime_error("cannot write '" + path + "': rows overlap");
  }
}

// Host row (alpha, red, green, blue) to PNG row (red, green, blue, alpha; 16 bits big-endian).
void convertRowToPng(const PixelRows& rows, int y, unsigned char* out) {
  const unsigned char* src = rows.data + static_cast<std::ptrdiff_t>(y) * rows.rowBytes;
  if (rows.depth == 8) {
    for (int x = 0; x < rows.width; ++x, src += 4, out += 4) {
      out[0] = src[1];
      out[1] = src[2];
      out[2] = src[3];
      out[3] = src[0];
    }
    return;
  }
  static constexpr int kOrder[4] = {1, 2, 3, 0};  // source channel of R, G, B, A
  for (int x = 0; x < rows.width; ++x, src += 8) {
    for (int c = 0; c < 4; ++c, out += 2) {
      const std::uint16_t v = hostToPng16(load16(src + 2 * kOrder[c]));
      out[0] = static_cast<unsigned char>(v >> 8);
      out[1] = static_cast<unsigned char>(v & 0xFF);
    }
  }
}

// Writes `size` bytes to `fd`; false with errno set on failure.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Where libpng's output goes: a file descriptor, and the errno of the first failed write.
struct PngSink {
  int fd = -1;
  int error = 0;
  std::vector<unsigned char> buffer;  // gathers libpng's small writes
};

bool flushSink(PngSink& sink) {
  if (!sink.buffer.empty() && !writeAll(sink.fd, sink.buffer.data(), sink.buffer.size())) {
    sink.error = errno;
    return false;
  }
  sink.buffer.clear();
  return true;
}

void pngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  constexpr std::size_t kChunk = 1 << 16;
  sink->buffer.insert(sink->buffer.end(), data, data + size);
  if (sink->buffer.size() >= kChunk && !flushSink(*sink)) {
    png_error(png, std::strerror(sink->error));
  }
}

void pngFlush(png_structp) {}

// Writes the whole PNG stream; false with `state.message` on a libpng error.
bool writePngStream(PngSink& sink, const PixelRows& rows, unsigned char* rowBuffer,
                    PngErrorState& state) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
  if (png == nullptr) {
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, pngWrite, pngFlush);
  // zlib's fastest level on rows filtered by the row above ("Up"): smooth gradients compress
  // well so, and a frame encodes in a fraction of the time it takes to render.
  png_set_compression_level(png, kPngCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width),
               static_cast<png_uint_32>(rows.height), rows.depth, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < rows.height; ++y) {
    convertRowToPng(rows, y, rowBuffer);
    png_write_row(png, rowBuffer);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return flushSink(sink);
}

// OpenEXR output to a file descriptor: the library seeks back to write its offset table.
class FdStream final : public Imf::OStream {
 public:
  FdStream(int fd, const std::string& name) : Imf::OStream(name.c_str()), fd_(fd) {}
  void write(const char c[], int n) override {
    const auto* p = reinterpret_cast<const unsigned char*>(c);
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      const ssize_t done = ::pwrite(fd_, p, left, static_cast<off_t>(position_));
      if (done < 0 && errno == EINTR) {
        continue;
      }
      if (done < 0) {
        throw std::runtime_error(std::strerror(errno));
      }
      p += done;
      left -= static_cast<std::size_t>(done);
      position_ += static_cast<std::uint64_t>(done);
    }
  }
  std::uint64_t tellp() override { return position_; }
  void seekp(std::uint64_t pos) override { position_ = pos; }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// --- PNG reading -----------------------------------------------------------------------

struct PngReadState {
  PngErrorState error;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;
  int bitDepth = 0;
  std::size_t rowBytes = 0;
};

// Reads the header and sets the transforms to grey or grey + alpha, 8 or 16 bits.
bool readPngHeader(std::FILE* file, PngReadState& s) {
  if (setjmp(png_jmpbuf(s.png))) {
    return false;
  }
  png_init_io(s.png, file);
  png_read_info(s.png, s.info);
  const png_byte colorType = png_get_color_type(s.png, s.info);
  const png_byte depth = png_get_bit_depth(s.png, s.info);
  if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(s.png);
  }
  if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) {
    png_set_expand_gray_1_2_4_to_8(s.png);
  }
  if (png_get_valid(s.png, s.info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(s.png);
  }
  if ((colorType & PNG_COLOR_MASK_COLOR) != 0) {
    png_set_rgb_to_gray_fixed(s.png, 1, -1, -1);
  }
  png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  s.width = png_get_image_width(s.png, s.info);
  s.height = png_get_image_height(s.png, s.info);
  s.channels = png_get_channels(s.png, s.info);
  s.bitDepth = png_get_bit_depth(s.png, s.info);
  s.rowBytes = png_get_rowbytes(s.png, s.info);
  return true;
}

bool readPngRows(PngReadState& s, png_bytepp rowPointers) {
  if (setjmp(png_jmpbuf(s.png))) {
    return false;
  }
  png_read_image(s.png, rowPointers);
  png_read_end(s.png, nullptr);
  return true;
}

}  // namespace

void writePng(PendingFile& file, const PixelRows& rows) {
  const std::string& path = file.target();
  if (rows.depth != 8 && rows.depth != 16) {
    throw std::runtime_error("cannot write '" + path + "': PNG takes 8 or 16 bits per channel");
  }
  checkRows(rows, path);
  std::vector<unsigned char> rowBuffer(static_cast<std::size_t>(rows.width) * 4 *
                                       static_cast<std::size_t>(rows.depth / 8));
  PngSink sink;
  sink.fd = file.fd();
  PngErrorState state;
  if (!writePngStream(sink, rows, rowBuffer.data(), state)) {
    throw std::runtime_error("cannot write '" + path +
                             "': " + (sink.error != 0 ? std::strerror(sink.error) : state.message));
  }
}

void writePng(const std::string& path, const PixelRows& rows) {
  checkRows(rows, path);
  PendingFile pending(path);
  writePng(pending, rows);
  pending.commit();
}

void writeExr(PendingFile& pending, const PixelRows& rows) {
  const std::string& path = pending.target();
  if (rows.depth != 32) {
    throw std::runtime_error("cannot write '" + path + "': OpenEXR output takes 32-bit float");
  }
  checkRows(rows, path);
  try {
    Imf::Header header(rows.width, rows.height);
    header.compression() = kExrCompression;
    static const char* const kNames[4] = {"R", "G", "B", "A"};
    static constexpr int kOrder[4] = {1, 2, 3, 0};  // host channel of R, G, B, A
    // The host's rows as they are: four interleaved floats per pixel, alpha first.
    Imf::FrameBuffer frame;
    char* base = const_cast<char*>(reinterpret_cast<const char*>(rows.data));
    for (int c = 0; c < 4; ++c) {
      header.channels().insert(kNames[c], Imf::Channel(Imf::FLOAT));
      frame.insert(kNames[c], Imf::Slice(Imf::FLOAT, base + 4 * kOrder[c], 4 * sizeof(float),
                                         static_cast<std::size_t>(rows.rowBytes)));
    }
    FdStream stream(pending.fd(), path);
    Imf::OutputFile file(stream, header, exrThreads());
    file.setFrameBuffer(frame);
    file.writePixels(rows.height);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot write '" + path + "': " + e.what());
  }
}

void writeExr(const std::string& path, const PixelRows& rows) {
  checkRows(rows, path);
  PendingFile pending(path);
  writeExr(pending, rows);
  pending.commit();
}

void writeImage(const std::string& path, const PixelRows& rows) {
  if (rows.depth == 32) {
    writeExr(path, rows);
  } else {
    writePng(path, rows);
  }
}

void writeImage(PendingFile& file, const PixelRows& rows) {
  if (rows.depth == 32) {
    writeExr(file, rows);
  } else {
    writePng(file, rows);
  }
}

AlphaImage readAlphaPng(const std::string& path,
                        const std::function<void(const AlphaSize&)>& beforeDecoding) {
  const int fd = openRegularFile(path, "the input alpha image");
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(fd, "rb"));
  if (!file) {
    ::close(fd);
    throw std::runtime_error("cannot open '" + path + "': " + std::strerror(errno));
  }
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    throw std::runtime_error("'" + path + "' is not a PNG file");
  }
  PngReadState s;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s.error, pngError, pngWarning);
  if (s.png != nullptr) {
    s.info = png_create_info_struct(s.png);
  }
  struct Release {
    PngReadState& s;
    ~Release() { png_destroy_read_struct(&s.png, &s.info, nullptr); }
  } release{s};
  if (s.info == nullptr) {
    throw std::runtime_error("cannot read '" + path + "': out of memory");
  }
  png_set_sig_bytes(s.png, sizeof signature);
  if (!readPngHeader(file.get(), s)) {
    throw std::runtime_error("cannot read '" + path + "': " + s.error.message);
  }
  if (s.width == 0 || s.height == 0 || s.width > static_cast<png_uint_32>(kMaxImageSide) ||
      s.height > static_cast<png_uint_32>(kMaxImageSide)) {
    throw std::runtime_error("cannot read '" + path + "': image size " + std::to_string(s.width) +
                             "x" + std::to_string(s.height) + " is outside 1.." +
                             std::to_string(kMaxImageSide));
  }
  if (beforeDecoding) {
    beforeDecoding(AlphaSize{static_cast<int>(s.width), static_cast<int>(s.height),
                             static_cast<std::uint64_t>(s.rowBytes) * s.height});
  }
  std::vector<unsigned char> pixels(s.rowBytes * s.height);
  std::vector<png_bytep> rowPointers(s.height);
  for (png_uint_32 y = 0; y < s.height; ++y) {
    rowPointers[y] = pixels.data() + y * s.rowBytes;
  }
  if (!readPngRows(s, rowPointers.data())) {
    throw std::runtime_error("cannot read '" + path + "': " + s.error.message);
  }

  AlphaImage image;
  image.width = static_cast<int>(s.width);
  image.height = static_cast<int>(s.height);
  image.alpha.resize(static_cast<std::size_t>(s.width) * s.height);
  const int channel = s.channels == 2 ? 1 : 0;  // alpha when present, else grey
  const int bytes = s.bitDepth == 16 ? 2 : 1;
  const float scale = s.bitDepth == 16 ? 65535.0f : 255.0f;
  float* out = image.alpha.data();
  for (png_uint_32 y = 0; y < s.height; ++y) {
    const unsigned char* p = rowPointers[y] + channel * bytes;
    for (png_uint_32 x = 0; x < s.width; ++x, p += s.channels * bytes) {
      const unsigned v = bytes == 2 ? (static_cast<unsigned>(p[0]) << 8) | p[1] : p[0];
      *out++ = static_cast<float>(v) / scale;
    }
  }
  return image;
}

}  // namespace corvane::driver
