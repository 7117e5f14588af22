// Writes pictures as PNG files without a library: the rows go uncompressed into stored
// deflate blocks, which every PNG reader takes. For the window's screenshots.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace tessaly::win32 {

// CRC-32 as PNG chunks carry it (polynomial 0xEDB88320).
uint32_t PngCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);
// Adler-32 as a zlib stream ends with it.
uint32_t Adler32(const uint8_t* data, size_t size);

// The PNG file of a picture of `width` x `height` pixels given as 0x00RRGGBB words, top
// row first (the layout of a top-down 32-bit DIB section). Written as 8-bit RGB.
std::vector<uint8_t> EncodePng(const uint32_t* pixels, int width, int height);
bool WritePngFile(const std::filesystem::path& path, const uint32_t* pixels, int width, int height);

}  // namespace tessaly::win32
