/*
 * Implements the byte helpers: a wrapping byte sum, little-endian reads and a write that return
 * nothing or false rather than touch memory past the span, a prefix test, and conversion between
 * bytes and hex. The checked forms call the unchecked Load/Store helpers only once the range is
 * proven.
 */
#include "common/bytes.h"

#include <cstring>

namespace tessaly {

uint32_t ByteSum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  for (uint8_t b : bytes)
    sum += b;
  return sum;
}

std::optional<uint32_t> ReadU32LE(std::span<const uint8_t> bytes, size_t off) {
  // Testing off > size first keeps size - off from wrapping; with 6 bytes and off 3, 6 - 3 = 3 < 4
  // gives nothing.
  if (off > bytes.size() || bytes.size() - off < 4)
    return std::nullopt;
  return LoadU32LE(bytes.data() + off);
}

std::optional<uint16_t> ReadU16LE(std::span<const uint8_t> bytes, size_t off) {
  if (off > bytes.size() || bytes.size() - off < 2)
    return std::nullopt;
  return LoadU16LE(bytes.data() + off);
}

bool WriteU32LE(std::span<uint8_t> bytes, size_t off, uint32_t v) {
  if (off > bytes.size() || bytes.size() - off < 4)
    return false;
  StoreU32LE(bytes.data() + off, v);
  return true;
}

bool StartsWithBytes(std::span<const uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         (prefix.empty() || std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0);
}

std::string HexString(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

std::optional<std::vector<uint8_t>> BytesFromHex(std::string_view hex) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  // Rejecting an odd length here keeps hex[i + 1] in range in the loop below.
  if (hex.size() % 2 != 0)
    return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0)
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return out;
}

}  // namespace tessaly
