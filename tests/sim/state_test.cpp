// The state folder, the profiles and the platform's interfaces.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "child_process.h"
#include "device/hid_io.h"
#include "sim_host.h"
#include "support/test_support.h"

namespace tessaly::sim::testing {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::ReadFileBytes;
using tessaly::testing::TempDir;
using tessaly::testing::WriteFileBytes;

// A page offset in these tests is the page number times 256, so a page address must stay below 512
// pages in mem0.bin and below 32768 pages in mem1.bin.
constexpr size_t kMem0Bytes = 131072;
constexpr size_t kMem1Bytes = 8388608;

std::vector<uint8_t> Text(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Selector 0 reads memory 0 (mem0.bin) and selector 1 reads memory 1 (mem1.bin), as the write at
// page 0x2DE0 of mem1.bin shows below. A failed read is only a non-fatal expectation, so the
// caller then gets a zero-filled page.
std::vector<uint8_t> Page(const VirtualDetector& d, int selector, uint32_t page) {
  std::array<uint8_t, kSimPageBytes> out{};
  EXPECT_TRUE(d.ReadPage(selector, page, out));
  return std::vector<uint8_t>(out.begin(), out.end());
}

// The names in a folder, sorted.
std::set<std::string> Names(const fs::path& folder) {
  // Only the folder's own entries are listed, not those of subfolders. A set makes the comparison
  // independent of the order the directory iterator yields.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

// Opening a state folder makes the folder, including the missing "nested" parent, but writes no
// file into it. The files appear only when a SimHost takes the device. keep.txt sits outside the
// state folder and does not count against the emptiness check.
TEST(SimState, MissingFilesAreCreatedFromTheProfileWhenTheDeviceIsTaken) {
  TempDir tmp;
  fs::path folder = tmp / "nested" / "state";
  WriteFileBytes(tmp / "keep.txt", Text("x"));
  std::string error;
  auto detector = VirtualDetector::OpenStateFolder(folder, Profile::kLayout2, error);
  ASSERT_TRUE(detector) << error;
  EXPECT_TRUE(fs::is_empty(folder)) << "nothing is written before the device is taken";
  SimHost host(detector);
  EXPECT_EQ(fs::file_size(folder / "mem0.bin"), kMem0Bytes);
  EXPECT_EQ(fs::file_size(folder / "mem1.bin"), kMem1Bytes);
  EXPECT_EQ(ReadFileBytes(folder / "firmware.txt"), Text("1008\n"));
  auto mem0 = ReadFileBytes(folder / "mem0.bin");
  auto params = ProfileParameterBlock(Profile::kLayout2);
  // Page 0x110 starts at 0x110 * 256 = 0x11000 = 69632 bytes into the 131072-byte mem0.bin.
  EXPECT_TRUE(std::equal(params.begin(), params.end(), mem0.begin() + 0x110 * 256));
  // Twelve bytes from 0x7000 (page 0x70) hold the identity text of the layout profiles.
  EXPECT_EQ(std::string(mem0.begin() + 0x7000, mem0.begin() + 0x700C), "Sable Harbor");
}

// A mem0.bin of the right size filled with 0x5A is kept as is. A firmware.txt with spaces and a
// CRLF is read as 1007 and not rewritten. Only the missing mem1.bin comes from the profile, which
// its date page shows.
TEST(SimState, ExistingFilesAreKeptAndOnlyMissingOnesCreated) {
  TempDir tmp;
  std::vector<uint8_t> mem0(kMem0Bytes, 0x5A);
  WriteFileBytes(tmp / "mem0.bin", mem0);
  WriteFileBytes(tmp / "firmware.txt", Text("  1007\r\n"));
  std::string error;
  auto detector = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error);
  ASSERT_TRUE(detector) << error;
  SimHost host(detector);
  EXPECT_EQ(detector->Firmware(), 1007u);
  EXPECT_EQ(MemoryCopy(*detector, 0), mem0);
  EXPECT_EQ(ReadFileBytes(tmp / "mem0.bin"), mem0);
  EXPECT_EQ(ReadFileBytes(tmp / "firmware.txt"), Text("  1007\r\n"));
  EXPECT_EQ(Page(*detector, 1, kDatabaseDatePage)[0], kDefaultDateCode & 0xFF);
  EXPECT_TRUE(fs::exists(tmp / "mem1.bin"));
}

TEST(SimState, AnUpdatePersistsBetweenRuns) {
  TempDir tmp;
  // The byte is i * 7 truncated to 8 bits; for example, i = 37 gives 259, stored as 3.
  std::vector<uint8_t> page(kSimPageBytes);
  for (size_t i = 0; i < page.size(); ++i)
    page[i] = static_cast<uint8_t>(i * 7);
  {
    std::string error;
    auto detector = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error);
    ASSERT_TRUE(detector) << error;
    SimHost host(detector);
    ASSERT_TRUE(host.WritePages(0x2DE0, page, 0, 1, ByteSum(page)).Ok());
    // In the file as soon as the write is answered, with the device still open.
    auto mem1 = ReadFileBytes(tmp / "mem1.bin");
    // 0x2DE0 * 256 = 0x2DE000 = 3006464, inside the 8388608-byte mem1.bin.
    EXPECT_TRUE(std::equal(page.begin(), page.end(), mem1.begin() + 0x2DE0 * 256));
    // SetFirmware on a taken device writes firmware.txt at once, in decimal with one newline.
    host.Detector().SetFirmware(1007);
    EXPECT_EQ(ReadFileBytes(tmp / "firmware.txt"), Text("1007\n"));
    EXPECT_EQ(detector->LastError(), "");
  }
  // Runs after the block has destroyed the host and the detector. No file with a .tmp extension
  // may remain in the folder.
  for (const auto& entry : fs::directory_iterator(tmp.Path()))
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();

  std::string error;
  // Every file already exists, so the kBlankIdentity profile is not applied. The identity still
  // starts with the 'S' written under kLayout3.
  auto again = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kBlankIdentity, error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(Page(*again, 1, 0x2DE0), page);
  EXPECT_EQ(again->Firmware(), 1007u);
  EXPECT_EQ(Page(*again, 0, kIdentityPage)[0], 'S');  // the profile applies only to new files
}

TEST(SimState, FilesChangedByAnotherRunAreReadAtOpen) {
  TempDir tmp;
  std::string error;
  // Both detectors are opened on the same folder before either takes the device.
  auto first = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error);
  ASSERT_TRUE(first) << error;
  auto second = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error);
  ASSERT_TRUE(second) << error;
  std::vector<uint8_t> page(kSimPageBytes, 0x42);
  {
    // The other host is destroyed at the end of this block, so it has let go before the first
    // detector is taken.
    SimHost other(second);
    ASSERT_TRUE(other.WritePages(0x160, page, 0, 1, 0).Ok());
  }
  SimHost host(first);  // loaded before the other run wrote: must not hold stale state
  std::vector<uint8_t> read;
  ASSERT_TRUE(host.ReadPage(0x160, 1, read).Ok());
  EXPECT_EQ(read, page);
  // 0x160 * 256 = 0x16000. After the first detector is closed and released, the other run's 0x42
  // is still in the file, so letting go does not write the first detector's earlier copy back.
  host.CloseHandles();
  first.reset();
  EXPECT_EQ(ReadFileBytes(tmp / "mem1.bin")[0x16000], 0x42);
}

