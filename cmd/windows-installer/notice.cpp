#include "notice.h"

#include <cstdio>
#include <cstdlib>

#include "install_log.h"
#include "platform/desktop/desktop_windows.h"

namespace tna::installer {

namespace {
bool quietMode = false;
const char* heading = "Erro ao instalar o Tresnel Agent:\n\n";
}  // namespace

void setUninstalling() { heading = "Erro ao remover o Tresnel Agent:\n\n"; }
void setQuiet(bool quiet) { quietMode = quiet; }
bool quiet() { return quietMode; }

void messageBox(const std::string& message, const std::string& title) {
  platform::ShowMessageBox(message, title);
}

void fatal(const base::Error& err) {
  logLine("ERROR: " + err.text());
  if (!quietMode)
    messageBox(heading + err.text() + "\n\nVeja o log em:\n" + logPath(), "Tresnel Agent");
  std::string line = "Erro: " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace tna::installer
