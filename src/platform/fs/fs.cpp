// File operations that need nothing but File itself.
#include "platform/fs/fs.h"

namespace tna::platform {

base::Expected<std::string> ReadFile(const std::string& path) {
  auto file = File::Open(path, File::Mode::kRead);
  if (!file) return base::Fail(file.error());
  std::string data;
  char buf[16 * 1024];
  for (;;) {
    auto n = file->Read(buf, sizeof buf);
    if (!n) return base::Fail(n.error());
    if (*n == 0) break;
    data.append(buf, *n);
  }
  return data;
}

base::Error WriteFile(const std::string& path, std::string_view data, unsigned mode) {
  auto file = File::Open(path, File::Mode::kTruncate, mode);
  if (!file) return file.error();
  base::Error err = file->Write(data);
  base::Error close_err = file->Close();
  return err ? err : close_err;
}

}  // namespace tna::platform
