#include "ImageFiles.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfOutputFile.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ExrTaskPool.h"
#include "PendingFile.h"
#include "RunLimits.h"
#include "UserText.h"

namespace corvane::driver {
namespace {

// Images wider or taller than this are refused; the host's layers stop there too.
constexpr int kMaxImageSide = 30000;

// PNG: zlib level 1 (fastest), bands of rows deflated at once on several threads. OpenEXR: PIZ,
// lossless wavelet compression made for the noisy low bits of floating-point pixels; it
// compresses a rendered float frame best of the lossless ones and, in the library's thread
// pool, fastest after RLE.
constexpr int kPngCompressionLevel = 1;
// A band holds about this many bytes of scanlines (at least one row); at most kPngThreads
// bands are deflated at once, so the encoder holds at most kPngThreads compressed bands.
constexpr std::size_t kPngBandBytes = std::size_t{1} << 20;
constexpr unsigned kPngThreads = 8;
// IDAT chunks of at most this many bytes.
constexpr std::size_t kPngChunkBytes = std::size_t{1} << 20;
constexpr Imf::Compression kExrCompression = Imf::PIZ_COMPRESSION;
// The lines PIZ compresses as one block.
constexpr std::uint64_t kExrLinesPerBlock = 32;
// What either writer holds besides its line buffers: the PNG writer's bands (at most
// kPngThreads of kPngBandBytes, filtered and deflated), OpenEXR's header, offset table and the
// Huffman tables of the blocks being compressed.
constexpr std::uint64_t kWriterBaseBytes = std::uint64_t{16} << 20;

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
    throw std::runtime_error("cannot write " + quotedText(path) + ": the image is empty");
  }
  const int bytesPerChannel = rows.depth / 8;
  if (rows.rowBytes < static_cast<std::ptrdiff_t>(rows.width) * 4 * bytesPerChannel) {
    throw std::runtime_error("cannot write " + quotedText(path) + ": rows overlap");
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

// One band of scanlines, rows [first, end), as PNG's pixel data: each row filtered by the row
// above ("Up"; the first row of the image by zeros), deflated at zlib level 1 with a full
// flush at its end (the last band finishes the stream instead), so that bands made apart join
// into one raw deflate stream. `adler` is the Adler-32 of the band's filtered bytes.
struct PngBand {
  int first = 0;
  int end = 0;
  std::vector<unsigned char> deflated;
  uLong adler = 0;
  std::size_t filteredBytes = 0;
  bool failed = false;
};

void deflateBand(const PixelRows& rows, PngBand& band, bool last) {
  const std::size_t rowBytes =
      static_cast<std::size_t>(rows.width) * 4 * static_cast<std::size_t>(rows.depth / 8);
  std::vector<unsigned char> previous(rowBytes, 0);
  std::vector<unsigned char> current(rowBytes);
  std::vector<unsigned char> filtered(rowBytes + 1);
  if (band.first > 0) {
    convertRowToPng(rows, band.first - 1, previous.data());
  }
  z_stream z{};
  if (deflateInit2(&z, kPngCompressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.failed = true;
    return;
  }
  const std::size_t bandBytes = (rowBytes + 1) * static_cast<std::size_t>(band.end - band.first);
  band.deflated.resize(deflateBound(&z, static_cast<uLong>(bandBytes)) + 16);
  band.adler = adler32(0, nullptr, 0);
  band.filteredBytes = bandBytes;
  z.next_out = band.deflated.data();
  z.avail_out = static_cast<uInt>(band.deflated.size());
  for (int y = band.first; y < band.end; ++y) {
    convertRowToPng(rows, y, current.data());
    filtered[0] = 2;  // Up
    for (std::size_t i = 0; i < rowBytes; ++i) {
      filtered[i + 1] = static_cast<unsigned char>(current[i] - previous[i]);
    }
    current.swap(previous);
    band.adler = adler32(band.adler, filtered.data(), static_cast<uInt>(filtered.size()));
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    const int flush = y + 1 < band.end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_FULL_FLUSH);
    const int result = deflate(&z, flush);
    if (result == Z_STREAM_ERROR || z.avail_in != 0 ||
        (flush == Z_FINISH && result != Z_STREAM_END)) {
      band.failed = true;
      break;
    }
  }
  band.deflated.resize(band.deflated.size() - z.avail_out);
  deflateEnd(&z);
}

// Appends one chunk to the sink: length, type, data and the CRC-32 of type and data.
void appendChunk(PngSink& sink, const char (&type)[5], const unsigned char* data,
                 std::size_t size) {
  const auto be32 = [&sink](std::uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    sink.buffer.insert(sink.buffer.end(), b, b + 4);
  };
  be32(static_cast<std::uint32_t>(size));
  const auto* typeBytes = reinterpret_cast<const unsigned char*>(type);
  sink.buffer.insert(sink.buffer.end(), typeBytes, typeBytes + 4);
  sink.buffer.insert(sink.buffer.end(), data, data + size);
  uLong crc = crc32(0, typeBytes, 4);
  if (size > 0) {  // crc32 with no data answers its initial value
    crc = crc32(crc, data, static_cast<uInt>(size));
  }
  be32(static_cast<std::uint32_t>(crc));
}

// Appends `bytes` as IDAT chunks of at most kPngChunkBytes and writes them out; false with the
// sink's error on a failed write.
bool writeIdat(PngSink& sink, const unsigned char* bytes, std::size_t size) {
  while (size > 0) {
    const std::size_t n = std::min(size, kPngChunkBytes);
    appendChunk(sink, "IDAT", bytes, n);
    if (!flushSink(sink)) {
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

// The image's pixel data as one zlib stream in IDAT chunks, then the end chunk: the zlib
// header, the bands (at most kPngThreads deflated at once, written in order), the Adler-32 of
// everything filtered. False with the sink's error on a failed write, or with `state.message`
// when zlib fails.
bool writePixelData(PngSink& sink, const PixelRows& rows, PngErrorState& state) {
  const std::size_t rowBytes =
      static_cast<std::size_t>(rows.width) * 4 * static_cast<std::size_t>(rows.depth / 8) + 1;
  const int bandRows = static_cast<int>(std::max<std::size_t>(1, kPngBandBytes / rowBytes));
  const unsigned threads = std::min(kPngThreads, availableProcessors());
  // zlib header: deflate with a 32 KiB window at the fastest level; the check bits make the
  // 16-bit value a multiple of 31.
  const unsigned char header[2] = {0x78, 0x01};
  if (!writeIdat(sink, header, sizeof header)) {
    return false;
  }
  uLong adler = adler32(0, nullptr, 0);
  std::vector<PngBand> bands(threads);
  for (int first = 0; first < rows.height;) {
    unsigned used = 0;
    for (; used < threads && first < rows.height; ++used) {
      bands[used] = PngBand{};
      bands[used].first = first;
      bands[used].end = std::min(rows.height, first + bandRows);
      first = bands[used].end;
    }
    std::vector<std::thread> workers;
    for (unsigned i = 1; i < used; ++i) {
      workers.emplace_back(deflateBand, std::cref(rows), std::ref(bands[i]),
                           bands[i].end == rows.height);
    }
    deflateBand(rows, bands[0], bands[0].end == rows.height);
    for (std::thread& worker : workers) {
      worker.join();
    }
    for (unsigned i = 0; i < used; ++i) {
      if (bands[i].failed) {
        std::snprintf(state.message, sizeof state.message, "zlib could not compress the pixels");
        return false;
      }
      if (!writeIdat(sink, bands[i].deflated.data(), bands[i].deflated.size())) {
        return false;
      }
      adler = adler32_combine(adler, bands[i].adler, static_cast<z_off_t>(bands[i].filteredBytes));
    }
  }
  const unsigned char check[4] = {
      static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
      static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
  if (!writeIdat(sink, check, sizeof check)) {
    return false;
  }
  appendChunk(sink, "IEND", nullptr, 0);
  return flushSink(sink);
}

// Writes the PNG signature and header chunk with libpng; false with `state.message` on a libpng
// error. The pixel data and the end follow from writePixelData.
bool writePngHeader(PngSink& sink, const PixelRows& rows, PngErrorState& state) {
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
  png_set_IHDR(png, info, static_cast<png_uint_32>(rows.width),
               static_cast<png_uint_32>(rows.height), rows.depth, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_destroy_write_struct(&png, &info);
  return flushSink(sink);
}

// OpenEXR output to a file descriptor: the library seeks back to write its offset table. A
// failed write throws the system's reason and keeps its errno.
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
        error_ = errno;
        throw std::runtime_error(std::strerror(error_));
      }
      p += done;
      left -= static_cast<std::size_t>(done);
      position_ += static_cast<std::uint64_t>(done);
    }
  }
  std::uint64_t tellp() override { return position_; }
  void seekp(std::uint64_t pos) override { position_ = pos; }
  int error() const { return error_; }  // errno of the write that failed, or 0

 private:
  int fd_;
  int error_ = 0;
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

// libpng's input: the file, with a reason for a short read that says what happened.
void pngRead(png_structp png, png_bytep data, png_size_t size) {
  auto* file = static_cast<std::FILE*>(png_get_io_ptr(png));
  if (std::fread(data, 1, size, file) != size) {
    png_error(png, std::ferror(file) != 0 ? std::strerror(errno)
                                          : "the file ends early (it is cut short)");
  }
}

// Reads the header and sets the transforms to grey or grey + alpha, 8 or 16 bits.
bool readPngHeader(std::FILE* file, PngReadState& s) {
  if (setjmp(png_jmpbuf(s.png))) {
    return false;
  }
  png_set_read_fn(s.png, file, pngRead);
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

std::uint64_t imageWriterBytes(int width, int height, int depth) {
  if (depth != 32) {
    return kWriterBaseBytes;
  }
  const std::uint64_t blocks =
      (static_cast<std::uint64_t>(height) + kExrLinesPerBlock - 1) / kExrLinesPerBlock;
  const std::uint64_t lineBuffers =
      std::min<std::uint64_t>(2 * static_cast<std::uint64_t>(exrTaskPoolThreads()), blocks);
  const std::uint64_t blockBytes = kExrLinesPerBlock * static_cast<std::uint64_t>(width) * 16;
  return kWriterBaseBytes + lineBuffers * 3 * blockBytes;
}

void writePng(PendingFile& file, const PixelRows& rows) {
  const std::string& path = file.target();
  if (rows.depth != 8 && rows.depth != 16) {
    throw std::runtime_error("cannot write " + quotedText(path) +
                             ": PNG takes 8 or 16 bits per channel");
  }
  checkRows(rows, path);
  PngSink sink;
  sink.fd = file.fd();
  PngErrorState state;
  if (!writePngHeader(sink, rows, state) || !writePixelData(sink, rows, state)) {
    if (sink.error != 0) {
      throw FileWriteError("cannot write " + quotedText(path) + ": " + std::strerror(sink.error),
                           sink.error);
    }
    throw std::runtime_error("cannot write " + quotedText(path) + ": " + state.message);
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
    throw std::runtime_error("cannot write " + quotedText(path) +
                             ": OpenEXR output takes 32-bit float");
  }
  checkRows(rows, path);
  FdStream stream(pending.fd(), path);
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
    Imf::OutputFile file(stream, header, useExrTaskPool());
    file.setFrameBuffer(frame);
    file.writePixels(rows.height);
  } catch (const std::exception& e) {
    const std::string message = "cannot write " + quotedText(path) + ": " + e.what();
    if (stream.error() != 0) {
      throw FileWriteError(message, stream.error());
    }
    throw std::runtime_error(message);
  }
  // The library writes the table of line offsets when the file object ends, and keeps a
  // failure there to itself.
  if (stream.error() != 0) {
    throw FileWriteError("cannot write " + quotedText(path) + ": " + std::strerror(stream.error()),
                         stream.error());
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
    throw std::runtime_error("cannot open " + quotedText(path) + ": " + std::strerror(errno));
  }
  unsigned char signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    throw std::runtime_error(quotedText(path) + " is not a PNG file");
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
    throw std::runtime_error("cannot read " + quotedText(path) + ": out of memory");
  }
  png_set_sig_bytes(s.png, sizeof signature);
  if (!readPngHeader(file.get(), s)) {
    throw std::runtime_error("cannot read " + quotedText(path) + ": " + s.error.message);
  }
  if (s.width == 0 || s.height == 0 || s.width > static_cast<png_uint_32>(kMaxImageSide) ||
      s.height > static_cast<png_uint_32>(kMaxImageSide)) {
    throw std::runtime_error("cannot read " + quotedText(path) + ": image size " +
                             std::to_string(s.width) + "x" + std::to_string(s.height) +
                             " is outside 1.." + std::to_string(kMaxImageSide));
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
    throw std::runtime_error("cannot read " + quotedText(path) + ": " + s.error.message);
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