// One malformed file, given a trace name, is put alone in an empty folder.
struct BadFile {
  const char* name;
  const char* file;
  std::vector<uint8_t> content;
};

// Rejected firmware texts include a leading letter, empty text, a negative number, 4294967296 (one
// past the 32-bit maximum) and two numbers. Surrounding whitespace alone is accepted, as the 1007
// test shows. In each case the error names the file, the content stays byte for byte, and no other
// file is created.
TEST(SimState, BadFilesAreErrorsAndStayUntouched) {
  const BadFile cases[] = {
      {"short mem0", "mem0.bin", std::vector<uint8_t>(1000, 0x11)},
      {"long mem0", "mem0.bin", std::vector<uint8_t>(kMem0Bytes + 1, 0x11)},
      {"empty mem1", "mem1.bin", {}},
      {"mem1 of memory 0's size", "mem1.bin", std::vector<uint8_t>(kMem0Bytes, 0x11)},
      {"firmware text", "firmware.txt", Text("v1008\n")},
      {"firmware empty", "firmware.txt", {}},
      {"firmware negative", "firmware.txt", Text("-1\n")},
      {"firmware too big", "firmware.txt", Text("4294967296")},
      {"firmware two numbers", "firmware.txt", Text("1008 1009")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    WriteFileBytes(tmp / c.file, c.content);
    std::string error;
    auto detector = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error);
    EXPECT_EQ(detector, nullptr);
    EXPECT_NE(error.find(c.file), std::string::npos) << error;
    EXPECT_EQ(ReadFileBytes(tmp / c.file), c.content);
    // Nothing else was created either.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.Path()), fs::directory_iterator()), 1);
  }
}

