/*
 * Reads update packages through ByteSource, a size plus positioned reads over a file or a byte
 * vector. ReadPackageTrailer decodes and validates the trailer and picks segment 2's variant, and
 * the inside checks then bound the resolved segments within the file and the data memory.
 * CheckPackage chains these with the acceptance checks and stops at the first failing code.
 */
#include "update/package.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "common/bytes.h"
#include "common/utf8_path.h"
#include "update/checksum.h"

namespace tessaly {

namespace {

// Entries are read this many at a time, so a large table never needs a second copy
// of itself in memory.
constexpr size_t kEntriesPerRead = 256;

// The 64-bit seek calls take a signed offset, so an offset above INT64_MAX is refused rather than
// cast to a negative value.
bool SeekTo(std::FILE* f, uint64_t offset) {
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return false;
#ifdef _WIN32
  return _fseeki64(f, static_cast<int64_t>(offset), SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// True when [offset, offset + length) lies inside a source of `size` bytes.
bool RangeInside(uint64_t offset, uint64_t length, uint64_t size) {
  // Avoids offset + length, which could wrap; offset <= size is tested first so size - offset
  // cannot underflow. E.g. offset 10, length 5, size 12: 2 < 5, so false.
  return offset <= size && size - offset >= length;
}

template <typename Char>
bool HasPackageExtension(std::basic_string_view<Char> path) {
  static constexpr std::string_view kExtension = "dqx";
  size_t dot = path.rfind(static_cast<Char>('.'));
  if (dot == std::basic_string_view<Char>::npos)
    return false;
  std::basic_string_view<Char> ext = path.substr(dot + 1);
  // Any length but three fails, which also keeps kExtension[i] in range below.
  if (ext.size() != kExtension.size())
    return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    Char c = ext[i];
    // Only ASCII A to Z are folded; other characters must already match.
    if (c >= static_cast<Char>('A') && c <= static_cast<Char>('Z')) {
      c = static_cast<Char>(c - 'A' + 'a');
    }
    if (c != static_cast<Char>(kExtension[i]))
      return false;
  }
  return true;
}

}  // namespace

std::string WrongFormatMessage(int code) {
  return std::string(kMsgWrongFormat) + std::to_string(code);
}

void ApplyTrailerKey(std::span<uint8_t> bytes) {
  // The key index counts from the span's first byte, so the span must begin at the trailer's first
  // byte.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] ^= kTrailerKey[i % kTrailerKey.size()];
}

// ---- Byte sources -----------------------------------------------------------------------

void FileByteSource::FileCloser::operator()(std::FILE* f) const {
  if (f != nullptr)
    std::fclose(f);
}

std::unique_ptr<FileByteSource> FileByteSource::Open(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload turns a missing or unreadable path into false instead of an exception.
  if (!std::filesystem::is_regular_file(path, ec))
    return nullptr;
#ifdef _WIN32
  // The Windows native path is wide, so the wide open keeps non-ASCII names.
  std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file == nullptr)
    return nullptr;
  return std::unique_ptr<FileByteSource>(new FileByteSource(file));
}

std::unique_ptr<FileByteSource> FileByteSource::Open(const std::string& utf8Path) {
  return Open(PathFromUtf8(utf8Path));
}

// Moving the position to the end does no harm, since ReadAt seeks before every read.
std::optional<uint64_t> FileByteSource::Size() {
  std::FILE* f = m_file.get();
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0)
    return std::nullopt;
  int64_t end = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0)
    return std::nullopt;
  int64_t end = ftello(f);
#endif
  if (end < 0)
    return std::nullopt;
  return static_cast<uint64_t>(end);
}

bool FileByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (out.empty())
    return true;
  std::FILE* f = m_file.get();
  // Clears the end-of-file and error flags left by an earlier short read.
  std::clearerr(f);
  if (!SeekTo(f, offset))
    return false;
  return std::fread(out.data(), 1, out.size(), f) == out.size();
}

bool MemoryByteSource::ReadAt(uint64_t offset, std::span<uint8_t> out) {
  if (out.empty())
    return true;
  // Once this passes, offset fits the vector, so the ptrdiff_t cast below is exact.
  if (!RangeInside(offset, out.size(), m_bytes.size()))
    return false;
  std::copy_n(m_bytes.begin() + static_cast<ptrdiff_t>(offset), out.size(), out.begin());
  return true;
}

std::optional<std::vector<uint8_t>> ReadBytesAt(ByteSource& source, uint64_t offset,
                                                uint64_t length) {
  std::optional<uint64_t> size = source.Size();
  if (!size || !RangeInside(offset, length, *size))
    return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (!source.ReadAt(offset, bytes))
    return std::nullopt;
  return bytes;
}

