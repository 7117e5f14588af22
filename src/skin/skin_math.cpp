/*
 * Colour and geometry helpers for drawing skinned controls. They build a 256-entry shade palette
 * running from shadow through face to highlight, tinted for the normal and hover states, and
 * noise-dithered index images that shade a button row by row. Other helpers grey pixels, emboss a
 * picture with highlight and shadow, size DIB rows and palettes, and turn a bar position into a
 * fill width or percent text.
 */
#include "skin/skin_math.h"

#include <algorithm>
#include <cstdio>

namespace tessaly::skin {

namespace {

// `steps` counts 128ths toward `to`, with truncation. From 10 to 200 at 64 steps gives 105.
int Blend128(int from, int to, int steps) {
  return ((128 - steps) * from + steps * to) / 128;
}

SkinRgb BlendRgb128(SkinRgb from, SkinRgb to, int steps) {
  return MakeSkinRgb(Blend128(RedOf(from), RedOf(to), steps),
                     Blend128(GreenOf(from), GreenOf(to), steps),
                     Blend128(BlueOf(from), BlueOf(to), steps));
}

// Channel 200 tinted 25 percent toward 0 gives 150.
unsigned TintChannel(unsigned channel, unsigned percent, unsigned target) {
  return (channel * (100u - percent) + percent * target) / 100u;
}

}  // namespace

// Entry 0 is the shadow colour, and entry 255 is the highlight. Entry 128 is first set to face and
// then overwritten with one step toward the highlight.
ShadePalette BuildShadePalette(SkinRgb highlight, SkinRgb face, SkinRgb shadow) {
  ShadePalette palette{};
  for (int i = 0; i <= 128; ++i) {
    palette[static_cast<size_t>(i)] = BlendRgb128(shadow, face, i);
  }
  for (int t = 1; t <= 128; ++t) {
    palette[static_cast<size_t>(127 + t)] = BlendRgb128(face, highlight, t);
  }
  return palette;
}

// The percent is clamped, so 150 gives the colour itself and -5 leaves the entry unchanged.
SkinRgb TintColour(SkinRgb entry, int percent, SkinRgb colour) {
  const unsigned p = static_cast<unsigned>(std::clamp(percent, 0, 100));
  return MakeSkinRgb(static_cast<int>(TintChannel(static_cast<unsigned>(RedOf(entry)), p,
                                                  static_cast<unsigned>(RedOf(colour)))),
                     static_cast<int>(TintChannel(static_cast<unsigned>(GreenOf(entry)), p,
                                                  static_cast<unsigned>(GreenOf(colour)))),
                     static_cast<int>(TintChannel(static_cast<unsigned>(BlueOf(entry)), p,
                                                  static_cast<unsigned>(BlueOf(colour)))));
}

// The weighted sum is truncated, so pure green 255 gives 149. The byte cast wraps any sum above
// 255.
int GreyLevel(int red, int green, int blue) {
  const double grey = 0.587 * green + 0.299 * red + 0.114 * blue;
  return static_cast<uint8_t>(static_cast<int>(grey));
}

// Black keeps its colour whatever its alpha. Any other pixel gets its grey level in all three
// channels and keeps its alpha.
SkinRgb GreyedPixel(SkinRgb pixel) {
  if ((pixel & 0x00FFFFFFu) == 0)
    return pixel;
  const auto grey = static_cast<uint32_t>(GreyLevel(RedOf(pixel), GreenOf(pixel), BlueOf(pixel)));
  return (pixel & 0xFF000000u) | grey * 0x010101u;
}

// Maps rows 0 to height-1 onto 0 to 238, going through int64 so that large heights cannot
// overflow. Row 50 of 100 gives 119.
int ShadeBaseValue(int rowFromBottom, int height) {
  if (height <= 0) {
    return 0;
  }
  return static_cast<int>(static_cast<int64_t>(rowFromBottom) * 239 / height);
}

// Noise from 0 to 32767 divided by 2047 gives 0 to 16, and the +8 and -8 cancel out. A base of at
// most 238 therefore yields at most 254, which fits in a byte.
uint8_t ShadePixel(int base, int noise) {
  const int q = noise / 2047;
  return static_cast<uint8_t>((base + 8) + (q - 8));
}

// A 32-bit linear congruential step that wraps on overflow. Bits 16 to 30 of the state give 0 to
// 32767.
int ShadeNoise::Next() {
  m_state = m_state * 214013u + 2531011u;
  return static_cast<int>((m_state >> 16) & 0x7FFFu);
}

// Both palettes are built even for an empty size, when the index image stays empty. A fresh
// ShadeNoise for every call gives equal sizes equal dither patterns.
ButtonShades BuildButtonShades(int width, int height, SkinRgb highlight, SkinRgb face,
                               SkinRgb shadow) {
  ButtonShades shades;
  const ShadePalette shading = BuildShadePalette(highlight, face, shadow);
  for (size_t i = 0; i < shading.size(); ++i) {
    shades.normal[i] = TintColour(shading[i], kShadeTintPercent, kShadeTintColour);
    shades.hover[i] = TintColour(shades.normal[i], kHoverTintPercent, highlight);
  }
  if (width <= 0 || height <= 0)
    return shades;
  shades.indices.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  ShadeNoise noise;
  auto out = shades.indices.begin();
  for (int r = 0; r < height; ++r) {
    const int base = ShadeBaseValue(r, height);
    for (int x = 0; x < width; ++x)
      *out++ = ShadePixel(base, noise.Next());
  }
  return shades;
}

// The output is one pixel wider and taller. A figure pixel is opaque enough and darker than
// kEmbossLightLevel; it takes the shadow colour. Where the pixel one up and left is in the figure
// but the pixel itself is not, it takes the highlight, which offsets the highlight one step down
// and right. Every other pixel stays 0, transparent black.
std::vector<SkinRgb> EmbossedPicture(const std::vector<SkinRgb>& pixels, int width, int height,
                                     SkinRgb highlight, SkinRgb shadow) {
  std::vector<SkinRgb> out;
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
    return out;
  const int outWidth = width + 1;
  out.assign(static_cast<size_t>(outWidth) * static_cast<size_t>(height + 1), 0);  // clear
  auto inFigure = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height)
      return false;
    const SkinRgb c = pixels[static_cast<size_t>(y) * width + x];
    return (c >> 24) >= 128 && GreyLevel(RedOf(c), GreenOf(c), BlueOf(c)) < kEmbossLightLevel;
  };
  for (int y = 0; y <= height; ++y) {
    for (int x = 0; x <= width; ++x) {
      SkinRgb& o = out[static_cast<size_t>(y) * outWidth + x];
      if (inFigure(x, y))
        o = shadow | 0xFF000000u;
      else if (inFigure(x - 1, y - 1))
        o = highlight | 0xFF000000u;
    }
  }
  return out;
}