TEST(SimState, NothingChangesUntilTheDeviceIsTaken) {
  TempDir tmp;
  std::string error;
  {
    // This first run creates all three files with the defaults.
    auto first = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error);
    ASSERT_TRUE(first) << error;
    SimHost host(first);
  }
  ASSERT_EQ(ReadFileBytes(tmp / "firmware.txt"), Text("1008\n"));
  fs::remove(tmp / "mem0.bin");
  auto mem1 = ReadFileBytes(tmp / "mem1.bin");

  // mem0.bin was removed above, so it is the only file this profile will create.
  auto detector = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kForeignBrand, error);
  ASSERT_TRUE(detector) << error;
  // Before the device is taken, the new firmware is only held: Firmware() reports 1234, but
  // firmware.txt keeps "1008\n".
  detector->SetFirmware(1234);
  EXPECT_EQ(detector->Firmware(), 1234u);
  EXPECT_EQ(Names(tmp.Path()), (std::set<std::string>{"firmware.txt", "mem1.bin"}));
  EXPECT_EQ(ReadFileBytes(tmp / "firmware.txt"), Text("1008\n"));

  SimHost host(detector);  // taken: now the set-up is applied
  EXPECT_EQ(Names(tmp.Path()), (std::set<std::string>{"firmware.txt", "mem0.bin", "mem1.bin"}));
  EXPECT_EQ(ReadFileBytes(tmp / "firmware.txt"), Text("1234\n"));
  EXPECT_EQ(ReadFileBytes(tmp / "mem0.bin")[0x7000], 'K') << "the new file is the profile's";
  EXPECT_EQ(ReadFileBytes(tmp / "mem1.bin"), mem1);
  // 65 is the report size written. The answer's result carries the firmware value set before the
  // take.
  Report r = CommandReport(0xF7, kConfirmPairA, kConfirmPairB, 0, 0, 0);
  ASSERT_EQ(host.WriteReport(r), 65);
  EXPECT_EQ(host.ReadAnswer().result, 1234u);
}

