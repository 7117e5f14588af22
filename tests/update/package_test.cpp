/*
 * Tests the update package reader and checker against packages built by the writer helpers. Each
 * table case builds contents through BasePackage or WithVariants plus an edit and writes them with
 * BuildPackage. It may then change the written bytes before running ReadPackageTrailer and, on the
 * same source, CheckPackage with the build's brand slot. The offsets BuildPackage records are the
 * expected values for segment 2. Separate tests cover reads that fail part way, a table larger
 * than one read, the key-encoded trailer, a round trip through a real file, byte source range
 * checks, brand slot comparison and package file names.
 */
#include "update/package.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "allocation_probe.h"
#include "common/bytes.h"
#include "pkgwriter/package_writer.h"
#include "support/test_support.h"

namespace tessaly {
namespace {

namespace pw = pkgwriter;

// The build's brand as held in its 16-byte slot.
const std::string kBrandSlot("Sable Harbor\0\0\0\0", 16);

// Keys are four bytes, and shorter tags are padded with a space. The cases place these keys at
// chosen table positions, so the expected index shows which key the reader derived from the
// device.
constexpr VariantKey kSH01 = {'S', 'H', '0', '1'};
constexpr VariantKey kV73 = {'V', '7', '3', ' '};
constexpr VariantKey kZUR = {'Z', 'U', 'R', ' '};
constexpr VariantKey kRKVD = {'R', 'K', 'V', 'D'};
constexpr VariantKey kZero = {0, 0, 0, 0};
constexpr VariantKey kOther = {'X', 'X', '9', '9'};

// Segment sizes of the base package. Segments 3 to 5 are multiples of 16, so a table
// can be made to end exactly at the end of the file.
constexpr size_t kSeg1 = 1000, kSeg3 = 3008, kSeg4 = 4000, kSeg5 = 5008;
// Variant data sizes of the base package. Device(3) selects the SH01 entry, so the unedited base
// package's accepted total is 13016 + 600 = 13616.
constexpr size_t kSH01Bytes = 600, kZURBytes = 400;
// Segment 2 is left out because its bytes come from whichever variant is chosen; 1000 + 3008 +
// 4000 + 5008 gives 13016.
constexpr uint64_t kBaseWithoutSeg2 = kSeg1 + kSeg3 + kSeg4 + kSeg5;

// A device whose model tag is "SH01" at bytes 4..7 and "V73 " at bytes 28..31, so the
// key shows which bytes were used.
DeviceState Device(int layout, std::string_view identity = "Sable Harbor") {
  // The layout decides where the reader takes the key. The cases show layouts 3 and 4 reading
  // bytes 4..7 and layout 2 reading bytes 28..31, while the cases for layouts 0, 1 and -1 vary the
  // identity copied to the start of m_identity instead.
  DeviceState s;
  s.m_paramLayout = layout;
  std::copy(kSH01.begin(), kSH01.end(), s.m_params.begin() + 4);
  std::copy(kV73.begin(), kV73.end(), s.m_params.begin() + 28);
  std::copy(identity.begin(), identity.end(), s.m_identity.begin());
  return s;
}

// Segment index 1 stays empty because segment 2 is taken from the variant table. The ZUR entry
// comes first, so choosing index 1 for Device(3) shows that a non-matching entry is skipped.
pw::PackageContents BasePackage() {
  pw::PackageContents pkg;
  pkg.segments[0] = pw::PatternBytes(kSeg1, 1);
  pkg.segments[2] = pw::PatternBytes(kSeg3, 3);
  pkg.segments[3] = pw::PatternBytes(kSeg4, 4);
  pkg.segments[4] = pw::PatternBytes(kSeg5, 5);
  pkg.variants.push_back({kZUR, pw::PatternBytes(kZURBytes, 20), {}, {}});
  pkg.variants.push_back({kSH01, pw::PatternBytes(kSH01Bytes, 21), {}, {}});
  return pkg;
}

// The base package changed by `edit`.
pw::PackageContents Base(const std::function<void(pw::PackageContents&)>& edit) {
  // Starts from a fresh base package on every call, so edits in one case never reach another.
  pw::PackageContents pkg = BasePackage();
  edit(pkg);
  return pkg;
}

// Replaces the base variants with 50-byte entries in the given key order, seeded from 30 upward.
// An empty list yields a table with no entries, and a chosen entry adds 50 to the total.
pw::PackageContents WithVariants(std::vector<VariantKey> keys) {
  pw::PackageContents pkg = BasePackage();
  pkg.variants.clear();
  pkg.variantTable = true;
  uint32_t seed = 30;
  for (const VariantKey& k : keys)
    pkg.variants.push_back({k, pw::PatternBytes(50, seed++), {}, {}});
  return pkg;
}

// Builds the package only to learn its length, so cases can aim an offset or count at the end of
// the file before the final build.
uint64_t FileSizeOf(const pw::PackageContents& pkg) {
  return pw::BuildPackage(pkg).bytes.size();
}

// One table row. pkg is a factory rather than a value, so each test instance builds its own
// contents. bytesEdit runs after BuildPackage, so the writer's checksum is not updated to match
// the edit.
struct PackageCase {
  const char* name;
  std::function<pw::PackageContents()> pkg;
  DeviceState device;
  int readCode;                   // ReadPackageTrailer's result
  std::string message;            // CheckPackage's message; empty: accepted
  std::optional<size_t> variant;  // chosen entry when the reader succeeds
  uint64_t total = 0;             // bytes to write when accepted
  std::function<void(std::vector<uint8_t>&)> bytesEdit = nullptr;  // after writing
};

// The suffix repeats the reader code: cases with readCode -1 expect kWrong1 from CheckPackage, and
// those with -4 expect kWrong4.
const std::string kWrong1 = "Wrong format of the file!-1";
const std::string kWrong4 = "Wrong format of the file!-4";

std::vector<PackageCase> PackageCases() {
  const DeviceState sh01 = Device(3);
  // 13616 is the total for the unedited base package, and size edits in the cases adjust it; for
  // example, Segment1AtLimit gives 13616 - 1000 + 0x7000.
  const uint64_t baseTotal = kBaseWithoutSeg2 + kSH01Bytes;
  // Rows follow the PackageCase field order, and a refused case leaves total at 0. Where the
  // reader returns 0 but CheckPackage refuses, the segment range checks are made by the checker,
  // not the reader.
  return {
      {"ValidAfterArbitraryPrefix",
       [] { return Base([](auto& s) { s.prefix = pw::PatternBytes(777, 9); }); }, sh01, 0, "", 1,
       baseTotal},
      {"Only320BytesAllAbsent", [] { return pw::PackageContents{}; }, sh01, 0,
       std::string(kMsgNoDatabase), std::nullopt},
      {"File319Bytes", [] { return pw::PackageContents{}; }, sh01, -1, kWrong1, std::nullopt, 0,
       [](std::vector<uint8_t>& b) { b.erase(b.begin()); }},
      {"Version2", [] { return Base([](auto& s) { s.version = 2; }); }, sh01, -1, kWrong1, {}},
      {"Version1", [] { return Base([](auto& s) { s.version = 1; }); }, sh01, -1, kWrong1, {}},
      {"VersionIsUnsigned", [] { return Base([](auto& s) { s.version = 0xFFFFFFFF; }); }, sh01, 0,
       "", 1, baseTotal},
      {"ChecksumOneHigh",
       [] { return Base([](auto& s) { s.checksumDelta = 1; }); },
       sh01,
       -1,
       kWrong1,
       {}},
      {"ChecksumOneLow",
       [] { return Base([](auto& s) { s.checksumDelta = -1; }); },
       sh01,
       -1,
       kWrong1,
       {}},
      {"SizeField312WithMatchingChecksum",
       [] { return Base([](auto& s) { s.sizeField = 312; }); },
       sh01,
       -1,
       kWrong1,
       {}},
      {"TrailerBytesCorruptedAfterWriting",
       [] { return BasePackage(); },
       sh01,
       -1,
       kWrong1,
       {},
       0,
       [](std::vector<uint8_t>& b) { b[b.size() - 100] ^= 0x01; }},

      // Length limits: at the limit passes (real data, so the package is accepted),
      // one more is refused by the reader.
      {"Segment1AtLimit",
       [] { return Base([](auto& s) { s.segments[0] = pw::PatternBytes(0x7000, 1); }); }, sh01, 0,
       "", 1, baseTotal - kSeg1 + 0x7000},
      {"Segment1OverLimit",
       [] { return Base([](auto& s) { s.lengthField[0] = 0x7001; }); },
       sh01,
       -1,
       kWrong1,
       {}},
      {"Segment3AtLimit",
       [] { return Base([](auto& s) { s.segments[2] = pw::PatternBytes(0xC8000, 3); }); }, sh01, 0,
       "", 1, baseTotal - kSeg3 + 0xC8000},
      {"Segment3OverLimit",
       [] { return Base([](auto& s) { s.lengthField[2] = 0xC8001; }); },
       sh01,
       -1,
       kWrong1,
       {}},
      {"Segment4AtLimit",
       [] { return Base([](auto& s) { s.segments[3] = pw::PatternBytes(0x200000, 4); }); }, sh01, 0,
       "", 1, baseTotal - kSeg4 + 0x200000},
      {"Segment4OverLimit",
       [] { return Base([](auto& s) { s.lengthField[3] = 0x200001; }); },
       sh01,
       -1,
       kWrong1,
       {}},
      {"Segment5AtLimit",
       [] { return Base([](auto& s) { s.segments[4] = pw::PatternBytes(0x522000, 5); }); }, sh01, 0,
       "", 1, baseTotal - kSeg5 + 0x522000},
      {"Segment5OverLimit",
       [] { return Base([](auto& s) { s.lengthField[4] = 0x522001; }); },
       sh01,
       -1,
       kWrong1,
       {}},

      // Segment 2 has no length limit of its own, but its chosen variant must end inside
      // the data memory: 0x9000 + 0x7F7000 is exactly 0x800000. A variant that only reaches
      // into segment 3's region stays accepted.
      {"Segment2EndsAtMemoryEnd",
       [] { return Base([](auto& s) { s.variants[1].data = pw::PatternBytes(0x7F7000, 21); }); },
       sh01, 0, "", 1, kBaseWithoutSeg2 + 0x7F7000},
      {"Segment2OneBytePastMemoryEnd",
       [] { return Base([](auto& s) { s.variants[1].data = pw::PatternBytes(0x7F7001, 21); }); },
       sh01, 0, kWrong1, 1},
      {"Segment2IntoSegment3Region",
       [] { return Base([](auto& s) { s.variants[1].data = pw::PatternBytes(0xD001, 21); }); },
       sh01, 0, "", 1, kBaseWithoutSeg2 + 0xD001},
      {"UnchosenVariantPastMemoryEnd",
       [] { return Base([](auto& s) { s.variants[0].data = pw::PatternBytes(0x800000, 20); }); },
       sh01, 0, "", 1, kBaseWithoutSeg2 + kSH01Bytes},

      // Variant selection.
      {"PresentZeroIgnoresGarbageTableOffset",
       [] {
         return Base([](auto& s) {
           // With no table present, the garbage table offset is never followed. Segment 2
           // therefore stays absent and the total is 13016.
           s.variantPresent = 0;
           s.offsetField[1] = 0xFFFFFFF0;
         });
       },
       sh01, 0, "", std::nullopt, kBaseWithoutSeg2},
      {"OneNonMatchingEntryIsUsed", [] { return WithVariants({kOther}); }, sh01, 0, "", 0,
       kBaseWithoutSeg2 + 50},
      {"ThreeNonMatchingLeaveSegment2Out",
       [] {
         // Three entries with no match choose nothing, while the single non-matching entry in
         // OneNonMatchingEntryIsUsed is taken anyway.
         return WithVariants({kOther, kZUR, kRKVD});
       },
       sh01, 0, "", std::nullopt, kBaseWithoutSeg2},
      {"DuplicateMatchingKeysTakeTheFirst",
       [] {
         // Matches sit at indexes 1 and 2, and the expected index 1 shows the scan takes the
         // first.
         return WithVariants({kOther, kSH01, kSH01});
       },
       sh01, 0, "", 1, kBaseWithoutSeg2 + 50},
      {"EmptyTableLeavesSegment2Out", [] { return WithVariants({}); }, sh01, 0, "", std::nullopt,
       kBaseWithoutSeg2},

      // Device variant key by layout; the table holds every key once.
      {"Layout3KeyFromBytes4To7",
       [] {
         // The V73 tag is at index 0 and SH01 at index 1, so expecting 1 proves the key came from
         // bytes 4..7 and not 28..31.
         return WithVariants({kV73, kSH01, kZUR, kRKVD, kZero});
       },
       Device(3), 0, "", 1, kBaseWithoutSeg2 + 50},
      {"Layout4KeyFromBytes4To7",
       [] {
         return WithVariants({kV73, kSH01, kZUR, kRKVD, kZero});
       },
       Device(4), 0, "", 1, kBaseWithoutSeg2 + 50},
      {"Layout2KeyFromBytes28To31",
       [] {
         // The order is swapped relative to the layout 3 and 4 cases, so index 1 now holds the V73
         // tag found at bytes 28..31.
         return WithVariants({kSH01, kV73, kZUR, kRKVD, kZero});
       },
       Device(2), 0, "", 1, kBaseWithoutSeg2 + 50},
      {"Layout0ZurIdentity",
       [] {
         // The matching key is placed last, at index 4, so an early match on another entry would
         // give a different index.
         return WithVariants({kSH01, kV73, kRKVD, kZero, kZUR});
       },
       Device(0, "ZUR-2000"), 0, "", 4, kBaseWithoutSeg2 + 50},
      {"Layout1KyrinIdentity",
       [] {
         return WithVariants({kSH01, kV73, kZUR, kZero, kRKVD});
       },
       Device(1, "Kyrin"), 0, "", 4, kBaseWithoutSeg2 + 50},
      {"LayoutMinus1OtherIdentityZeroKey",
       [] {
         return WithVariants({kSH01, kV73, kZUR, kRKVD, kZero});
       },
       Device(-1, "Sable Harbor"), 0, "", 4, kBaseWithoutSeg2 + 50},
      {"Layout1ShortKyrinPrefixZeroKey",
       [] {
         return WithVariants({kRKVD, kZero});
       },
       Device(1, "Kyri"), 0, "", 1, kBaseWithoutSeg2 + 50},

      // Brand.
      {"BrandFollowedByAnything",
       [] {
         return Base([](auto& s) {
           // Fifteen bytes whose first twelve are the brand. The three extra bytes are not
           // compared, so the package is accepted.
           s.brand.assign(
               {'S', 'a', 'b', 'l', 'e', ' ', 'H', 'a', 'r', 'b', 'o', 'r', 'X', 'Y', 'Z'});
         });
       },
       sh01, 0, "", 1, baseTotal},
      {"BrandDiffersInTwelfthByte", [] { return Base([](auto& s) { s.brand.back() = 's'; }); },
       sh01, 0, std::string(kMsgVersionUnmatched), 1},
      {"BrandOfElevenBytes", [] { return Base([](auto& s) { s.brand.pop_back(); }); }, sh01, 0,
       std::string(kMsgVersionUnmatched), 1},
      {"WrongBrandAllAbsentIsBrandFirst",
       [] {
         pw::PackageContents s;
         // Only a wrong brand is set, and the brand message is reported ahead of the no-database
         // message.
         s.brand = {'O', 't', 'h', 'e', 'r'};
         return s;
       },
       sh01, 0, std::string(kMsgVersionUnmatched), std::nullopt},
      {"AllAbsentAfterVariantChoice",
       [] {
         pw::PackageContents s = WithVariants({kOther, kZUR});
         // Indexes 0, 2, 3 and 4 are segments 1, 3, 4 and 5. With two non-matching entries no
         // variant is chosen, so every segment is absent; the no-database check comes after the
         // variant choice.
         for (size_t n : {0, 2, 3, 4})
           s.segments[n].clear();
         return s;
       },
       sh01, 0, std::string(kMsgNoDatabase), std::nullopt},

      // Broken variant tables are -4, also ahead of a wrong brand.
      {"BrokenTableAndWrongBrand",
       [] {
         return Base([](auto& s) {
           s.brand = {'O', 't', 'h', 'e', 'r'};
           // A table offset of 0xFFFFFFFF breaks the table, and the reader's -4 is reported ahead
           // of the wrong brand.
           s.offsetField[1] = 0xFFFFFFFF;
         });
       },
       sh01,
       -4,
       kWrong4,
       {}},
      {"HugeCount",
       [] { return Base([](auto& s) { s.variantCountField = 0xFFFFFFFF; }); },
       sh01,
       -4,
       kWrong4,
       {}},
      {"CountCutByEndOfFile",
       [] {
         pw::PackageContents s = BasePackage();
         uint64_t size = FileSizeOf(s);
         // The table now starts three bytes before the end of file, too few to hold the count,
         // which gives -4.
         s.offsetField[1] = static_cast<uint32_t>(size - 3);
         return s;
       },
       sh01,
       -4,
       kWrong4,
       {}},
      {"EntriesEndExactlyAtEndOfFile",
       [] {
         pw::PackageContents s = WithVariants({});
         // This is the span from the end of the count to the end of file; with no prefix, the
         // table sits right after segment 1. The count makes whole entries cover that span, so the
         // last entry ends exactly at the end of file and is still accepted, with no entry chosen.
         uint64_t afterCount = FileSizeOf(s) - kSeg1 - kVariantCountBytes;
         s.variantCountField = static_cast<uint32_t>(afterCount / kVariantEntryBytes);
         return s;
       },
       sh01, 0, "", std::nullopt, kBaseWithoutSeg2},
      {"EntriesOneEntryPastEndOfFile",
       [] {
         pw::PackageContents s = WithVariants({});
         uint64_t afterCount = FileSizeOf(s) - kSeg1 - kVariantCountBytes;
         // One entry more than fits runs past the end and gives -4.
         s.variantCountField = static_cast<uint32_t>(afterCount / kVariantEntryBytes + 1);
         return s;
       },
       sh01,
       -4,
       kWrong4,
       {}},

      // Segments must lie inside the file before anything is written.
      {"Segment3StartsPastEnd", [] { return Base([](auto& s) { s.offsetField[2] = 0x00100000; }); },
       sh01, 0, kWrong1, 1},
      {"Segment5OneBytePastEnd",
       [] {
         pw::PackageContents s = BasePackage();
         // Moving segment 5 one byte later makes it end one byte past the end of file. The reader
         // still returns 0; only CheckPackage refuses, before anything is written.
         s.offsetField[4] = static_cast<uint32_t>(FileSizeOf(s) - kSeg5 + 1);
         return s;
       },
       sh01, 0, kWrong1, 1},
      {"SegmentEndingAtEndOfFileIsInside",
       [] {
         pw::PackageContents s = BasePackage();
         // Segment 5 now ends exactly at the end of file, over the trailer, and still counts as
         // inside.
         s.offsetField[4] = static_cast<uint32_t>(FileSizeOf(s) - kSeg5);
         return s;
       },
       sh01, 0, "", 1, baseTotal},
      {"OffsetPlusLengthWrapsU32",
       [] { return Base([](auto& s) { s.offsetField[3] = 0xFFFFFF00; }); }, sh01, 0, kWrong1, 1},
      {"AbsentSegmentOffsetNotChecked",
       [] {
         return Base([](auto& s) {
           s.segments[3].clear();
           // Segment 4 is absent, so its garbage offset is skipped and the total drops by 4000 to
           // 9616.
           s.offsetField[3] = 0xFFFFFFFF;
         });
       },
       sh01, 0, "", 1, baseTotal - kSeg4},
      {"VariantPastEnd",
       [] { return Base([](auto& s) { s.variants[1].lengthField = 0x00100000; }); }, sh01, 0,
       kWrong1, 1, 0},
      {"TableOffsetPlusEntryOffsetWrapsU32",
       [] { return Base([](auto& s) { s.variants[1].offsetField = 0xFFFFFFF0; }); }, sh01, 0,
       kWrong1, 1},
  };
}

// Lets gtest print the case name instead of the raw bytes of the struct and its std::function
// members.
void PrintTo(const PackageCase& c, std::ostream* os) {
  *os << c.name;
}

class PackageTableTest : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageTableTest, ReadsChecksAndAccepts) {
  const PackageCase& c = GetParam();
  // Kept so the variant's offsetField and lengthField overrides can be read back when working out
  // where segment 2 should be.
  pw::PackageContents pkg = c.pkg();
  pw::BuiltPackage built = pw::BuildPackage(pkg);
  if (c.bytesEdit)
    c.bytesEdit(built.bytes);

