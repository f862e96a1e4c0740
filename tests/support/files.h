#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Files of a test or benchmark: whole-file reads and writes, and a scratch folder. Standard
// C++ only, so the Windows platform tests build it too.
namespace tna::testing {

// The whole file, bytes as they are; "" when it cannot be read.
std::string Slurp(const std::filesystem::path& path);
// The whole file, or nullopt when there is none.
std::optional<std::string> SlurpIfPresent(const std::filesystem::path& path);

// Writes `text` as the whole file, making its missing folders; throws std::runtime_error
// when that fails, so a set-up that did not happen is never mistaken for a result.
void WriteText(const std::filesystem::path& path, const std::string& text);

// A fresh, empty folder under the system's temporary folder, named "<prefix>-<random>",
// removed with everything in it when the object goes.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "tna");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace tna::testing