// Two hosts on one folder, each taking the device under its lock as the tool does.
TEST(SimState, ADetectorThatIsNotTakenChangesNothing) {
  TempDir tmp;
  std::string error;
  // The holder's FindDevice returns 1 once it has the device and keeps it until CloseDevice. A
  // second CHidIO on the same folder then finds 0 devices.
  auto held = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error);
  ASSERT_TRUE(held) << error;
  VirtualHidPlatform holderPlatform;
  holderPlatform.AddDetector(held);
  CHidIO holder(holderPlatform);
  ASSERT_EQ(holder.FindDevice(), 1);
  const auto names = Names(tmp.Path());
  const auto firmware = ReadFileBytes(tmp / "firmware.txt");
  {
    auto other = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kBlankIdentity, error);
    ASSERT_TRUE(other) << error;
    other->SetFirmware(1234);
    VirtualHidPlatform platform;
    platform.AddDetector(other);
    CHidIO refused(platform);
    EXPECT_EQ(refused.FindDevice(), 0);
  }  // and gone, without having had the device
  // Neither the refused detector's SetFirmware(1234) nor its kBlankIdentity profile reached the
  // folder or the held detector.
  EXPECT_EQ(Names(tmp.Path()), names);
  EXPECT_EQ(ReadFileBytes(tmp / "firmware.txt"), firmware);
  EXPECT_EQ(held->Firmware(), 1008u);

  // Once the holder lets go, the other one's set-up applies when it takes the device.
  holder.CloseDevice();
  auto other = VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kBlankIdentity, error);
  ASSERT_TRUE(other) << error;
  other->SetFirmware(1234);
  VirtualHidPlatform platform;
  platform.AddDetector(other);
  CHidIO taker(platform);
  ASSERT_EQ(taker.FindDevice(), 1);
  EXPECT_EQ(ReadFileBytes(tmp / "firmware.txt"), Text("1234\n"));
  // All files existed, so the take only rewrote firmware.txt and added no file.
  EXPECT_EQ(Names(tmp.Path()), names);
}

#ifndef _WIN32
// refused says whether the open must fail. A null target makes nothing read-only.
struct Unwritable {
  const char* name;
  const char* target;  // made read-only; empty: the folder itself
  bool refused;
};

