// The virtual detector's state folder: mem0.bin, mem1.bin and firmware.txt. A file
// that is there but wrong is an error and is left as it is; the user's device state is
// never replaced behind their back. The memories are mapped into memory, so the files
// change as the device's memory does. A file is only ever created or replaced through
// a temporary file that is renamed over it, so a crash leaves the old or the new file,
// never half of one.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "common/wide.h"
#endif
#include "common/utf8_path.h"
#include "sim/mapped_file.h"
#include "sim/virtual_detector.h"

namespace tessaly::sim {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMemoryNames[2] = {"mem0.bin", "mem1.bin"};
constexpr const char* kFirmwareName = "firmware.txt";
constexpr size_t kMemoryBytes[2] = {size_t{kMemory0Pages} * kSimPageBytes,
                                    size_t{kMemory1Pages} * kSimPageBytes};
constexpr size_t kFirmwareFileLimit = 64;  // a number and some white space

// Whether a state file is there, and its size when it is; an error when something
// else is in its place or its size cannot be had.
bool Present(const fs::path& path, bool& present, uintmax_t& size, std::string& error) {
  std::error_code ec;
  present = false;
  fs::file_status status = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    error = PathToUtf8(path) + ": " + ec.message();
    return false;
  }
  if (!fs::exists(status))
    return true;
  if (!fs::is_regular_file(status)) {
    error = PathToUtf8(path) + " is not a regular file";
    return false;
  }
  size = fs::file_size(path, ec);
  if (ec) {
    error = PathToUtf8(path) + ": " + ec.message();
    return false;
  }
  present = true;
  return true;
}

// A memory image must be exactly its memory's size.
bool CheckImage(const fs::path& path, size_t expected, bool& present, std::string& error) {
  uintmax_t size = 0;
  if (!Present(path, present, size, error))
    return false;
  if (present && size != expected) {
    error = PathToUtf8(path) + " is " + std::to_string(size) + " bytes; it must be exactly " +
            std::to_string(expected) + " bytes (fix or remove it)";
    return false;
  }
  return true;
}

bool ParseFirmware(const std::string& text, uint32_t& out) {
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin]))
    ++begin;
  while (end > begin && isSpace(text[end - 1]))
    --end;
  if (begin == end)
    return false;
  const char* first = text.data() + begin;
  const char* last = text.data() + end;
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

// Missing: true with `present` false.
bool ReadFirmwareFile(const fs::path& path, bool& present, uint32_t& out, std::string& error) {
  uintmax_t size = 0;
  if (!Present(path, present, size, error))
    return false;
  if (!present)
    return true;
  if (size > kFirmwareFileLimit) {
    error = PathToUtf8(path) + " is too long (" + std::to_string(size) + " bytes)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  if (!in || !in.read(text.data(), static_cast<std::streamsize>(size))) {
    error = "cannot read " + PathToUtf8(path);
    return false;
  }
  if (!ParseFirmware(text, out)) {
    error = PathToUtf8(path) + " does not hold a firmware number (a decimal number such as 1008)";
    return false;
  }
  return true;
}

bool WriteFileReplacing(const fs::path& path, const uint8_t* data, size_t size,
                        std::string& error) {
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out)
      out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.flush();
    if (!out) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      error = "cannot write " + PathToUtf8(temp);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    error = "cannot replace " + PathToUtf8(path) + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace

