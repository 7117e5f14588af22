/*
 * Builds a PNG file in memory from 32-bit pixels and writes it out. EncodePng turns the pixels
 * into filtered RGB rows and wraps them in a zlib stream of stored, uncompressed blocks closed by
 * the Adler32 sum. PutChunk then frames the signature's header, data and end chunks and seals each
 * one with PngCrc32. WritePngFile saves only what EncodePng returns, so an empty encoding means no
 * file.
 */
#include "win32/png_file.h"

#include <algorithm>
#include <array>
#include <fstream>

namespace tessaly::win32 {

namespace {

void PutBigEndian32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<uint8_t>(value >> shift));
}

// A chunk is its body length, its type, the body and a CRC; the CRC covers type and body only,
// which is why it starts after the length.
void PutChunk(std::vector<uint8_t>& out, std::string_view type, const std::vector<uint8_t>& body) {
  PutBigEndian32(out, static_cast<uint32_t>(body.size()));
  const size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBigEndian32(out, PngCrc32(out.data() + start, out.size() - start));
}

}  // namespace

uint32_t PngCrc32(const uint8_t* data, size_t size, uint32_t crc) {
  // The byte table is built once, on the first call, and shared by all later calls.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry and on exit lets an earlier result be passed back in as `crc` to continue
  // over more bytes; the default 0 starts a fresh sum.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i)
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t Adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < size; ++i) {
    a = (a + data[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

std::vector<uint8_t> EncodePng(const uint32_t* pixels, int width, int height) {
  if (pixels == nullptr || width <= 0 || height <= 0)
    return {};
  // The filtered rows: filter type 0, then R, G, B.
  std::vector<uint8_t> raw;
  // Each row is one filter byte plus three per pixel: 10 pixels wide and 2 high give 2 x 31 = 62
  // bytes.
  raw.reserve(static_cast<size_t>(height) * (static_cast<size_t>(width) * 3 + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    for (int x = 0; x < width; ++x) {
      const uint32_t p =
          pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      // With 0x00RRGGBB words, a pixel 0x00123456 becomes the bytes 0x12, 0x34, 0x56, and the top
      // byte is dropped.
      raw.push_back(static_cast<uint8_t>(p >> 16));
      raw.push_back(static_cast<uint8_t>(p >> 8));
      raw.push_back(static_cast<uint8_t>(p));
    }
  }
  // zlib: header, stored blocks of at most 65535 bytes, Adler-32.
  std::vector<uint8_t> zlib = {0x78, 0x01};
  size_t pos = 0;
  do {
    const size_t len = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + len == raw.size();
    // Each stored block is a final-block flag, then its length and that length's complement, both
    // low byte first, so 301 bytes give 2D 01 D2 FE.
    zlib.push_back(last ? 1 : 0);
    zlib.push_back(static_cast<uint8_t>(len));
    zlib.push_back(static_cast<uint8_t>(len >> 8));
    zlib.push_back(static_cast<uint8_t>(~len));
    zlib.push_back(static_cast<uint8_t>(~len >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<ptrdiff_t>(pos),
                raw.begin() + static_cast<ptrdiff_t>(pos + len));
    pos += len;
  } while (pos < raw.size());
  PutBigEndian32(zlib, Adler32(raw.data(), raw.size()));

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBigEndian32(header, static_cast<uint32_t>(width));
  PutBigEndian32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, deflate, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", zlib);
  PutChunk(png, "IEND", {});
  return png;
}

bool WritePngFile(const std::filesystem::path& path, const uint32_t* pixels, int width,
                  int height) {
  const std::vector<uint8_t> png = EncodePng(pixels, width, height);
  if (png.empty())
    return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace tessaly::win32
