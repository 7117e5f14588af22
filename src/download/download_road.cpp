/*
 * Implements the update worker's download road by passing file, folder and unpack steps on to
 * shared helpers, and runs archive downloads synchronously on the worker's thread through one
 * CHttpDownload. Every message of an archive transfer goes through a Relay that records the
 * completion code under m_mutex before forwarding it to the window's sink, so DownloadArchive can
 * judge the outcome as soon as Start returns. Abort pairs a CancelToken, which reaches archivers
 * and later downloads, with the downloader's abort flag. The free functions are the window's side
 * of the version check: they start a list transfer and handle WM_DOWNLOAD_FINISHED, dropping
 * completions counted as stale.
 */
#include "download/download_road.h"

#include "download/download_codes.h"
#include "download/local_file.h"
#include "update/worker.h"

namespace tessaly {

CDownloadRoad::CDownloadRoad(CHttpDownload& download, IMessageSink& notify,
                             const IArchiverLocator* locator)
    : m_download(download), m_notify(notify), m_locator(locator) {}

// For an archive download this runs inside Start on the worker's thread. The code is stored before
// forwarding, so the road knows it even if the window handles the message much later.
void CDownloadRoad::Relay::Post(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == WM_DOWNLOAD_FINISHED) {
    std::lock_guard lock(m_road.m_mutex);
    m_road.m_completion = static_cast<uint32_t>(wParam);
  }
  m_road.m_notify.Post(msg, wParam, lParam);
}

std::string CDownloadRoad::AppFilePath(const std::string& name) {
  return tessaly::AppFilePath(name);
}

bool CDownloadRoad::FileExists(const std::string& path) {
  return tessaly::FileExists(path);
}

void CDownloadRoad::RemoveFile(const std::string& path) {
  // An empty path, as ArchivePath gives when it fails, is ignored rather than handed to
  // RemoveLocalFile.
  if (!path.empty())
    RemoveLocalFile(path);
}

void CDownloadRoad::ClearDownloadError() {
  std::lock_guard lock(m_mutex);
  m_strDownloadError.clear();
}

std::string CDownloadRoad::ArchivePath(const std::string& name) {
  std::string folder = tessaly::AppFilePath(std::string(kArchiveFolderName));
  std::string path = tessaly::AppFilePath(name, folder);
  // Any empty piece, or a folder that cannot be made, gives an empty string instead of a path.
  if (folder.empty() || path.empty() || !MakeOwnFolder(folder))
    return {};
  return path;
}

void CDownloadRoad::RemoveArchiveFolder() {
  std::string folder = tessaly::AppFilePath(std::string(kArchiveFolderName));
  if (!folder.empty())
    RemoveEmptyFolder(folder);
}

std::string CDownloadRoad::DownloadArchive(const std::string& url, const std::string& path) {
  {
    std::lock_guard lock(m_mutex);
    // Cleared first so a completion left from an earlier download cannot count for this one. If
    // the transfer posts none, it stays empty and counts as a failure below.
    m_completion.reset();
  }
  // Setup stops a version-list transfer that may still run on the same downloader.
  m_download.Setup(&m_relay, url, path, "", "", "", "", "", kAccessPreconfig, 0, 0, 0, 0.0, 0);
  // An abort that came before this transfer existed still ends it (at its first step).
  if (m_cancel.Cancelled())
    m_download.RequestAbort();
  // Synchronous: Start returns only after the transfer has run and posted its completion through
  // m_relay. A non-empty text means it never started and nothing was posted, so the text is passed
  // up unchanged.
  std::string started = m_download.Start(true);
  if (!started.empty())
    return started;
  std::lock_guard lock(m_mutex);
  // Anything but DL_OK, no completion at all included, sets the error text. The return stays
  // empty, so callers learn the outcome through DownloadError.
  if (!m_completion || *m_completion != DL_OK) {
    m_strDownloadError = std::string(kMsgDownloadFailed);
    // An aborted transfer keeps what came: a cut-off archive, no use to anyone.
    RemoveFile(path);
  }
  return {};
}

std::string CDownloadRoad::DownloadError() {
  std::lock_guard lock(m_mutex);
  return m_strDownloadError;
}