// Root ignores permission bits, so the detector is opened by a child that drops to an
// unprivileged user when the test runs as root.
TEST(SimState, AStateThatCannotBeKeptIsRefusedAtOpen) {
  const Unwritable cases[] = {
      {"read-only folder", "", true},           {"read-only mem0.bin", "mem0.bin", true},
      {"read-only mem1.bin", "mem1.bin", true}, {"read-only firmware.txt", "firmware.txt", true},
      {"all writable", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path folder = tmp / "sim";
    {
      std::string error;
      auto detector = VirtualDetector::OpenStateFolder(folder, Profile::kLayout3, error);
      // The files are created as the test's own user, by taking the device once, before any write
      // bit is removed.
      ASSERT_TRUE(detector) << error;
      SimHost host(detector);
    }
    const auto mem0 = ReadFileBytes(folder / "mem0.bin");
    GiveToChild(folder);
    // The temporary parent gets only execute rights for group and others. A child under another
    // user can reach the folder by its path but cannot list the parent.
    fs::permissions(tmp.Path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    if (c.target) {
      // An empty target string means the folder itself loses its write bits.
      const fs::path target = *c.target ? folder / c.target : folder;
      fs::permissions(target,
                      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    // 0: refused with a one-line reason naming what is read-only; 1: opened; 2: refused
    // for another reason.
    const std::string named = c.target && *c.target ? c.target : folder.string();
    // The child reports through its exit code, so only the code 0, 1 or 2 crosses back to the
    // test.
    int code = RunInChild(
        [&] {
          std::string error;
          auto detector = VirtualDetector::OpenStateFolder(folder, Profile::kLayout3, error);
          if (detector)
            return 1;
          return error.find(named) != std::string::npos && error.find('\n') == std::string::npos
                     ? 0
                     : 2;
        },
        true);
    EXPECT_EQ(code, c.refused ? 0 : 1);
    // Whether refused or opened, the open in the child leaves mem0.bin unchanged.
    EXPECT_EQ(ReadFileBytes(folder / "mem0.bin"), mem0);
    // This gives the owner full rights on the folder again after the read-only-folder case removed
    // them.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
  }
}
#endif

TEST(SimState, AFolderInPlaceOfAnImageIsAnError) {
  TempDir tmp;
  // A directory named mem0.bin is reported as an error naming that file.
  fs::create_directory(tmp / "mem0.bin");
  std::string error;
  EXPECT_EQ(VirtualDetector::OpenStateFolder(tmp.Path(), Profile::kLayout3, error), nullptr);
  EXPECT_NE(error.find("mem0.bin"), std::string::npos) << error;
}

TEST(SimState, TwoPlatformsOnOneFolderExcludeEachOther) {
  TempDir tmp;
  std::string error;
  // tmp/one and tmp/./one are the same folder, so their lock names collide. tmp/two gets a lock of
  // its own.
  auto a = VirtualDetector::OpenStateFolder(tmp / "one", Profile::kLayout3, error);
  auto b = VirtualDetector::OpenStateFolder(tmp / "." / "one", Profile::kLayout3, error);
  auto other = VirtualDetector::OpenStateFolder(tmp / "two", Profile::kLayout3, error);
  ASSERT_TRUE(a && b && other) << error;
  VirtualHidPlatform first, second, third;
  first.AddDetector(a);
  second.AddDetector(b);
  third.AddDetector(other);
  // The lock name of the first interface each platform lists, which here is its only detector.
  auto lockName = [](VirtualHidPlatform& p) { return p.DeviceLockName(p.Enumerate().at(0)); };

  std::unique_ptr<NamedLock> held, refused, elsewhere;
  ASSERT_EQ(first.CreateLock(lockName(first), held), NamedLock::Result::Created);
  EXPECT_EQ(second.CreateLock(lockName(second), refused), NamedLock::Result::AlreadyExists);
  EXPECT_EQ(third.CreateLock(lockName(third), elsewhere), NamedLock::Result::Created);
  // Releasing the held lock lets the same name be created again.
  held.reset();
  EXPECT_EQ(second.CreateLock(lockName(second), refused), NamedLock::Result::Created);
}

TEST(SimState, InMemoryDetectorsHaveTheirOwnLocks) {
  // Detectors without a state folder each get a distinct, non-empty lock name.
  VirtualDetector a, b;
  EXPECT_NE(a.LockName(), b.LockName());
  EXPECT_FALSE(a.LockName().empty());
}

// The layout a probe would decide for a parameter block.
int LayoutOf(const std::array<uint8_t, kSimPageBytes>& p) {
  // Sums n bytes starting after the 4-byte little-endian checksum that begins the block.
  auto sum = [&](size_t n) { return ByteSum(std::span<const uint8_t>(p.data() + 4, n)); };
  uint32_t stored = LoadU32LE(p.data());
  // Layout 3 needs both this value at byte 59 and the 59-byte sum. The checks run from 3 down to
  // 1, so a block passing more than one test gets the highest layout.
  if (LoadU32LE(p.data() + 59) == 0x5A3C9E71 && sum(59) == stored)
    return 3;
  if (sum(72) == stored)
    return 2;
  if (sum(24) == stored)
    return 1;
  // -1 when no checksum matches.
  return -1;
}

struct ProfileCase {
  Profile profile;
  int layout;
  std::string modelTag;
  // When identityStart is empty, the identity page must be all 0xFF. Otherwise the text must be
  // followed by zeros to the page end.
  std::string identityStart;  // empty: blank identity
};

TEST(SimProfiles, EachProfileHoldsItsBlocks) {
  const ProfileCase cases[] = {
      {Profile::kLayout3, 3, "SH01", "Sable Harbor"},
      {Profile::kLayout2, 2, "SH02", "Sable Harbor"},
      {Profile::kLayout2V73, 2, "V73 ", "Sable Harbor"},
      {Profile::kLayout1, 1, "SH00", "Sable Harbor"},
      {Profile::kBlankIdentity, 3, "SH01", ""},
      {Profile::kForeignBrand, 3, "SH01", "Kyrin"},
      {Profile::kLayout3DeviceBands, 3, "SH01", "Sable Harbor"},
  };
  // The table must have as many rows as Profiles() lists, so a new profile without a row fails
  // here.
  ASSERT_EQ(Profiles().size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(ProfileName(c.profile)));
    Profile parsed;
    std::string error;
    // Each profile's name must parse back to the same profile.
    ASSERT_TRUE(ParseProfile(ProfileName(c.profile), parsed, error));
    EXPECT_EQ(parsed, c.profile);

    VirtualDetector detector(c.profile);
    auto paramsVec = Page(detector, 0, kParameterPage);
    std::array<uint8_t, kSimPageBytes> params;
    std::copy(paramsVec.begin(), paramsVec.end(), params.begin());
    EXPECT_EQ(LayoutOf(params), c.layout);
    // The model tag is at byte 4 in layout 3 and at byte 28 in layouts 1 and 2.
    size_t tagAt = c.layout == 3 ? 4 : 28;
    EXPECT_EQ(std::string(params.begin() + tagAt, params.begin() + tagAt + 4), c.modelTag);

    auto identity = Page(detector, 0, kIdentityPage);
    if (c.identityStart.empty()) {
      EXPECT_TRUE(
          std::all_of(identity.begin(), identity.end(), [](uint8_t b) { return b == 0xFF; }));
    } else {
      size_t n = c.identityStart.size();
      EXPECT_EQ(std::string(identity.begin(), identity.begin() + n), c.identityStart);
      EXPECT_TRUE(
          std::all_of(identity.begin() + n, identity.end(), [](uint8_t b) { return b == 0; }));
    }
    // Every profile has the same database date code and default firmware.
    EXPECT_EQ(LoadU32LE(Page(detector, 1, kDatabaseDatePage).data()), kDefaultDateCode);
    EXPECT_EQ(detector.Firmware(), kDefaultFirmware);
  }
  Profile unused;
  std::string error;
  // The error for an unknown name must list the valid names, at least layout3.
  EXPECT_FALSE(ParseProfile("layout4", unused, error));
  EXPECT_NE(error.find("layout3"), std::string::npos);
}

TEST(SimProfiles, DefaultSettingsAreInRange) {
  auto p = ProfileParameterBlock(Profile::kLayout3);
  // Bits 7 and 6 of byte 16 must both be set.
  EXPECT_EQ(p[16] & 0xC0, 0xC0);  // frequency display available and on
  // Bytes 19 to 23 add up to the band count, 8 here. Bytes 24 to 31 each hold 1.
  int bands = p[19] + p[20] + p[21] + p[22] + p[23];
  EXPECT_EQ(bands, 8);
  for (int i = 0; i < bands; ++i)
    EXPECT_EQ(p[24 + i], 1) << i;
  // Casting to int8_t reads these bytes as signed, so 0xFF counts as -1 and fails the lower
  // bounds.
  EXPECT_GE(static_cast<int8_t>(p[50]), 3);
  EXPECT_LE(static_cast<int8_t>(p[50]), 10);
  EXPECT_GE(static_cast<int8_t>(p[51]), 15);
  EXPECT_LE(static_cast<int8_t>(p[51]), 23);
  EXPECT_GE(static_cast<int8_t>(p[52]), 0);
  // The 32-bit value at byte 55 is read as signed, so a value above 0x7FFFFFFF would read as
  // negative.
  EXPECT_LE(static_cast<int32_t>(LoadU32LE(p.data() + 55)), 15);
  EXPECT_GT(LoadU16LE(p.data() + 63), 1000);  // the X band's range is shown
}

TEST(SimPlatform, ForeignAndDeniedInterfaces) {
  VirtualHidPlatform platform;
  std::string detector = platform.AddDetector(std::make_shared<VirtualDetector>());
  std::string foreign = platform.AddForeign(0x046D, 0xC52B);
  std::string denied = platform.AddDenied();
  auto listed = platform.Enumerate();
  // Interfaces are listed in the order they were added: detector, foreign, denied.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, detector);
  EXPECT_EQ(listed[1].vendorId, 0x046D);
  // The denied interface reports the detector's product ID, 0xB500.
  EXPECT_EQ(listed[2].productId, 0xB500);

  uint16_t vendor = 0, product = 0;
  ASSERT_TRUE(platform.GetAttributes(foreign, vendor, product));
  EXPECT_EQ(vendor, 0x046D);
  EXPECT_EQ(product, 0xC52B);
  auto handle = platform.Open(foreign, HidAccess::kWrite);
  ASSERT_TRUE(handle);
  Report r = CommandReport(0xF7, kConfirmPairA, kConfirmPairB, 0, 0, 0);
  EXPECT_EQ(handle->Write(r.data(), r.size()), 65);
  // The foreign device accepts the 65-byte write but gives no answer, so the 10 ms read returns
  // -1.
  EXPECT_EQ(handle->Read(r.data(), r.size(), 10), -1);  // nothing answers

  ASSERT_TRUE(platform.GetAttributes(denied, vendor, product));
  // Attributes are readable, but access is denied and Open returns null. An unknown path is kGone.
  EXPECT_EQ(platform.CheckAccess(denied), HidOpenStatus::kPermissionDenied);
  EXPECT_EQ(platform.Open(denied, HidAccess::kRead), nullptr);
  EXPECT_EQ(platform.CheckAccess(detector), HidOpenStatus::kOk);
  EXPECT_EQ(platform.CheckAccess("sim:nowhere"), HidOpenStatus::kGone);

  std::set<std::string> names;
  for (const auto& info : listed)
    names.insert(platform.DeviceLockName(info));
  // Each of the three interfaces has its own non-empty lock name.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_FALSE(names.count(""));

  EXPECT_TRUE(platform.Remove(foreign));
  EXPECT_EQ(platform.Enumerate().size(), 2u);
}

TEST(SimPlatform, DelimitedPaths) {
  VirtualHidPlatform platform(HidPathStyle::kDelimited);
  EXPECT_EQ(platform.PathStyle(), HidPathStyle::kDelimited);
  std::string generated = platform.AddDetector(std::make_shared<VirtualDetector>());
  std::string second = platform.AddDetector(std::make_shared<VirtualDetector>());
  EXPECT_NE(generated, second);
  // rfind with position 0 tests for this prefix at the start. Generated paths use lowercase vid
  // and pid hex.
  EXPECT_EQ(generated.rfind("\\\\?\\hid#vid_0416&pid_b500#", 0), 0u) << generated;
  size_t slash = generated.rfind('\\');
  // The part after the last backslash holds a brace-enclosed class GUID.
  EXPECT_NE(generated.find('{', slash), std::string::npos);

  const std::string capitals =
      "\\\\?\\HID#VID_0416&PID_B500#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  // A path given by the caller, with capitals, is kept verbatim as the detector's path.
  EXPECT_EQ(platform.AddDetector(std::make_shared<VirtualDetector>(), capitals), capitals);
  std::string foreign = platform.AddForeign(0x1234, 0x5678);
  EXPECT_NE(foreign.find("vid_1234&pid_5678"), std::string::npos);
  EXPECT_EQ(VirtualHidPlatform::DelimitedPath(0x0416, 0xB500, "7&1a2b&0&0000"),
            "\\\\?\\hid#vid_0416&pid_b500#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");

  // A caller-chosen path is the detector's, as given.
  auto detector = platform.Detector(capitals);
  ASSERT_TRUE(detector);
  auto write = platform.Open(capitals, HidAccess::kWrite);
  auto read = platform.Open(capitals, HidAccess::kRead);
  // This report goes out through the write handle, and the answer comes back through a separate
  // read handle opened on the same path.
  Report r = CommandReport(0xF9, 0, 0, 0, 0, 0);
  ASSERT_EQ(write->Write(r.data(), r.size()), 65);
  ASSERT_EQ(read->Read(r.data(), r.size(), 2000), 65);
  EXPECT_TRUE(ParseAnswer(r).Ok());
  // The detector counts this 0xF9 command as one ended update.
  EXPECT_EQ(detector->Counters().endUpdates, 1u);
}

}  // namespace
}  // namespace tessaly::sim::testing