  MemoryByteSource source(built.bytes);
  ResolvedTrailer trailer;
  {
    // The probe is scoped to the reader call alone, so its largest allocation covers only what
    // ReadPackageTrailer requests.
    testing::AllocationProbe probe;
    int code = ReadPackageTrailer(source, c.device, trailer);
    size_t largest = probe.Largest();
    ASSERT_EQ(code, c.readCode);
    // Nothing the reader keeps may be larger than the file it came from.
    EXPECT_LE(largest, built.bytes.size());
  }

  if (c.readCode == kPackageOk) {
    EXPECT_EQ(trailer.chosenVariant, c.variant);
    PackageSegment seg2 = trailer.segments[1];
    if (c.variant) {
      const pw::Variant& v = pkg.variants[*c.variant];
      // Segment 2 starts at the table's segment offset plus the entry's offset. That is the edited
      // offsetField when a case sets one; otherwise it is the distance from the table to where the
      // writer placed the variant's data.
      EXPECT_EQ(seg2.offset, uint64_t{built.segmentOffset[1]} +
                                 v.offsetField.value_or(built.variantOffset[*c.variant] -
                                                        built.segmentOffset[1]));
      // Likewise, the length is the edited length field when set, or else the real data size.
      EXPECT_EQ(seg2.length, v.lengthField.value_or(static_cast<uint32_t>(v.data.size())));
    } else {
      // When no variant is chosen, segment 2 is reported with offset 0 and length 0.
      EXPECT_EQ(seg2.offset, 0u);
      EXPECT_EQ(seg2.length, 0u);
    }
  }