std::string DefaultStateFolder() {
#ifdef _WIN32
  if (const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA"); local && *local)
    return Narrow(local) + "\\tessaly\\sim";
#endif
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
    return std::string(state) + "/tessaly/sim";
  if (const char* home = std::getenv("HOME"); home && *home)
    return std::string(home) + "/.local/state/tessaly/sim";
  return ".tessaly-sim";
}

std::shared_ptr<VirtualDetector> VirtualDetector::OpenStateFolder(const fs::path& folder,
                                                                  Profile profile,
                                                                  std::string& error) {
  error.clear();
  if (folder.empty()) {
    error = "no state folder given";
    return nullptr;
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) {
    error = "cannot use " + PathToUtf8(folder) + " as the state folder" +
            (ec ? ": " + ec.message() : std::string());
    return nullptr;
  }
  // Everything is checked before anything is mapped, and nothing is written here: the
  // files change only once this process has taken the device.
  bool have[2] = {false, false};
  for (int i = 0; i < 2; ++i)
    if (!CheckImage(folder / kMemoryNames[i], kMemoryBytes[i], have[i], error))
      return nullptr;
  bool haveFirmware = false;
  uint32_t firmware = kDefaultFirmware;
  if (!ReadFirmwareFile(folder / kFirmwareName, haveFirmware, firmware, error))
    return nullptr;
  // A detector whose state cannot be kept would take updates and settings and lose
  // them; refused here rather than failing silently later.
  if (!CanWriteFolder(folder, error))
    return nullptr;
  for (int i = 0; i < 2; ++i)
    if (have[i] && !CanWriteFile(folder / kMemoryNames[i], error))
      return nullptr;
  if (haveFirmware && !CanWriteFile(folder / kFirmwareName, error))
    return nullptr;

  auto detector = std::make_shared<VirtualDetector>(profile);
  std::lock_guard lock(detector->m_mutex);
  fs::path canonical = fs::weakly_canonical(folder, ec);
  detector->m_folder = ec ? fs::absolute(folder) : canonical;
  detector->m_lockName = "sim:" + PathToUtf8(detector->m_folder);
  MemoryStore* stores[2] = {&detector->m_mem0, &detector->m_mem1};
  for (int i = 0; i < 2; ++i) {
    if (!have[i])
      continue;  // created from the profile when the device is taken
    auto file = MappedFile::Open(detector->m_folder / kMemoryNames[i], kMemoryBytes[i], error);
    if (!file)
      return nullptr;
    stores[i]->file = std::move(file);
    stores[i]->buffer = {};
  }
  detector->m_firmware = haveFirmware ? firmware : kDefaultFirmware;
  detector->m_firmwareUnwritten = false;
  return detector;
}

bool VirtualDetector::TakeStateLocked(std::string& error) {
  MemoryStore* stores[2] = {&m_mem0, &m_mem1};
  for (int i = 0; i < 2; ++i) {
    MemoryStore& store = *stores[i];
    if (store.file)
      continue;
    const fs::path path = m_folder / kMemoryNames[i];
    bool present = false;
    if (!CheckImage(path, kMemoryBytes[i], present, error))
      return false;
    // Another process may have created it since the folder was opened: its file is
    // the device's memory then, and this detector's profile copy is not wanted.
    if (!present && !WriteFileReplacing(path, store.buffer.data(), store.buffer.size(), error))
      return false;
    auto file = MappedFile::Open(path, kMemoryBytes[i], error);
    if (!file)
      return false;
    // The buffer stays: spans handed out before still point into it.
    store.file = std::move(file);
  }
  bool present = false;
  uint32_t onFile = 0;
  if (!ReadFirmwareFile(m_folder / kFirmwareName, present, onFile, error))
    return false;
  if (m_firmwareUnwritten) {
    if (!present || onFile != m_firmware) {
      if (!WriteFirmwareLocked(error))
        return false;
    }
    m_firmwareUnwritten = false;
  } else if (!present) {
    if (!WriteFirmwareLocked(error))
      return false;
  } else {
    // Another process that held the device meanwhile may have set it.
    m_firmware = onFile;
  }
  return true;
}

void VirtualDetector::SetFirmwareLocked(uint32_t firmware) {
  const bool changed = firmware != m_firmware;
  m_firmware = firmware;
  if (m_folder.empty())
    return;
  if (m_openLinks == 0) {
    // Not taken: this process may not change the folder now.
    m_firmwareUnwritten = true;
    return;
  }
  std::string error;
  if (changed && !WriteFirmwareLocked(error))
    m_lastError = error;
}

bool VirtualDetector::WriteFirmwareLocked(std::string& error) {
  const std::string text = std::to_string(m_firmware) + "\n";
  return WriteFileReplacing(m_folder / kFirmwareName, reinterpret_cast<const uint8_t*>(text.data()),
                            text.size(), error);
}

}  // namespace tessaly::sim