// Rows are padded to 32 bits. Width 3 at 24 bits per pixel gives 72 bits, which rounds up to 12
// bytes; width 5 at 1 bit gives 4 bytes.
int DibRowStride(int width, int bitsPerPixel) {
  if (width <= 0 || bitsPerPixel <= 0) {
    return 0;
  }
  return static_cast<int>((static_cast<int64_t>(width) * bitsPerPixel + 31) / 32 * 4);
}

// Only the indexed depths have a palette.
int DibPaletteSize(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

// An empty or inverted range gives 0, and positions outside the range are clamped to 0 or 1.
double BarFraction(int position, int lower, int upper) {
  if (lower >= upper) {
    return 0.0;
  }
  // In double so that a range wider than 2^31 cannot overflow.
  const double fraction = (static_cast<double>(position) - lower) /
                          (static_cast<double>(upper) - static_cast<double>(lower));
  return std::clamp(fraction, 0.0, 1.0);
}

// Truncates, and a negative width counts as 0. Position 50 in 0 to 200 with width 90 gives 22.
int FilledWidth(int position, int lower, int upper, int clientWidth) {
  return static_cast<int>(BarFraction(position, lower, upper) * std::max(clientWidth, 0));
}

// Truncates, so position 2 in 0 to 3 shows "66%".
std::string PercentText(int position, int lower, int upper) {
  char text[16];
  std::snprintf(text, sizeof text, "%d%%",
                static_cast<int>(BarFraction(position, lower, upper) * 100));
  return text;
}

// Copies at most bufferChars-1 units and always terminates the buffer. It returns the count
// without the terminator, so "hello" into 4 gives "hel" and 3. The cut can fall inside a surrogate
// pair.
int CopyTextToBuffer(std::u16string_view text, char16_t* buffer, int bufferChars) {
  if (buffer == nullptr || bufferChars <= 0) {
    return 0;
  }
  const size_t count = std::min(text.size(), static_cast<size_t>(bufferChars) - 1);
  std::copy_n(text.data(), count, buffer);
  buffer[count] = u'\0';
  return static_cast<int>(count);
}

}  // namespace tessaly::skin