// ---- Trailer and variant selection ------------------------------------------------------

int ReadPackageTrailer(ByteSource& source, const DeviceState& state, ResolvedTrailer& out) {
  // Reset first so that an early return leaves nothing from a previous call.
  out = ResolvedTrailer{};
  std::optional<uint64_t> fileSize = source.Size();
  if (!fileSize || *fileSize < kTrailerBytes)
    return kPackageInvalid;

  std::array<uint8_t, kTrailerBytes> t{};
  if (!source.ReadAt(*fileSize - kTrailerBytes, t))
    return kPackageInvalid;
  ApplyTrailerKey(t);

  const uint8_t* p = t.data();
  if (LoadU32LE(p + kTrailerSizeOffset) != kTrailerSize)
    return kPackageInvalid;
  uint32_t checksum = LoadU32LE(p + kTrailerChecksumOffset);
  // The checksum is the byte sum of the 316 decoded bytes before it, itself excluded.
  if (ByteSum(std::span(t).first(kTrailerChecksumOffset)) != checksum)
    return kPackageInvalid;
  for (size_t n = 0; n < kSegmentCount; ++n) {
    if (n == 1)
      continue;  // segment 2's pair is the variant table's
    // The length is each pair's second u32. A length equal to the limit passes, so segment 1 of
    // 0x7000 bytes is taken and one of 0x7001 is refused.
    if (LoadU32LE(p + kSegmentFieldOffset[n] + 4) > kSegmentLengthLimit[n]) {
      return kPackageInvalid;
    }
  }
  uint32_t version = LoadU32LE(p + kTrailerVersionOffset);
  if (version < kMinTrailerVersion)
    return kPackageInvalid;

  out.fileSize = *fileSize;
  out.size = kTrailerSize;
  out.version = version;
  out.checksum = checksum;
  // Bytes 8 to 263, ending where the segment pairs at 264 begin; copied raw, zeros included.
  std::copy_n(p + kBrandFieldOffset, kBrandFieldBytes, out.brand.begin());
  for (size_t n = 0; n < kSegmentCount; ++n) {
    if (n == 1)
      continue;
    out.segments[n].offset = LoadU32LE(p + kSegmentFieldOffset[n]);
    out.segments[n].length = LoadU32LE(p + kSegmentFieldOffset[n] + 4);
  }
  out.variantTableOffset = LoadU32LE(p + kSegmentFieldOffset[1]);
  out.variantTablePresent = LoadU32LE(p + kSegmentFieldOffset[1] + 4);
  // Segment 2 stays absent and no variants are read, yet the result is still kPackageOk.
  if (out.variantTablePresent == 0)
    return kPackageOk;

  // The count decides how much is read and kept, so it is held against the file
  // before anything is allocated for it.
  const uint64_t tableOffset = out.variantTableOffset;
  std::array<uint8_t, kVariantCountBytes> countBytes{};
  if (!RangeInside(tableOffset, kVariantCountBytes, *fileSize) ||
      !source.ReadAt(tableOffset, countBytes)) {
    return kPackageBadVariantTable;
  }
  const uint32_t count = LoadU32LE(countBytes.data());
  const uint64_t entriesOffset = tableOffset + kVariantCountBytes;
  // Multiplied in 64 bits so that a huge count cannot wrap. E.g. a 1000-byte file with the table
  // at 900 leaves 96 bytes after the count at 904, so 6 entries pass and 7 give -4.
  if (!RangeInside(entriesOffset, uint64_t{count} * kVariantEntryBytes, *fileSize)) {
    return kPackageBadVariantTable;
  }

  std::vector<VariantEntry> entries;
  entries.reserve(count);
  std::array<uint8_t, kEntriesPerRead * kVariantEntryBytes> chunk{};
  while (entries.size() < count) {
    // E.g. a count of 600 is read as 256, 256 and 88 entries through the same 4096-byte chunk.
    size_t n = std::min<size_t>(kEntriesPerRead, count - entries.size());
    std::span<uint8_t> raw = std::span(chunk).first(n * kVariantEntryBytes);
    if (!source.ReadAt(entriesOffset + entries.size() * kVariantEntryBytes, raw)) {
      return kPackageBadVariantTable;
    }
    for (size_t k = 0; k < n; ++k) {
      const uint8_t* e = raw.data() + k * kVariantEntryBytes;
      VariantEntry entry;
      // Offset and length are the u32s at entry bytes 4 and 8; bytes 12 to 15 go unread.
      std::copy_n(e, entry.key.size(), entry.key.begin());
      entry.offset = LoadU32LE(e + 4);
      entry.length = LoadU32LE(e + 8);
      entries.push_back(entry);
    }
  }

  const VariantKey key = DeviceVariantKey(state);
  // find_if returns the first match, so among duplicate keys the earliest wins.
  auto match = std::find_if(entries.begin(), entries.end(),
                            [&](const VariantEntry& e) { return e.key == key; });
  if (match != entries.end()) {
    out.chosenVariant = static_cast<size_t>(match - entries.begin());
  } else if (entries.size() == 1) {
    out.chosenVariant = 0;
  }
  if (out.chosenVariant) {
    const VariantEntry& chosen = entries[*out.chosenVariant];
    // Entry offsets count from the table's start. The 64-bit sum cannot wrap, and
    // CheckSegmentsInsideFile later tests the result against the file.
    out.segments[1].offset = tableOffset + chosen.offset;
    out.segments[1].length = chosen.length;
  }
  out.variants = std::move(entries);
  return kPackageOk;
}

