/*
 * RunCli builds the CLI11 parser with the global options every subcommand shares (the virtual
 * detector, trace, replay, JSON). RegisterCommands then adds each subcommand and its runner to a
 * table. After parsing, the one subcommand that was parsed runs against a Session built from those
 * global options. Under --replay, the command's failure lines are held back while the replay
 * reports a difference, and afterwards a mismatch or leftover turns the exit into kExitFailed.
 * Parse errors give kExitUsage, while help and version requests exit through app.exit.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "cli/commands.h"
#include "cli/session.h"

namespace tessaly::cli {
namespace {

// Writes the message exactly as given, with no VisibleText pass, unlike FailWith; it serves
// parser, session and replay errors.
void Fail(const std::string& message) {
  std::fprintf(stderr, "tessaly-tool: %s\n", message.c_str());
}

}  // namespace

int RunCli(int argc, char** argv) {
  CLI::App app{"tessaly-tool: update and configure a GPS radar detector over USB"};
  // Options begin with "-" on every platform: with "/" a Unix-style path argument would
  // be taken for an option on Windows.
  app.allow_windows_style_options(false);
  // A positive count in CLI11 asks for exactly that many subcommands, so parsing fails when none
  // or several are given.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("tessaly-tool ") + TESSALY_VERSION);
  // Options that a subcommand does not know fall through to the main app, so global options such
  // as --json may also follow the subcommand's name.
  app.fallthrough();

  GlobalOptions g;
  // expected(0, 1) lets --simulate appear bare or with DIR; when it is bare, simDir stays empty
  // and the default is filled in after parsing.
  auto* simOpt = app.add_option("--simulate", g.simDir,
                                "Use the virtual detector, keeping its state in DIR (default: " +
                                    DefaultSimFolder() + ")")
                     ->expected(0, 1)
                     ->type_name("DIR");
  app.add_option("--sim-profile", g.simProfile,
                 "Profile for a new virtual detector's state folder: layout3 (default), "
                 "layout2, layout2-v73, layout1, blank-identity, foreign-brand")
      ->check(CLI::Validator(ValidateSimProfile, "PROFILE"));
  app.add_option("--sim-fault", g.simFaults,
                 "Inject a fault into the virtual detector, KIND:N (every detector) or "
                 "KIND:N@I (detector I of --sim-detectors)\n" +
                     SimFaultHelp())
      ->type_name("KIND:N[@I]")
      ->check(CLI::Validator(ValidateSimFault, "KIND:N"));
  app.add_option("--sim-delay-us", g.simDelayUs, "Delay of the virtual detector per report");
  app.add_option("--sim-restart-ms", g.simRestartMs,
                 "How long the virtual detector is away when it restarts after an update "
                 "(default " +
                     std::to_string(g.simRestartMs) + ")");
  app.add_option("--sim-firmware", g.simFirmware, "Firmware number of the virtual detector");
  app.add_option("--sim-detectors", g.simDetectors,
                 "Present N virtual detectors, keeping their states in DIR/1 ... DIR/N")
      ->type_name("N")
      ->check(CLI::Range(1u, 16u));
  auto* traceOpt =
      app.add_option("--trace", g.traceFile, "Write every report to FILE ('> ' out, '< ' in)")
          ->type_name("FILE");
  // CLI11 rejects --replay combined with --simulate or --trace as a parse error, which ends in
  // kExitUsage.
  app.add_option("--replay", g.replayFile,
                 "Run the command against a recording made with --trace instead of a device; "
                 "fails at the first report that differs from the recorded one")
      ->type_name("FILE")
      ->excludes(simOpt)
      ->excludes(traceOpt);
  app.add_flag("--json", g.json, "Print results as JSON");

  CommandTable commands;
  // Subcommands must be registered before parse, or CLI11 would reject their names.
  RegisterCommands(app, commands);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    Fail(e.what());
    return kExitUsage;
  }
  // count() is used because a bare --simulate and an absent one both leave simDir empty.
  g.simulate = simOpt->count() > 0;
  if (g.simulate && g.simDir.empty())
    g.simDir = DefaultSimFolder();

  for (auto& [sub, run] : commands) {
    if (sub->parsed()) {
      std::string error;
      // The session is created only after parsing succeeded and a subcommand was chosen.
      auto session = Session::Create(g, error);
      if (!session) {
        Fail(error);
        return kExitFailed;
      }
      if (!session->Replay())
        return run(*session);
      // The replay's own line says what went wrong: the command's failure follows from it.
      ReplayHidPlatform& replay = *session->Replay();
      // While the replay holds a mismatch, FailWith prints nothing, so only the replay's own line
      // below appears; it is reset right after the run so later failures print again.
      SuppressFailureLinesWhen([&replay] { return !replay.Mismatch().empty(); });
      int status = run(*session);
      SuppressFailureLinesWhen(nullptr);
      // A mismatch takes precedence over a leftover; either one overrides the command's status,
      // even a successful one.
      std::string problem = replay.Mismatch();
      if (problem.empty())
        problem = replay.Leftover();
      if (problem.empty())
        return status;
      Fail("replay: " + problem);
      return kExitFailed;
    }
  }
  Fail("no command given; see --help");
  return kExitUsage;
}

}  // namespace tessaly::cli
