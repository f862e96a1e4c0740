#include "notice.h"

#include <cstdio>
#include <cstdlib>

#include "install_log.h"
#include "platform/desktop/desktop_windows.h"

namespace tna::installer {

void messageBox(const std::string& message, const std::string& title) {
  platform::ShowMessageBox(message, title);
}

void fatal(const base::Error& err) {
  logLine("ERROR: " + err.text());
  messageBox(
      "Erro ao instalar o Tresnel Agent:\n\n" + err.text() + "\n\nVeja o log em:\n" + logPath(),
      "Tresnel Agent");
  std::string line = "Erro: " + err.text() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace tna::installer
