/*
 * Frames and checks the detector's 27-byte command packets and runs its exchanges over CHidIO: a
 * command report, an optional paged data phase, then an answer packet. Byte 0 of every report is 0
 * and the packet or data follows it, so a received count includes that byte. Paged transfers post
 * progress to the optional sink and stop on m_bAbort, which they only read and never clear.
 */
#include "device/hid_cmd.h"

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

namespace tessaly {

void BuildPacket(uint8_t* packet, uint8_t code, uint32_t a, uint32_t b, uint32_t c, uint8_t d,
                 uint32_t e) {
  packet[kPktCode] = code;
  packet[kPktLength] = kPacketLength;
  StoreU32LE(packet + kPktA, a);
  StoreU32LE(packet + kPktB, b);
  StoreU32LE(packet + kPktC, c);
  packet[kPktD] = d;
  StoreU32LE(packet + kPktE, e);
  std::memcpy(packet + kPktSignature, "HIDC", 4);
  // The checksum covers bytes 0..22, everything ahead of it, and is stored little-endian in the
  // last four bytes.
  StoreU32LE(packet + kPktChecksum, ByteSum({packet, kPktChecksum}));
}

bool PacketIsValid(const uint8_t* packet) {
  return packet[kPktLength] == kPacketLength &&
         std::memcmp(packet + kPktSignature, "HIDC", 4) == 0 &&
         LoadU32LE(packet + kPktChecksum) == ByteSum({packet, kPktChecksum});
}

CHidCmd::CHidCmd(HidPlatform& platform) : m_io(platform) {}

CHidCmd::~CHidCmd() {
  if (m_bLinkOpen) {
    m_io.CloseDevice();
    m_bLinkOpen = 0;
  }
}

void CHidCmd::Notify(uint32_t msg, int payload) {
  if (m_hNotifyWnd)
    m_hNotifyWnd->Post(msg, 0, payload);
}

int CHidCmd::SendCommand(uint8_t code, uint32_t a, uint32_t b, uint32_t c, uint8_t d, uint32_t e) {
  // Report bytes past the packet stay kReportFill.
  std::memset(m_report, kReportFill, sizeof m_report);
  m_report[0] = 0;
  BuildPacket(m_report + 1, code, a, b, c, d, e);
  int count = 0;
  return m_io.WriteReport(m_report, count) ? 1 : 0;
}

int CHidCmd::ReadAnswer(uint8_t* answer) {
  if (answer)
    std::memset(answer, 0, kPacketSize);
  m_bLastAnswerRefused = false;
  // A short report leaves the missing answer bytes 0, which then fail validation.
  uint8_t report[kReportSize] = {};
  int count = 0;
  if (!m_io.ReadReport(report, count))
    return 0;
  uint8_t packet[kPacketSize] = {};
  // count includes byte 0, so the packet is count - 1 bytes, at most 27; a count of 1 copies
  // nothing.
  size_t got = count > 1 ? std::min<size_t>(static_cast<size_t>(count) - 1, kPacketSize) : 0;
  std::memcpy(packet, report + 1, got);
  if (!PacketIsValid(packet))
    return 0;
  if (answer)
    std::memcpy(answer, packet, kPacketSize);
  // Field A of a valid answer is its status: non-zero marks a refusal, which LastAnswerRefused
  // then reports.
  m_bLastAnswerRefused = LoadU32LE(packet + kPktA) != 0;
  return m_bLastAnswerRefused ? 0 : 1;
}

int CHidCmd::ReadPage(uint32_t page, uint8_t selector, std::span<uint8_t, kPageSize> pageBuf) {
  if (!SendCommand(CMD_READ_PAGE, page, 1, 0, selector, 0))
    return -1;
  size_t gathered = 0;
  while (gathered < kPageSize) {
    int count = 0;
    if (!m_io.ReadReport(m_report, count))
      return static_cast<int>(gathered);
    // ReadReport succeeds only with count ≥ 1, so n never wraps.
    size_t n = static_cast<size_t>(count - 1);
    // A report with no payload would never finish the page: treat it as a failed one.
    if (n == 0)
      return static_cast<int>(gathered);
    size_t room = std::min(n, kPageSize - gathered);
    std::memcpy(pageBuf.data() + gathered, m_report + 1, room);
    Notify(WM_HID_READ_PROGRESS, static_cast<int>(n));
    // gathered grows by the whole payload, not just the copied part, so progress and the loop's
    // end count every byte received; with 64-byte payloads four reports make a page.
    gathered += n;
    if (m_bAbort)
      return 0;
  }
  return ReadAnswer(nullptr) ? static_cast<int>(kPageSize) : -2;
}

int CHidCmd::WritePages(uint32_t pageCount, std::span<const uint8_t> data) {
  // An abort raised before this transfer began is still in force: nothing is sent.
  if (m_bAbort)
    return 0;
  const size_t total = static_cast<size_t>(pageCount) * kPageSize;
  if (data.size() < total)
    return 0;  // caller error: never read past the data
  size_t sent = 0;
  while (sent < total) {
    std::memset(m_report, kReportFill, sizeof m_report);
    m_report[0] = 0;
    // A short last chunk leaves the rest of the report as kReportFill.
    std::memcpy(m_report + 1, data.data() + sent, std::min(kPayloadSize, total - sent));
    int count = 0;
    if (!m_io.WriteReport(m_report, count))
      return static_cast<int>(sent);
    size_t n = static_cast<size_t>(count - 1);
    if (n == 0)
      return static_cast<int>(sent);
    Notify(WM_HID_WRITE_PROGRESS, static_cast<int>(n));
    // With 2 pages, 512 bytes go out as eight 64-byte reports.
    sent += n;
    if (m_bAbort)
      return 0;
  }
  return ReadAnswer(nullptr) ? static_cast<int>(sent) : -2;
}

int CHidCmd::Commit() {
  // The confirmation pair rides in fields A and B.
  if (!SendCommand(CMD_COMMIT, kConfirmA, kConfirmB, 0, 0, 0))
    return -1;
  return ReadAnswer(nullptr) ? 1 : -2;
}

int CHidCmd::EndUpdate() {
  if (!SendCommand(CMD_END_UPDATE, 0, 0, 0, 0, 0))
    return -1;
  // Unlike Commit, success here is 0.
  return ReadAnswer(nullptr) ? 0 : -2;
}

int CHidCmd::IsDevicePresent() {
  if (!m_bLinkOpen)
    return 0;
  return m_io.PathOpens() ? 1 : 0;
}

void CHidCmd::Disconnect() {
  // Same teardown as the destructor, so a second call, or one before a device is taken, does
  // nothing.
  if (m_bLinkOpen) {
    m_io.CloseDevice();
    m_bLinkOpen = 0;
  }
}

}  // namespace tessaly
