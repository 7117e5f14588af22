// Arbitrary file contents through everything the update worker runs before it
// writes: the trailer reader, the inside-the-file check and the acceptance checks,
// for a device of each variant-key rule. Besides the sanitizers' findings, any broken
// invariant aborts.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "update/package.h"

namespace {

using namespace tessaly;

// Prints the broken invariant's name and aborts, so the fuzzer records the input as a crash even
// without a sanitizer finding.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "package_fuzz: %s\n", what);
    std::abort();
  }
}

// Writes the two tags at byte offsets 4 and 28 of the parameter block and the identity at the
// start of its slot, with no bounds checks, so each must fit its array.
DeviceState MakeDevice(int layout, std::string_view identity) {
  DeviceState s;
  s.m_paramLayout = layout;
  const std::string_view layout3Tag = "SH01", layout2Tag = "V73 ";
  std::copy(layout3Tag.begin(), layout3Tag.end(), s.m_params.begin() + 4);
  std::copy(layout2Tag.begin(), layout2Tag.end(), s.m_params.begin() + 28);
  std::copy(identity.begin(), identity.end(), s.m_identity.begin());
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so the five devices (layouts 3, 2, 0, 1 and -1) are built once and every input runs
  // against all of them.
  static const std::array<DeviceState, 5> devices = {
      MakeDevice(3, "Sable Harbor"), MakeDevice(2, "Sable Harbor"), MakeDevice(0, "ZUR"),
      MakeDevice(1, "Kyrin"), MakeDevice(-1, "Sable Harbor")};
  // The explicit length of 16 keeps the four trailing NUL bytes, which construction from a plain C
  // string would drop.
  static const std::string brandSlot("Sable Harbor\0\0\0\0", 16);

  MemoryByteSource source(std::span<const uint8_t>(data, size));
  for (const DeviceState& device : devices) {
    ResolvedTrailer t;
    const int code = ReadPackageTrailer(source, device, t);
    Require(code == kPackageOk || code == kPackageInvalid || code == kPackageBadVariantTable,
            "unknown reader result");
    PackageCheck check = CheckPackage(source, device, brandSlot);
    if (code != kPackageOk) {
      // When the reader fails, CheckPackage must fail with the same code and that code's format
      // message.
      Require(check.code == code && check.message == WrongFormatMessage(code), "format message");
      continue;
    }

    // What the reader keeps is bounded by the file.
    Require(t.fileSize == size, "file size");
    // Each table entry takes kVariantEntryBytes of the file, so the entry count cannot exceed size
    // divided by that.
    Require(t.variants.size() <= size / kVariantEntryBytes, "table larger than the file");
    if (t.chosenVariant) {
      Require(*t.chosenVariant < t.variants.size(), "chosen entry out of range");
    } else {
      // Without a chosen variant, segment 2 (index 1) must be left at offset 0 and length 0.
      Require(t.segments[1].offset == 0 && t.segments[1].length == 0, "segment 2 not absent");
    }
    for (size_t n = 0; n < kSegmentCount; ++n) {
      Require(t.segments[n].length <= kSegmentLengthLimit[n], "length over its limit");
    }

    if (CheckSegmentsInsideFile(t) != kPackageOk) {
      Require(check.message == WrongFormatMessage(kPackageInvalid), "outside message");
      continue;
    }
    // Everything a flash would read must be readable.
    for (const PackageSegment& s : t.segments) {
      if (s.length == 0)
        continue;  // an absent segment's offset means nothing
      // Passing the inside-the-file check must mean each present segment can actually be read from
      // the source.
      Require(ReadBytesAt(source, s.offset, s.length).has_value(), "segment unreadable");
    }
    if (CheckSegmentsInsideMemory(t) != kPackageOk) {
      Require(check.message == WrongFormatMessage(kPackageInvalid), "past-memory message");
      continue;
    }
    if (check.Accepted()) {
      // Every segment lies inside the file, so each length is at most size and their sum is at
      // most kSegmentCount times size.
      Require(check.totalBytes == TotalSegmentBytes(t) && check.totalBytes > 0 &&
                  check.totalBytes <= uint64_t{kSegmentCount} * size,
              "total");
      Require(PackageBrandMatches(t, brandSlot), "accepted a foreign brand");
    } else {
      Require(check.message == kMsgVersionUnmatched || check.message == kMsgNoDatabase,
              "acceptance message");
    }
  }
  return 0;
}