  // CheckPackage reads the source again on its own, so its message also covers cases the reader
  // refused.
  PackageCheck check = CheckPackage(source, c.device, kBrandSlot);
  EXPECT_EQ(check.message, c.message);
  // totalBytes is zero whenever a message is set.
  EXPECT_EQ(check.totalBytes, c.message.empty() ? c.total : 0);
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageTableTest, ::testing::ValuesIn(PackageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A source whose reads can be made to fail, to show a read failure is never success.
class FlakySource : public ByteSource {
 public:
  explicit FlakySource(std::vector<uint8_t> bytes, int readsBeforeFailure)
      : m_inner(std::move(bytes)), m_left(readsBeforeFailure) {}
  std::optional<uint64_t> Size() override { return m_inner.Size(); }
  bool ReadAt(uint64_t offset, std::span<uint8_t> out) override {
    // The post-decrement lets readsBeforeFailure calls succeed. After that, each call fails
    // without touching the inner source; with 0, the very first read fails.
    return m_left-- > 0 && m_inner.ReadAt(offset, out);
  }

 private:
  MemoryByteSource m_inner;
  int m_left;
};

// The reader reads the trailer first, then the variant count, then the entries. Failing the nth
// read shows which code each step gives, and three good reads suffice for the base package.
TEST(PackageReader, FailedReadsAreRefused) {
  std::vector<uint8_t> bytes = pw::BuildPackage(BasePackage()).bytes;
  ResolvedTrailer trailer;
  FlakySource trailerFails(bytes, 0);
  EXPECT_EQ(ReadPackageTrailer(trailerFails, Device(3), trailer), kPackageInvalid);
  FlakySource countFails(bytes, 1);
  EXPECT_EQ(ReadPackageTrailer(countFails, Device(3), trailer), kPackageBadVariantTable);
  FlakySource entriesFail(bytes, 2);
  EXPECT_EQ(ReadPackageTrailer(entriesFail, Device(3), trailer), kPackageBadVariantTable);
  FlakySource allGood(bytes, 3);
  EXPECT_EQ(ReadPackageTrailer(allGood, Device(3), trailer), kPackageOk);
}

TEST(PackageReader, LargeTableIsReadWhole) {
  // More entries than one read takes; the match is the very last one.
  std::vector<VariantKey> keys(1000, kOther);
  // 1000 non-matching entries, with the match appended at index 1000.
  keys.push_back(kSH01);
  pw::PackageContents pkg = WithVariants(keys);
  pw::BuiltPackage built = pw::BuildPackage(pkg);
  MemoryByteSource source(built.bytes);
  ResolvedTrailer trailer;
  ASSERT_EQ(ReadPackageTrailer(source, Device(3), trailer), kPackageOk);
  // All 1001 entries are kept, not only those a single read would take.
  ASSERT_EQ(trailer.variants.size(), keys.size());
  EXPECT_EQ(trailer.chosenVariant, 1000u);
  // Segment 2 starts where the writer placed the last variant's data.
  EXPECT_EQ(trailer.segments[1].offset, built.variantOffset[1000]);
}

TEST(PackageWriter, TrailerIsEncodedWithTheKey) {
  // Checked byte by byte against the key, independently of the reader.
  std::vector<uint8_t> bytes = pw::BuildPackage(pw::PackageContents{}).bytes;
  // Empty contents still write the 320-byte trailer and nothing else.
  ASSERT_EQ(bytes.size(), 320u);
  // Each expected byte is a plain byte XORed with the key letter at position i mod 8. Where the
  // plain byte is zero, the key letter appears unchanged.
  const uint8_t expectedStart[] = {0x3C ^ 'K', 0x01 ^ 'E', 'S', 'T',       0x03 ^ 'R',
                                   'A',        'I',        'N', 'S' ^ 'K', 'a' ^ 'E'};
  for (size_t i = 0; i < std::size(expectedStart); ++i)
    EXPECT_EQ(bytes[i], expectedStart[i]) << i;
  // Reserved bytes 304..315 are zero, so they show the key itself.
  for (size_t i = 304; i < 316; ++i)
    EXPECT_EQ(bytes[i], "KESTRAIN"[i % 8]) << i;
}

TEST(PackageWriter, RoundTripReadsBackEveryField) {
  pw::PackageContents pkg = pw::DemoPackageContents();
  // A 33-byte prefix moves every offset away from the start of the file.
  pkg.prefix = pw::PatternBytes(33, 7);
  pw::BuiltPackage built = pw::BuildPackage(pkg);
  testing::TempDir dir;
  std::string error;
  // Going through a real file exercises FileByteSource instead of the in-memory source.
  ASSERT_TRUE(pw::WritePackageFile(dir / "demo.dqx", built.bytes, error)) << error;
  std::unique_ptr<FileByteSource> file = FileByteSource::Open(dir / "demo.dqx");
  ASSERT_NE(file, nullptr);

  ResolvedTrailer t;
  ASSERT_EQ(ReadPackageTrailer(*file, Device(3), t), kPackageOk);
  ASSERT_EQ(CheckSegmentsInsideFile(t), kPackageOk);
  EXPECT_EQ(t.fileSize, built.bytes.size());
  // 316 is the decoded trailer's size field, and the checksum below is the byte sum of exactly
  // those first 316 decoded bytes.
  EXPECT_EQ(t.size, 316u);
  EXPECT_EQ(t.version, 3u);
  std::array<uint8_t, 256> brand{};
  std::copy(pkg.brand.begin(), pkg.brand.end(), brand.begin());
  EXPECT_EQ(t.brand, brand);
  EXPECT_EQ(t.checksum, ByteSum(std::span(built.decodedTrailer).first(316)));
  // The table starts at segment 2's offset, and each entry offset is counted from there.
  EXPECT_EQ(t.variantTableOffset, built.segmentOffset[1]);
  EXPECT_EQ(t.variantTablePresent, 1u);

  ASSERT_EQ(t.variants.size(), pkg.variants.size());
  for (size_t k = 0; k < pkg.variants.size(); ++k) {
    EXPECT_EQ(t.variants[k].key, pkg.variants[k].key);
    EXPECT_EQ(t.variants[k].offset, built.variantOffset[k] - built.segmentOffset[1]);
    EXPECT_EQ(t.variants[k].length, pkg.variants[k].data.size());
  }
  // Entry 0 is chosen for Device(3), and the next line shows it carries the demo model tag.
  ASSERT_EQ(t.chosenVariant, 0u);
  EXPECT_EQ(pkg.variants[0].key, pw::kDemoModelTag);

  for (size_t n = 0; n < kSegmentCount; ++n) {
    // Segment 2 is compared against the chosen variant's data; the other segments are compared
    // against their own contents.
    const std::vector<uint8_t>& expected = n == 1 ? pkg.variants[0].data : pkg.segments[n];
    std::optional<std::vector<uint8_t>> data =
        ReadBytesAt(*file, t.segments[n].offset, t.segments[n].length);
    ASSERT_TRUE(data) << "segment " << n + 1;
    EXPECT_EQ(*data, expected) << "segment " << n + 1;
  }
  // Regions 3 to 5 are dated 2026-12-01 00:00:00 UTC.
  for (size_t n = 2; n < kSegmentCount; ++n)
    EXPECT_EQ(LoadU32LE(pkg.segments[n].data()), 1796083200u);

  PackageCheck check = CheckPackage(*file, Device(3), kBrandSlot);
  EXPECT_TRUE(check.Accepted()) << check.message;
  uint64_t total = 0;
  // Segments 1, 3, 4 and 5 plus the chosen variant make up the bytes to write.
  for (size_t n : {0, 2, 3, 4})
    total += pkg.segments[n].size();
  EXPECT_EQ(check.totalBytes, total + pkg.variants[0].data.size());
}

TEST(ByteSources, FileSourceRefusesWhatIsNotAReadableFile) {
  testing::TempDir dir;
  // Missing paths and directories give no source.
  EXPECT_EQ(FileByteSource::Open(dir / "missing.dqx"), nullptr);
  std::filesystem::create_directory(dir / "folder.dqx");
  EXPECT_EQ(FileByteSource::Open(dir / "folder.dqx"), nullptr);

  // The file is 319 bytes, one short of a trailer.
  testing::WriteFileBytes(dir / "short.dqx", std::vector<uint8_t>(319, 0x41));
  std::unique_ptr<FileByteSource> file = FileByteSource::Open(dir / "short.dqx");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 319u);
  std::array<uint8_t, 8> buf{};
  // An 8-byte read at 311 ends exactly at 319 and succeeds. At 312 it would end one byte past the
  // file, and near UINT64_MAX the end wraps past zero; both must fail.
  EXPECT_TRUE(file->ReadAt(311, buf));
  EXPECT_FALSE(file->ReadAt(312, buf));
  EXPECT_FALSE(file->ReadAt(UINT64_MAX - 2, buf));
  ResolvedTrailer t;
  // The file is too short for a trailer, so the reader returns kPackageInvalid.
  EXPECT_EQ(ReadPackageTrailer(*file, Device(3), t), kPackageInvalid);
  // Reads keep no position, so a failure leaves the source as it was.
  EXPECT_TRUE(file->ReadAt(0, buf));
  EXPECT_EQ(buf[0], 0x41);
}

TEST(ByteSources, ReadBytesAtChecksTheRangeFirst) {
  MemoryByteSource source(std::vector<uint8_t>{1, 2, 3, 4, 5});
  EXPECT_EQ(ReadBytesAt(source, 1, 4), (std::vector<uint8_t>{2, 3, 4, 5}));
  // A zero-length read at the very end is a valid empty result.
  EXPECT_EQ(ReadBytesAt(source, 5, 0), std::vector<uint8_t>{});
  // The probe shows that the range is checked before any buffer is allocated.
  testing::AllocationProbe probe;
  EXPECT_FALSE(ReadBytesAt(source, 2, 0xFFFFFFFFull));
  EXPECT_FALSE(ReadBytesAt(source, UINT64_MAX, 2));
  EXPECT_EQ(probe.Largest(), 0u);
}

TEST(PackageBrand, SlotComparison) {
  struct Row {
    std::string field;
    std::string slot;
    bool matches;
  };
  // Per the rows, a slot starting with 21 spaces skips the brand check whatever follows, while 20
  // spaces do not.
  const std::string spaces21(21, ' ');
  // The field's first 12 bytes are compared with the slot, zero-padded when the slot is shorter. A
  // ten-byte field therefore fails against a five-byte slot, because its sixth byte is a space,
  // not zero.
  const Row rows[] = {
      {"Sable Harbor", kBrandSlot, true},
      {"Sable Harbor", "Sable Harbor", true},      // slot without its zeros
      {"Sable Harbor\xff\xff", kBrandSlot, true},  // bytes after 12 not compared
      {"Sable", "Sable", true},                    // short slot: zeros compared
      {"Sable Harb", "Sable", false},
      {"Other brand", spaces21, true},  // check skipped
      {"Other brand", spaces21 + std::string(11, '\0'), true},
      {"Other brand", std::string(20, ' '), false},
      // The all-spaces test compares the slot's first 21 bytes, as the probe's does.
      {"Other brand", std::string(22, ' '), true},
  };
  // Each row starts from a fresh trailer, so brand bytes beyond the field are zero.
  for (const Row& r : rows) {
    ResolvedTrailer t;
    std::copy(r.field.begin(), r.field.end(), t.brand.begin());
    EXPECT_EQ(PackageBrandMatches(t, r.slot), r.matches) << r.field << " / " << r.slot.size();
  }
}

TEST(PackageFileName, ExtensionAfterTheLastDotOfThePath) {
  struct Row {
    const char* path;
    bool isDirectory;
    bool expected;
  };
  // Per the rows, the extension after the last dot of the whole path is matched regardless of
  // case. A bare ".dqx" name counts, a dot in a directory name does not, and an entry flagged as a
  // directory is refused.
  const Row rows[] = {
      {"/work/TmpTmp/UPDATE.DQX", false, true},      {"/work/TmpTmp/db.v2/update.dqx", false, true},
      {"/work/TmpTmp/update.DqX", false, true},      {"/work/TmpTmp/.dqx", false, true},
      {"/work/TmpTmp/update.dqx.bak", false, false}, {"/work/TmpTmp/update.dq", false, false},
      {"/work/TmpTmp/update.dqxx", false, false},    {"/work/TmpTmp/x.dqx", true, false},
      {"/work/db.dqx/update", false, false},         {"/work/TmpTmp/dqx", false, false},
  };
  for (const Row& r : rows)
    EXPECT_EQ(IsPackageFileName(r.path, r.isDirectory), r.expected) << r.path;
}

}  // namespace
}  // namespace tessaly
