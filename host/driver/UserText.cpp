#include "UserText.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace corvane::driver {
namespace {

// One character of the text as shown: its escaped or plain form.
using Shown = std::string;

// Characters that show as nothing, move the text or look like a plain space: C0 and C1
// controls, DEL, the no-break and other spaces, joiners, direction marks and isolates, the
// byte-order mark, variation selectors, tags and the like.
bool invisible(std::uint32_t c) {
  struct Range {
    std::uint32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x0000, 0x001F}, {0x007F, 0x00A0}, {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x061C, 0x061C},
      {0x115F, 0x1160}, {0x17B4, 0x17B5}, {0x180B, 0x180F},   {0x2000, 0x200F},   {0x2028, 0x202F},
      {0x205F, 0x206F}, {0x3000, 0x3000}, {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFFB}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const Range& r : kRanges) {
    if (c >= r.first && c <= r.last) {
      return true;
    }
  }
  return false;
}

// The length of the UTF-8 character at `text[i]` and its code point, or 0 when the bytes there
// are not one (a stray continuation byte, a sequence cut short, an overlong form, a surrogate,
// a value beyond U+10FFFF).
std::size_t decode(std::string_view text, std::size_t i, std::uint32_t& c) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  std::size_t length = 0;
  std::uint32_t min = 0;
  if (b < 0x80) {
    c = b;
    return 1;
  }
  if ((b & 0xE0) == 0xC0) {
    length = 2, c = b & 0x1Fu, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, c = b & 0x0Fu, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, c = b & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    c = (c << 6) | (byte(i + k) & 0x3Fu);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    return 0;
  }
  return length;
}

std::vector<Shown> showCharacters(std::string_view text, char quote) {
  std::vector<Shown> shown;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t c = 0;
    const std::size_t length = decode(text, i, c);
    char escape[16];
    if (length == 0) {
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
      shown.emplace_back(escape);
      ++i;
      continue;
    }
    if (invisible(c)) {
      std::snprintf(escape, sizeof escape, c > 0xFFFF ? "\\U%08x" : "\\u%04x",
                    static_cast<unsigned>(c));
      shown.emplace_back(escape);
    } else if (c == '\\' || (quote != '\0' && c == static_cast<unsigned char>(quote))) {
      shown.push_back(std::string{'\\', static_cast<char>(c)});
    } else {
      shown.emplace_back(text.substr(i, length));
    }
    i += length;
  }
  return shown;
}

// The characters shown, cut to their start and end around "..." when there are too many.
std::string joinShown(const std::vector<Shown>& shown) {
  std::string out;
  if (shown.size() <= kShownCharacters) {
    for (const Shown& s : shown) {
      out += s;
    }
    return out;
  }
  // The start and the end, which tell most: a path's file name, a key's ending.
  constexpr std::size_t kTail = kShownCharacters / 4;
  constexpr std::size_t kHead = kShownCharacters - kTail;
  for (std::size_t i = 0; i < kHead; ++i) {
    out += shown[i];
  }
  out += "...";
  for (std::size_t i = shown.size() - kTail; i < shown.size(); ++i) {
    out += shown[i];
  }
  return out;
}

}  // namespace

std::string shownText(std::string_view text) { return joinShown(showCharacters(text, '\0')); }

std::string quotedText(std::string_view text, char quote) {
  const std::vector<Shown> shown = showCharacters(text, quote);
  std::string out = quote + joinShown(shown) + quote;
  if (shown.size() > kShownCharacters) {
    out += " (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

}  // namespace corvane::driver
