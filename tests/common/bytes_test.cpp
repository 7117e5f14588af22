/*
 * Tests the byte helpers. ByteSum is a sum that wraps at 32 bits. The little-endian reads and
 * writes check their bounds: a read past the end gives an empty result and a write past the end
 * returns false. The hex parser accepts exactly the even-length digit strings that HexString could
 * produce, in either letter case.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/bytes.h"

namespace tessaly {
namespace {

TEST(Bytes, ByteSumWrapsAt32Bits) {
  EXPECT_EQ(ByteSum({}), 0u);
  std::vector<uint8_t> ff(16843010, 0xFF);  // 255 * 16843010 = 2^32 + 254
  EXPECT_EQ(ByteSum(ff), 254u);
}

TEST(Bytes, CheckedReadsRefuseRangesPastTheEnd) {
  const std::vector<uint8_t> b = {0x71, 0x9E, 0x3C, 0x5A, 0x01};
  EXPECT_EQ(ReadU32LE(b, 0), 0x5A3C9E71u);
  EXPECT_EQ(ReadU32LE(b, 1), 0x015A3C9Eu);
  // At offset 2 only three bytes remain, so a four-byte read is refused rather than padded.
  EXPECT_FALSE(ReadU32LE(b, 2));
  EXPECT_FALSE(ReadU32LE(b, SIZE_MAX - 1)) << "offset + width must not wrap";
  EXPECT_EQ(ReadU16LE(b, 3), 0x015Au);
  EXPECT_FALSE(ReadU16LE(b, 4));
  std::vector<uint8_t> out(6, 0);
  EXPECT_TRUE(WriteU32LE(out, 2, 0x11223344));
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0x44, 0x33, 0x22, 0x11}));
  // Offset 3 plus width 4 is 7, past the six-byte buffer, so nothing is written.
  EXPECT_FALSE(WriteU32LE(out, 3, 1));
  EXPECT_EQ(out[5], 0x11) << "a refused write changes nothing";
}

TEST(Bytes, HexSpellsBytesAndReadsBackOnlyWhatItCouldHaveWritten) {
  const std::vector<uint8_t> all = [] {
    std::vector<uint8_t> v(256);
    for (size_t i = 0; i < v.size(); ++i)
      v[i] = static_cast<uint8_t>(i);
    return v;
  }();
  EXPECT_EQ(BytesFromHex(HexString(all)), all);
  EXPECT_EQ(BytesFromHex("00aBFf"), (std::vector<uint8_t>{0x00, 0xAB, 0xFF}));
  EXPECT_EQ(BytesFromHex(""), std::vector<uint8_t>{});
  // Odd lengths, non-hex characters, a prefix, a sign and whitespace each make the whole parse
  // fail rather than be skipped or stop it early.
  for (const char* bad : {"a", "abc", "0g", "g0", " 0", "0x", "-1", "0\n"})
    EXPECT_FALSE(BytesFromHex(bad)) << bad;
}

}  // namespace
}  // namespace tessaly
