#include "uninstall.h"

#include <chrono>
#include <string>
#include <vector>

#include "command.h"
#include "install_log.h"
#include "notice.h"
#include "platform/desktop/desktop_windows.h"
#include "platform/desktop/installed_apps_windows.h"
#include "platform/fs/fs.h"

namespace tna::installer {

namespace {

bool Exists(const std::string& path) {
  auto stamp = platform::StampOf(path);
  return stamp || stamp.error().kind() != base::ErrorKind::kNotFound;
}

// Collects what could not be removed; the uninstall goes on with the rest.
class Removal {
 public:
  void File(const std::string& path) {
    if (!Exists(path)) return;
    if (base::Error err = platform::RemoveFile(path)) return Failed(err);
    logLine("removed " + path);
  }
  // A running program's file cannot be removed, but it can be moved: this program, run from
  // the install folder by the installed apps entry, goes to the temporary folder instead.
  void RunningProgram(const std::string& path) {
    if (!Exists(path)) return;
    if (!platform::RemoveFile(path)) {
      logLine("removed " + path);
      return;
    }
    const std::string aside = platform::JoinPath(
        platform::TempDir(),
        "tna-setup-" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) +
            ".exe");
    if (base::Error err = platform::Rename(path, aside)) return Failed(err);
    logLine("removed " + path + " (moved to " + aside + " while it runs)");
  }
  void Failed(const base::Error& err) {
    logLine("not removed: " + err.text());
    errors_ = errors_ ? JoinErrors(errors_, err) : err;
  }
  const base::Error& errors() const { return errors_; }

 private:
  base::Error errors_;
};

}  // namespace

int Uninstall(const Options& options, const Layout& layout) {
  logLine("starting Tresnel Agent uninstaller");
  Removal removal;
  // Nothing of the agent may run on after this.
  if (base::Error err = StopInstalledAgent(layout)) removal.Failed(err);

  if (auto deleted = runCommand("schtasks", {"/Delete", "/TN", kTaskName, "/F"})) {
    logLine(std::string("removed the scheduled task ") + kTaskName);
  } else if (auto query = runCommand("schtasks", {"/Query", "/TN", kTaskName});
             query && query->find(kTaskName) != std::string::npos) {
    removal.Failed(deleted.error());  // it is there and stays
  }

  if (auto startup = StartupFolder()) removal.File(platform::JoinPath(*startup, kLauncherName));

  removal.File(layout.agent);
  removal.File(layout.starter);
  removal.File(layout.config);
  removal.File(layout.definition);
  // The MSI package removes its own copy of this program and its own entry; a purge takes the
  // folder, so the copy goes aside first.
  if (!options.msi || options.purge) removal.RunningProgram(layout.setup);
  if (!options.msi) {
    if (base::Error err = platform::RemoveInstalledApp(kAppKey))
      removal.Failed(err);
    else
      logLine("removed the installed apps entry");
  }

  std::string log = layout.log;
  if (options.purge) {
    // The install log goes with the folder: what follows, and what came before, is kept in
    // the temporary folder.
    log = platform::JoinPath(platform::TempDir(), "tresnel-agent-uninstall.log");
    const std::string kept = platform::ReadFile(layout.log).value_or("");
    closeLog();
    if (base::Error err = platform::WriteFile(log, kept, 0600)) log = layout.log;
    openLog(log);
    if (base::Error err = platform::RemoveAll(layout.dir))
      removal.Failed(err);
    else
      logLine("removed " + layout.dir + " with its data");
  } else if (Exists(layout.data)) {
    logLine("kept " + layout.data + " (undelivered payloads, identifier, logs)");
  }

  if (removal.errors()) fatal(removal.errors());
  if (!quiet()) messageBox("Tresnel Agent removido.\n\nLog: " + log, kTitle);
  logLine("uninstall finished");
  return 0;
}

}  // namespace tna::installer