int CheckSegmentsInsideFile(const ResolvedTrailer& trailer) {
  for (const PackageSegment& s : trailer.segments) {
    if (s.length != 0 && !RangeInside(s.offset, s.length, trailer.fileSize)) {
      return kPackageInvalid;
    }
  }
  return kPackageOk;
}

namespace {

// The chosen variant's end in the data memory once padded to whole pages; 0 when absent.
uint64_t Segment2End(const ResolvedTrailer& trailer) {
  const uint64_t length = trailer.segments[1].length;
  if (length == 0)
    return 0;
  // E.g. a 1000-byte variant pads to 1024 and ends at 0x9000 + 0x400 = 0x9400.
  return kSegment2Address + PaddedLength(length);
}

}  // namespace

int CheckSegmentsInsideMemory(const ResolvedTrailer& trailer) {
  return Segment2End(trailer) <= kDataMemoryBytes ? kPackageOk : kPackageInvalid;
}

bool Segment2ReachesSegment3Region(const ResolvedTrailer& trailer) {
  // The test is strictly greater: a 0xD000-byte variant ends exactly at 0x16000 and does not
  // count.
  return Segment2End(trailer) > kSegment3Address;
}

// ---- Acceptance -------------------------------------------------------------------------

bool PackageBrandMatches(const ResolvedTrailer& trailer, std::string_view brandSlot) {
  // One rule for every place that compares brands: the slot's name as a build brand.
  return PackageBrandAccepted(trailer.brand,
                              ConfiguredBrand(brandSlot.substr(0, brandSlot.find('\0'))));
}

uint64_t TotalSegmentBytes(const ResolvedTrailer& trailer) {
  uint64_t total = 0;
  for (const PackageSegment& s : trailer.segments)
    total += s.length;
  return total;
}

Acceptance CheckAcceptance(const ResolvedTrailer& trailer, std::string_view brandSlot) {
  Acceptance result;
  // The brand is tested first, so a foreign package without data shows the brand text.
  if (!PackageBrandMatches(trailer, brandSlot)) {
    result.message = kMsgVersionUnmatched;
    return result;
  }
  uint64_t total = TotalSegmentBytes(trailer);
  if (total == 0) {
    result.message = kMsgNoDatabase;
    return result;
  }
  result.totalBytes = total;
  return result;
}

PackageCheck CheckPackage(ByteSource& source, const DeviceState& state,
                          std::string_view brandSlot) {
  PackageCheck check;
  check.code = ReadPackageTrailer(source, state, check.trailer);
  // Each step runs only while the code is still 0, so check.code keeps the first failure.
  if (check.code == kPackageOk) {
    check.code = CheckSegmentsInsideFile(check.trailer);
    if (check.code != kPackageOk)
      check.detail = "a segment lies past the end of the file";
  }
  if (check.code == kPackageOk) {
    check.code = CheckSegmentsInsideMemory(check.trailer);
    if (check.code != kPackageOk)
      check.detail = "segment 2 (" + std::to_string(check.trailer.segments[1].length) +
                     " bytes from 0x9000) runs past the end of the detector's memory (0x800000)";
  }
  if (check.code != kPackageOk) {
    // Both inside checks fail with kPackageInvalid, so they show the same -1 text as a bad
    // trailer.
    check.message = WrongFormatMessage(check.code);
    return check;
  }
  Acceptance acceptance = CheckAcceptance(check.trailer, brandSlot);
  check.message = std::move(acceptance.message);
  check.totalBytes = acceptance.totalBytes;
  return check;
}

// ---- File names -------------------------------------------------------------------------

bool IsPackageFileName(const std::filesystem::path& path, bool isDirectory) {
  if (isDirectory)
    return false;
  using Char = std::filesystem::path::value_type;
  // native() is wchar_t on Windows and char elsewhere; the template serves both.
  return HasPackageExtension(std::basic_string_view<Char>(path.native()));
}

}  // namespace tessaly
