// check-online: fetches a version list the way the window's version check does and
// shows what it names: the label text, the newest version and the archive's URL.
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/commands.h"
#include "cli/download_pump.h"
#include "download/unpack.h"
#include "identify/brand.h"
#include "identify/version_source.h"

namespace tessaly::cli {
namespace {

// An empty url means the list of this build's brand; an empty folder is handed to ScopedAppFolder
// as given.
struct CheckOnlineArgs {
  std::string url;
  std::string folder;
};

// Drops only trailing CR/LF, so the label prints as one line; other characters are left to
// VisibleText.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  return text;
}

int RunCheckOnline(Session& s, const CheckOnlineArgs& args) {
  std::string url = args.url;
  if (url.empty()) {
    // The brand's slot chooses the list; a brand with no list fails unless --url is given.
    url = GetVersionListUrl(configuredBrand().Slot());
    if (url.empty())
      return FailWith("this build's brand (" + std::string(configuredBrand().Name()) +
                      ") publishes no version list; name one with --url");
  }
  ScopedAppFolder folder(args.folder);

  CHttpDownload download;
  DownloadPump pump;
  TextBar bar;
  DownloadWindowState state;
  // The same start as the window's version check; m_bFetchingVersionList tells whether a transfer
  // actually began.
  DownloadWindowEffects effects = BeginVersionCheck(download, pump, state, url);
  std::optional<DownloadWindowEffects> finished;
  // Only a transfer that could not start posts nothing.
  if (state.m_bFetchingVersionList) {
    // Polls every 20 ms until Drain handles a completion message; there is no timeout here, so the
    // wait lasts until the downloader posts its finish.
    while (!(finished = pump.Drain(download, state, bar)))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    effects = *finished;
  }
  download.Stop();

  // Success is judged only by an online version other than -1; a missing label prints as empty.
  const bool ok = state.m_nOnlineVersion != -1;
  const std::string label = effects.label.value_or("");
  if (s.Json()) {
    PrintJson({{"result", ok ? "success" : "failure"},
               {"url", download.Url()},
               {"label", label},
               {"online_version", state.m_nOnlineVersion},
               {"database_url", ok ? state.m_strDatabaseUrl : ""}});
  } else if (ok) {
    // The list's lines are the server's text: shown, never obeyed by the terminal.
    std::printf("%s\n", VisibleText(Trimmed(label)).c_str());
    std::printf("online version: %d\n", state.m_nOnlineVersion);
    std::printf("database url:   %s\n", VisibleText(state.m_strDatabaseUrl).c_str());
  }
  // In JSON mode a failure prints the JSON object and then a FailWith line, which also escapes the
  // label.
  if (!ok)
    return FailWith(label + " (" + download.Url() + ")");
  return kExitOk;
}

}  // namespace

void RegisterCheckOnlineCommand(CLI::App& app, CommandTable& table) {
  auto args = std::make_shared<CheckOnlineArgs>();
  auto* cmd = app.add_subcommand("check-online",
                                 "Fetch the version list and show the newest database it names");
  cmd->add_option("--url", args->url,
                  "The version list's URL (default: the one of this build's brand)");
  cmd->add_option("--work-folder", args->folder,
                  "Folder for the list's file (default: the program's folder, else the "
                  "per-user cache)")
      ->type_name("DIR")
      ->check(ExistingFolder());
  table.emplace_back(cmd, [args](Session& s) { return RunCheckOnline(s, *args); });
}

}  // namespace tessaly::cli
