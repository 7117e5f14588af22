// The update worker's download road on the real downloader and unpacking routines,
// and the window's side of the version check, shared by the GUI and the CLI.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/message_sink.h"
#include "download/http_download.h"
#include "download/unpack.h"
#include "download/version_list.h"
#include "update/worker.h"

namespace tessaly {

// IDownloadRoad over a CHttpDownload run synchronously on the worker's thread.
//
// The outcome of the archive download is recorded by the road itself: the transfer
// posts WM_DOWNLOAD_FINISHED on the worker's own thread before Start returns, and the
// road sees it on the way to the window's sink. DownloadError therefore never depends
// on when the main thread handles the message; the window's handler only displays.
// A download that ended in any way but DL_OK (DL_ABORTED included: the archive would
// be partial) gives kMsgDownloadFailed, and what it left at the archive path is removed.
class CDownloadRoad final : public IDownloadRoad {
 public:
  // `download` runs the archive transfers; `notify` receives all their messages
  // (the window). `locator` finds the archivers; null: $PATH. All must outlive the road.
  CDownloadRoad(CHttpDownload& download, IMessageSink& notify,
                const IArchiverLocator* locator = nullptr);

  std::string AppFilePath(const std::string& name) override;
  bool FileExists(const std::string& path) override;
  void RemoveFile(const std::string& path) override;
  void ClearDownloadError() override;
  std::string ArchivePath(const std::string& name) override;
  void RemoveArchiveFolder() override;
  std::string DownloadArchive(const std::string& url, const std::string& path) override;
  std::string DownloadError() override;
  bool MakeWorkFolder(const std::string& folder) override;
  bool BuildUnpackCommand(const std::string& folder, const std::string& archive,
                          std::string& program, std::string& arguments) override;
  std::optional<int> RunHidden(const std::string& program, const std::string& arguments) override;
  std::string FindPackage(const std::string& folder) override;
  void DeleteFolder(const std::string& folder) override;
  // Asks the download to end and cancels the archiver (running or to come). It holds
  // for later downloads and archivers too, until ClearAbort.
  void Abort() override;
  // Before a new run, once the previous one has ended.
  void ClearAbort();

  // The completion code of the last archive download; nullopt before one, or when
  // the transfer posted none (it was cut loose by Stop).
  std::optional<uint32_t> LastCompletion() const;

 private:
  // Forwards every message to the window, keeping the completion code.
  class Relay final : public IMessageSink {
   public:
    explicit Relay(CDownloadRoad& road) : m_road(road) {}
    void Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;

   private:
    CDownloadRoad& m_road;
  };

  CHttpDownload& m_download;
  IMessageSink& m_notify;
  const IArchiverLocator* m_locator;
  Relay m_relay{*this};
  mutable std::mutex m_mutex;
  std::optional<uint32_t> m_completion;
  std::string m_strDownloadError;
  CancelToken m_cancel;
};

// BeginVersionCheck: shows the "searching" label and starts the version-list transfer
// for `versionListUrl` into AppFilePath("Tmp") asynchronously, posting to `notify`.
// A list transfer still running (a probe while one is fetched) is stopped first, and
// its completion, when it posted one, is marked stale so it cannot count for the new
// check. While an archive download (a synchronous transfer) runs the check is skipped
// and nothing changes.
// The window applies the returned effects (label, Open button).
DownloadWindowEffects BeginVersionCheck(CHttpDownload& download, IMessageSink& notify,
                                        DownloadWindowState& state,
                                        const std::string& versionListUrl);

// The window's WM_DOWNLOAD_FINISHED handler: drops a stale completion; else stops the
// downloader when its transfer has finished (which only closes the client; a newer
// transfer that already runs is left alone) and runs OnDownloadFinished.
DownloadWindowEffects HandleDownloadFinished(CHttpDownload& download, DownloadWindowState& state,
                                             IProgressBar& bar, uint32_t code);
DownloadWindowEffects HandleDownloadFinished(CHttpDownload& download, DownloadWindowState& state,
                                             IProgressBar& bar, uint32_t code,
                                             const VersionListReader& readList);

}  // namespace tessaly