std::optional<uint32_t> CDownloadRoad::LastCompletion() const {
  std::lock_guard lock(m_mutex);
  return m_completion;
}

bool CDownloadRoad::BuildUnpackCommand(const std::string& folder, const std::string& archive,
                                       std::string& program, std::string& arguments) {
  if (m_locator)
    return tessaly::BuildUnpackCommand(folder, archive, program, arguments, *m_locator);
  return tessaly::BuildUnpackCommand(folder, archive, program, arguments);
}

bool CDownloadRoad::MakeWorkFolder(const std::string& folder) {
  return MakeFreshFolder(folder);
}

std::optional<int> CDownloadRoad::RunHidden(const std::string& program,
                                            const std::string& arguments) {
  return tessaly::RunHidden(program, arguments, &m_cancel);
}

std::string CDownloadRoad::FindPackage(const std::string& folder) {
  return tessaly::FindPackage(folder);
}

void CDownloadRoad::DeleteFolder(const std::string& folder) {
  tessaly::DeleteFolder(folder);
}

void CDownloadRoad::Abort() {
  // Both are needed. The token covers archivers and the check in DownloadArchive before Start;
  // RequestAbort covers a transfer that already runs.
  m_cancel.Cancel();
  m_download.RequestAbort();
}

void CDownloadRoad::ClearAbort() {
  // Only the token is reset. The downloader's abort flag belongs to its current transfer, and each
  // Setup replaces that transfer.
  m_cancel.Reset();
}

// ---- The window's side --------------------------------------------------------------

DownloadWindowEffects BeginVersionCheck(CHttpDownload& download, IMessageSink& notify,
                                        DownloadWindowState& state,
                                        const std::string& versionListUrl) {
  // The archive download (the one synchronous transfer) is not broken off for a list.
  if (download.RunningSynchronously())
    return {};
  // Stop ends the earlier list transfer. If it posted its completion, even DL_ABORTED from this
  // very Stop, that message may still be queued for the window, so it is counted for
  // HandleDownloadFinished to drop.
  if (state.m_bFetchingVersionList) {
    // An earlier list is running or its completion is still on its way.
    download.Stop();
    if (download.Finished())
      ++state.m_nStaleCompletions;
  }
  DownloadWindowEffects effects = OnVersionCheckStarting(state);
  download.Setup(&notify, versionListUrl, tessaly::AppFilePath(std::string(kVersionListFileName)),
                 "", "", "", "", "", kAccessPreconfig, 0, 0, 0, 0.0, 0);
  // Setup has put the body limit back to 0, so it must be set again here, between Setup and Start.
  download.SetMaxBodyBytes(kVersionListMaxBytes);
  DownloadWindowEffects started = OnVersionCheckStarted(state, download.Start(false));
  // The two results are merged field by field: only a field the start result sets replaces the one
  // from OnVersionCheckStarting.
  if (started.label)
    effects.label = started.label;
  if (started.enableOpen)
    effects.enableOpen = started.enableOpen;
  if (started.enableUpdate)
    effects.enableUpdate = started.enableUpdate;
  return effects;
}

DownloadWindowEffects HandleDownloadFinished(CHttpDownload& download, DownloadWindowState& state,
                                             IProgressBar& bar, uint32_t code,
                                             const VersionListReader& readList) {
  // Each completion counted as stale by BeginVersionCheck uses up one message here, and nothing
  // else happens for it.
  if (state.m_nStaleCompletions > 0) {
    --state.m_nStaleCompletions;
    return {};
  }
  // Finished refers to the newest transfer. If a newer one already runs it is false, and that
  // transfer is left alone.
  if (download.Finished())
    download.Stop();
  return OnDownloadFinished(state, bar, code, readList);
}

DownloadWindowEffects HandleDownloadFinished(CHttpDownload& download, DownloadWindowState& state,
                                             IProgressBar& bar, uint32_t code) {
  if (state.m_nStaleCompletions > 0) {
    --state.m_nStaleCompletions;
    return {};
  }
  if (download.Finished())
    download.Stop();
  return OnDownloadFinished(state, bar, code);
}

}  // namespace tessaly
